// The command line of corvana-check.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class SourceKind {
  Default,  // this machine: the kernel's PCI files on Linux, our driver on Windows
  Sysfs,    // another tree laid out like /sys/bus/pci/devices
  Lspci,    // an lspci -xxx / -xxxx dump, "-" for standard input
};

// Where the program runs: Linux offers --sysfs and reads this machine from the kernel's PCI files;
// Windows reads it through our driver and has no such files.
enum class Platform { Linux, Windows };

struct CheckOptions {
  SourceKind source = SourceKind::Default;
  std::string path;          // the tree or the dump
  std::string smartctlJson;  // saved smartctl --json -x outputs (DIR/NAME.json) instead of running smartctl
  bool json = false;
  bool prometheus = false;  // metrics in Prometheus's text format (PrometheusText.h)
  bool help = false;
  bool version = false;
};

struct ParsedOptions {
  std::optional<CheckOptions> options;  // set when the arguments are valid
  std::string error;                    // otherwise what is wrong with them
};

// `args` without the program name.
ParsedOptions ParseCheckOptions(const std::vector<std::string>& args, Platform platform);

// The --help text of the platform, with the exit codes scripts can rely on.
std::string CheckUsage(Platform platform);
