// How long corvana-check waits for smartctl when a machine has several drives: each drive asked
// one after the other, against all asked at once as the check does. A stand-in smartctl (a shell
// script) answers every drive after a fixed delay, as a slow disk would.
//
//   build/host/bench/drives/smartctl_bench [DRIVES [DELAY_SECONDS]]     (default 4 drives, 1 s)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "DriveSurvey.h"
#include "SmartctlProcess.h"

namespace {

namespace fs = std::filesystem;

double SecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int drives = argc > 1 ? std::atoi(argv[1]) : 4;
  const double delay = argc > 2 ? std::atof(argv[2]) : 1.0;
  if (drives < 1 || delay < 0) {
    std::fprintf(stderr, "usage: smartctl_bench [DRIVES [DELAY_SECONDS]]\n");
    return 64;
  }
  const fs::path folder = fs::temp_directory_path() / ("corvana-smartctl-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path standIn = folder / "smartctl";
  std::ofstream(standIn) << "#!/bin/sh\nsleep " << delay
                         << "\necho '{\"smartctl\": {\"exit_status\": 0}, \"ata_smart_attributes\": {\"table\": "
                            "[{\"id\": 199, \"raw\": {\"value\": 0}}]}}'\n";
  fs::permissions(standIn, fs::perms::owner_all);

  std::vector<std::string> devices;
  for (int i = 0; i < drives; ++i) devices.push_back("sd" + std::string(1, static_cast<char>('a' + i % 26)));
  const SmartctlSource smartctl = SmartctlProcess(standIn.string());
  size_t answered = 0;
  const double oneByOne = SecondsOf([&] {
    for (const std::string& device : devices) answered += smartctl(device).output.has_value();
  });
  const double atOnce = SecondsOf([&] {
    for (const SmartctlAnswer& answer : AskAllAtOnce(devices, smartctl)) answered += answer.output.has_value();
  });
  fs::remove_all(folder);

  std::printf("smartctl stand-in taking %.2f s a drive, %d drives (%zu of %d answers)\n", delay, drives, answered,
              2 * drives);
  std::printf("  one after the other: %6.2f s\n", oneByOne);
  std::printf("  all at once:         %6.2f s  (the check's way)\n", atOnce);
  return answered == static_cast<size_t>(2 * drives) ? 0 : 1;
}
