// The check as metrics in Prometheus's text format, for the node exporter's textfile collector
// (and windows_exporter's): one family per fact, each with its # HELP and # TYPE lines.
//
// A value that is not known has no sample: a CRC count that could not be read is never 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "PortCheck.h"
#include "RunContext.h"

std::string FormatPrometheus(const CheckResult& result, const RunContext& context);

// `text` as a label value between double quotes: backslash, double quote and line feed escaped,
// and bytes that are not UTF-8 replaced by U+FFFD, which the format requires of every value.
std::string PrometheusLabelValue(const std::string& text);

// "2026-12-16T09:30:00Z" as seconds since 1970; nothing for any other text.
std::optional<int64_t> UnixSecondsOf(const std::string& rfc3339Utc);
