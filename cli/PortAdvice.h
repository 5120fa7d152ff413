// What a port is on the machine's model, and what to do about the devices on affected ports: the
// one rule behind corvana-check's port lines, its advice, its JSON and so the fleet report.
//
// Which ports are affected does not depend on the model: ports 3-6 (the chipset's 2-5) are, ports
// 1-2 (the chipset's 0-1) are not, even on the models where they run at 3 Gb/s. The model tells
// each port's speed and whether it has the port at all; a device the bytes show on a port the
// model is not known to have is reported as seen all the same.
//
// Example: for (const PortReport& port : result.ports) line = PortLabel(FactsOfPort(result.model, port.port));
#pragma once

#include <optional>
#include <string>

#include "ChipsetModel.h"
#include "PortCheck.h"

struct PortFacts {
  int port = 0;
  bool affected = false;         // ports 3-6
  std::optional<int> speedGbps;  // 6 or 3 where the model is known and has the port
  std::optional<bool> inModel;   // whether the model has the port; nothing where the model is not known
  std::string model;             // "H61", or empty
};

PortFacts FactsOfPort(const std::optional<ChipsetModel>& model, int port);

// "unaffected, 6 Gb/s", "affected, 3 Gb/s", "unaffected" (model not known), "affected, not a port
// of the H61".
std::string PortLabel(const PortFacts& facts);

// The SATA generation the port runs at where the model tells, else the scanner's name for it:
// "SATA 3.0" for 6 Gb/s and for ports 1-2 of an unknown model, "SATA 2.0" otherwise.
std::string PortKind(const PortFacts& facts);

// What to do, for a warning; empty otherwise. Free unaffected ports come first; an add-in SATA
// controller only for the devices that do not fit on them.
std::string AdviceOf(const CheckResult& result);

// What the verdict and the advice do not say: devices seen on ports the model is not known to
// have. Empty when there is nothing to add.
std::string NoteOf(const CheckResult& result);
