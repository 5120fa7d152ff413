// The Linux kernel's PCI configuration files: ROOT/0000:00:1f.N/config. The kernel lists every
// function the machine has; it gives everyone the first 64 bytes of a config file and only root
// the rest.
#pragma once

#include <string>

#include "RegisterSource.h"

inline constexpr char kSysfsPciDevices[] = "/sys/bus/pci/devices";

RegisterReader SysfsReader(const std::string& root);
