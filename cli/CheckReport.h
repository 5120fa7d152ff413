// What corvana-check prints: a short report for people, or one JSON object for scripts.
//
// The JSON shape, version 1 (fields are always present; null where not known):
//   {"format": "corvana-check", "version": 1,
//    "source": "where the registers came from",
//    "status": "not-affected" | "ok" | "warning" | "could-not-check",
//    "exitCode": 0 | 1 | 2,
//    "chipset": {"vendor": "8086" | null, "device": "1c22" | null,
//                "sixSeries": true | false | null, "revision": 2 | null,
//                "affectedRevision": true | false | null},
//    "ports": [{"port": 1, "kind": "SATA 3.0", "device": true}, ...],  // six entries, or [] when
//                                                                      // no ports were evaluated
//    "verdict": "the scanner's verdict text" | null,
//    "problem": "why the check could not be done, or why the chipset was not read" | null}
#pragma once

#include <string>

#include "PortCheck.h"

std::string FormatReport(const CheckResult& result, const std::string& source);
std::string FormatJson(const CheckResult& result, const std::string& source);
