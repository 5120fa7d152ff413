#include "SmartctlProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Closes a descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Reset(); }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reads the child's output until it closes its end or the deadline passes; false on the deadline.
bool ReadUntil(int fd, std::chrono::steady_clock::time_point deadline, std::string& output) {
  char chunk[16384];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (polled < 0 && errno != EINTR) return true;
    if (polled <= 0) continue;
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      output.append(chunk, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return true;
    }
  }
}

SmartctlAnswer Run(const std::string& program, const std::string& devicePath, std::chrono::seconds timeout) {
  SmartctlAnswer answer;
  int ends[2];
  // Close-on-exec, so that a smartctl started by another thread at the same moment does not keep
  // this pipe open (its reader would wait for that other process to end).
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    answer.problem = std::string("cannot run smartctl: ") + std::strerror(errno);
    return answer;
  }
  Descriptor reading(ends[0]), writing(ends[1]);
  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), writing.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> args = SmartctlArguments(devicePath);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  writing.Reset();
  if (spawned != 0) {
    answer.problem = "cannot run " + program + ": " + std::strerror(spawned);
    return answer;
  }
  std::string output;
  if (!ReadUntil(reading.get(), std::chrono::steady_clock::now() + timeout, output)) {
    // A drive that does not answer (a failing link, a hung bus) holds smartctl: it is killed, and
    // reaped if it goes at once. One stuck in the kernel goes when the drive answers, after us.
    ::kill(child, SIGKILL);
    int status = 0;
    for (int i = 0; i < 20 && ::waitpid(child, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    answer.problem = "smartctl did not answer within " + std::to_string(timeout.count()) + " s";
    return answer;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) {
    answer.problem = "smartctl ended without an exit status (signal " + std::to_string(WTERMSIG(status)) + ")";
    return answer;
  }
  answer.exitStatus = WEXITSTATUS(status);
  answer.output = std::move(output);
  return answer;
}

}  // namespace

std::optional<std::string> FindSmartctl(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    const std::string candidate = folder + "/smartctl";
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> SmartctlArguments(const std::string& devicePath) {
  return {"--json", "-x", "-n", "standby", devicePath};
}

SmartctlSource SmartctlProcess(const std::string& program, std::chrono::seconds timeout) {
  return [program, timeout](const std::string& blockDevice) { return Run(program, "/dev/" + blockDevice, timeout); };
}
