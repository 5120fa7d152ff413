// The scanner's instance mutex on Windows: "Global\Mirelune", one name for every session, created
// by the scanner owned by the Administrators and open to them and to SYSTEM only. What a name
// found there means is decided in InstanceRules.h.
//
// Example: InstanceMutex instance = CreateInstanceMutex();
//          if (!instance.held && !setup_rules::ScannerMayRunBeside(instance.found)) return FALSE;
#pragma once

#include "Handles.h"
#include "InstanceRules.h"

struct InstanceMutex {
  KernelHandle held;             // our own mutex, initially owned; empty when the name was taken
  setup_rules::NameFacts found;  // what holds the name when it is not ours
};

// Creates the name as the scanner's own, or reports what holds it.
InstanceMutex CreateInstanceMutex();

// What holds the name now, as setup sees it.
setup_rules::NameFacts LookUpInstanceMutex();
