#include "CheckReport.h"

#include <cstdio>

namespace {

std::string Hex4(uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value & 0xFFFF));
  return text;
}

std::string Revision(uint8_t revision) {
  char text[4];
  std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(revision));
  return text;
}

const char* KindOf(const PortReport& port) { return port.sata3 ? "SATA 3.0" : "SATA 2.0"; }

bool PortsEvaluated(const CheckResult& result) {
  return result.status == CheckStatus::Ok || result.status == CheckStatus::Warning;
}

std::string ChipsetLine(const CheckResult& result) {
  if (!result.identification) return "Chipset: unknown";
  const uint32_t id = *result.identification;
  std::string line = "Chipset: SMBus controller " + Hex4(id) + ":" + Hex4(id >> 16);
  if (!IsSixSeriesIdentification(id)) return line + " (not an Intel 6 Series PCH)";
  line += " (Intel 6 Series PCH)";
  if (result.revision) line += ", revision " + Revision(*result.revision);
  return line;
}

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

std::string JsonBool(bool value) { return value ? "true" : "false"; }

const char* StatusName(CheckStatus status) {
  switch (status) {
    case CheckStatus::NotAffected: return "not-affected";
    case CheckStatus::Ok: return "ok";
    case CheckStatus::Warning: return "warning";
    case CheckStatus::CouldNotCheck: break;
  }
  return "could-not-check";
}

}  // namespace

std::string FormatReport(const CheckResult& result, const std::string& source) {
  std::string report = "Source: " + source + "\n";
  if (result.identification || result.status != CheckStatus::CouldNotCheck) {
    report +=
        result.identification ? ChipsetLine(result) : "Chipset: " + result.problem + " (not an Intel 6 Series PCH)";
    report += "\n";
  }
  if (result.revision)
    report += std::string("Affected revision: ") + (IsAffectedRevision(*result.revision) ? "yes" : "no") + "\n";
  switch (result.status) {
    case CheckStatus::NotAffected: report += "Nothing to do: not an affected chipset.\n"; break;
    case CheckStatus::CouldNotCheck: report += "Could not check: " + result.problem + "\n"; break;
    case CheckStatus::Ok:
    case CheckStatus::Warning:
      for (const PortReport& port : result.ports)
        report += "Port " + std::to_string(port.port) + " (" + KindOf(port) +
                  "): " + (port.device ? "device present" : "no device") + "\n";
      report += "Verdict: " + result.verdict + "\n";
      break;
  }
  return report;
}

std::string FormatJson(const CheckResult& result, const std::string& source) {
  const auto& id = result.identification;
  std::string json = "{\"format\": \"corvana-check\", \"version\": 1, \"source\": " + JsonString(source) +
                     ", \"status\": \"" + StatusName(result.status) +
                     "\", \"exitCode\": " + std::to_string(ExitCodeOf(result.status)) + ", \"chipset\": {";
  json += "\"vendor\": " + (id ? JsonString(Hex4(*id)) : "null");
  json += ", \"device\": " + (id ? JsonString(Hex4(*id >> 16)) : "null");
  json += ", \"sixSeries\": " + (id ? JsonBool(IsSixSeriesIdentification(*id)) : "null");
  json += ", \"revision\": " + (result.revision ? std::to_string(*result.revision) : "null");
  json += ", \"affectedRevision\": " + (result.revision ? JsonBool(IsAffectedRevision(*result.revision)) : "null");
  json += "}, \"ports\": [";
  if (PortsEvaluated(result)) {
    for (const PortReport& port : result.ports) {
      if (port.port > 1) json += ", ";
      json += "{\"port\": " + std::to_string(port.port) + ", \"kind\": \"" + KindOf(port) +
              "\", \"device\": " + JsonBool(port.device) + "}";
    }
  }
  json += "], \"verdict\": " + (PortsEvaluated(result) ? JsonString(result.verdict) : "null");
  json += ", \"problem\": " + (result.problem.empty() ? "null" : JsonString(result.problem));
  return json + "}\n";
}
