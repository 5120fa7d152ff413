// What corvana-check prints: a short report for people, or one JSON object for scripts.
//
// The JSON object, format version 1, is published as corvana-check.schema.json beside this file.
// Version 1 may gain fields; readers ignore fields they do not know. Anything else (a field
// removed, renamed or changed in meaning) takes a new version number.
#pragma once

#include <string>

#include "PortCheck.h"
#include "RunContext.h"

std::string FormatReport(const CheckResult& result, const std::string& source);
std::string FormatJson(const CheckResult& result, const std::string& source, const RunContext& context);
