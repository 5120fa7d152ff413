// Windows: which drive sits on each of the chipset's ports, asked of the storage stack. The disks
// and optical drives Windows lists, the device tree above each (StorageStack.h decides the port),
// then ATA pass-through for IDENTIFY and SMART data; a drive in standby is left asleep. What
// cannot be had (no storage stack under Wine, pass-through refused) is said in the notes.
#pragma once

#include "DriveSurvey.h"

DriveSurvey SurveyWindowsDrives();
