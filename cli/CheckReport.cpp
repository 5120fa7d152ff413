/*
 * Writes the outcome of a check as a text report for people or as one JSON object for scripts.
 * Both formatters only read the CheckResult and share the small helpers above them; port facts,
 * advice, notes and drive texts come from the same functions in both, so the two outputs agree.
 * Values that are not known are named or left out in the report, but stay in the JSON as null.
 * Port results and the verdict appear only for the Ok and Warning statuses.
 */
#include "CheckReport.h"

#include <cstdio>
#include <string_view>

#include "DriveReport.h"
#include "PortAdvice.h"
#include "TextEncoding.h"
#include "ProjectVersion.h"

namespace {

// Keeps the low 16 bits, so a caller shifts the wanted half down first: 0x1C228086 gives "8086",
// and the same value shifted right by 16 gives "1c22". The mask also bounds the text to four
// digits and its terminator.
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

// The other statuses carry no judgement of the ports, so FormatJson leaves their list empty and
// their verdict null.
bool PortsEvaluated(const CheckResult& result) {
  return result.status == CheckStatus::Ok || result.status == CheckStatus::Warning;
}

std::string ChipsetLine(const CheckResult& result) {
  if (!result.identification) return "Chipset: unknown";
  // The identification holds the vendor in its low half and the device in its high half.
  const uint32_t id = *result.identification;
  const std::string line = "Chipset: SMBus controller " + Hex4(id) + ":" + Hex4(id >> 16);
  return line + (IsSixSeriesIdentification(id) ? " (Intel 6 Series PCH)" : " (not an Intel 6 Series PCH)");
}

// "H61 Express Chipset LPC Controller" -> "H61 Express Chipset": the name of the chipset itself.
std::string ChipsetName(const ChipsetModel& model) {
  constexpr std::string_view suffix = " LPC Controller";
  const std::string_view name = model.name;
  // The strict size test keeps the subtraction from wrapping on short names, and leaves a name
  // that is nothing but the suffix whole instead of empty.
  if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
    return std::string(name.substr(0, name.size() - suffix.size()));
  return model.name;
}

// "6 SATA ports, 1 of them at 6 Gb/s (port 1)", "4 SATA ports (1, 2, 5, 6), none at 6 Gb/s".
std::string PortCountsText(const ChipsetModel& model) {
  // The caller must have checked that model.sata is set. The speeds per port are optional: without
  // them only the counts are written.
  const SataPortCounts& sata = *model.sata;
  std::string present, fast;
  for (int port = 1; port <= kPortCount; ++port) {
    // Ports count from 1 and the table from 0. Speed 0 stands for a port the model lacks, and also
    // for every port when there is no table.
    const int speed = model.ports ? (*model.ports)[port - 1] : 0;
    if (speed > 0) present += (present.empty() ? "" : ", ") + std::to_string(port);
    if (speed == 6) fast += (fast.empty() ? "" : " and ") + std::to_string(port);
  }
  std::string text = std::to_string(sata.total) + " SATA ports";
  // The port numbers are listed only when some are missing. Speeds 3, 3, 0, 0, 3, 3 with a total
  // of 4 give "4 SATA ports (1, 2, 5, 6)".
  if (model.ports && sata.total < kPortCount) text += " (" + present + ")";
  if (sata.at6Gbps == 0) return text + ", none at 6 Gb/s";
  text += ", " + std::to_string(sata.at6Gbps) + " of them at 6 Gb/s";
  // With ports 1 and 2 at speed 6 and a count of 2, the end reads "2 of them at 6 Gb/s (ports 1
  // and 2)".
  return model.ports ? text + (sata.at6Gbps == 1 ? " (port " : " (ports ") + fast + ")" : text;
}

// Goes from the least known to the most: no LPC device, a device outside the family, a family
// member whose model is not told, then a named model. Each test relies on the ones before it,
// which is why the optionals can be read without further checks.
std::string ModelLine(const CheckResult& result) {
  if (!result.lpcDevice) return "Model: unknown (the LPC controller 00:1f.0 gave no Intel identification)";
  const std::string controller = "LPC controller 8086:" + Hex4(*result.lpcDevice);
  if (!result.model || !IsSixSeriesLpcDevice(*result.lpcDevice))
    return "Model: unknown (" + controller + " is not one of the 6 Series/C200 family)";
  const ChipsetModel& model = *result.model;
  if (model.model.empty())
    return "Model: not told by the " + controller + " (" + (model.name.empty() ? "unnamed" : ChipsetName(model)) + ")";
  std::string line = "Model: " + ChipsetName(model) + ", " + controller;
  if (model.sata) line += "; " + PortCountsText(model);
  return line;
}

std::string RevisionLine(uint8_t revision) {
  std::string line = "Revision: " + Revision(revision) + " (LPC controller 00:1f.0)";
  if (const auto stepping = SteppingOf(revision)) line += ", stepping " + *stepping;
  return line;
}

std::string JsonBool(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string FormatReport(const CheckResult& result, const std::string& source) {
  std::string report = "Source: " + source + "\n";
  // A failed check without an identification gets no chipset line, because its problem is printed
  // as "Could not check" below. For other statuses without one, the problem text takes the
  // chipset's place.
  if (result.identification || result.status != CheckStatus::CouldNotCheck) {
    report +=
        result.identification ? ChipsetLine(result) : "Chipset: " + result.problem + " (not an Intel 6 Series PCH)";
    report += "\n";
  }
  if (result.revision) {
    report += ModelLine(result) + "\n" + RevisionLine(*result.revision) + "\n";
    report += std::string("Affected revision: ") + (IsAffectedRevision(*result.revision) ? "yes" : "no") + "\n";
  }
  switch (result.status) {
    case CheckStatus::NotAffected: report += "Nothing to do: not an affected chipset.\n"; break;
    case CheckStatus::CouldNotCheck: report += "Could not check: " + result.problem + "\n"; break;
    case CheckStatus::Ok:
    case CheckStatus::Warning:
      for (const PortReport& port : result.ports) {
        report += "Port " + std::to_string(port.port) + " (" + PortLabel(FactsOfPort(result.model, port.port)) +
                  "): " + (port.device ? "device present" : "no device") + "\n";
        // Drive lines appear only after a finished drive survey; its list is indexed from 0, the
        // ports from 1.
        if (result.drives.done) report += DriveLines(result.drives.ports[port.port - 1], port.device);
      }
      report += "Verdict: " + result.verdict + "\n";
      // Advice and notes come without a final full stop, which is added here; an empty text drops
      // the whole line.
      if (const std::string advice = AdviceOf(result); !advice.empty()) report += "Advice: " + advice + ".\n";
      if (const std::string note = NoteOf(result); !note.empty()) report += "Note: " + note + ".\n";
      for (const std::string& note : result.drives.notes) report += "Drives: " + note + ".\n";
      break;
  }
  return report;
}

std::string FormatJson(const CheckResult& result, const std::string& source, const RunContext& context) {
  const auto& id = result.identification;
  // Turns an empty text into null, so that a reader can tell "not known" from a real value.
  const auto text = [](const std::string& value) { return value.empty() ? std::string("null") : JsonString(value); };
  // These pointers look into result and are null where the value is missing, which spares each
  // field below a nested test of optionals.
  const ChipsetModel* model = result.model ? &*result.model : nullptr;
  const SataPortCounts* sata = model && model->sata ? &*model->sata : nullptr;
  const std::optional<std::string> stepping = result.revision ? SteppingOf(*result.revision) : std::nullopt;
  std::string json =
      "{\"format\": \"corvana-check\", \"version\": 1, \"programVersion\": " + JsonString(CORVANA_VERSION_TEXT) +
      ", \"host\": " + text(context.host) + ", \"time\": " + text(context.utcTime) +
      ", \"source\": " + JsonString(source) + ", \"status\": \"" + StatusName(result.status) +
      "\", \"exitCode\": " + std::to_string(ExitCodeOf(result.status)) + ", \"chipset\": {";
  json += "\"vendor\": " + (id ? JsonString(Hex4(*id)) : "null");
  json += ", \"device\": " + (id ? JsonString(Hex4(*id >> 16)) : "null");
  // Without an identification, "not affected" was found from every function the source shows.
  const bool shownNotSixSeries = result.status == CheckStatus::NotAffected && !result.sixSeriesShown;
  // Three answers: the identification decides when there is one, otherwise false if the check
  // showed there is no such chipset, otherwise null.
  json += ", \"sixSeries\": " + (id ? JsonBool(IsSixSeriesIdentification(*id)) : shownNotSixSeries ? "false" : "null");
  // A decimal number here, while the report prints two hex digits: revision 0x10 is 16 in JSON and
  // "10" in the report.
  json += ", \"revision\": " + (result.revision ? std::to_string(*result.revision) : "null");
  json += ", \"affectedRevision\": " + (result.revision ? JsonBool(IsAffectedRevision(*result.revision)) : "null");
  json += ", \"stepping\": " + (stepping ? JsonString(*stepping) : "null");
  json += ", \"lpcDevice\": " + (result.lpcDevice ? JsonString(Hex4(*result.lpcDevice)) : "null");
  json += ", \"model\": " + (model ? text(model->model) : "null");
  json += ", \"modelName\": " + (model ? text(model->name) : "null");
  json += ", \"sataPorts\": " + (sata ? std::to_string(sata->total) : "null");
  json += ", \"sata6GbpsPorts\": " + (sata ? std::to_string(sata->at6Gbps) : "null");
  json += "}, \"ports\": [";
  if (PortsEvaluated(result)) {
    for (const PortReport& port : result.ports) {
      // The comma depends on the ports being listed in order from port 1.
      if (port.port > 1) json += ", ";
      const PortFacts facts = FactsOfPort(result.model, port.port);
      json += "{\"port\": " + std::to_string(port.port) + ", \"kind\": \"" + PortKind(facts) +
              "\", \"device\": " + JsonBool(port.device) + ", \"affected\": " + JsonBool(facts.affected) +
              ", \"speedGbps\": " + (facts.speedGbps ? std::to_string(*facts.speedGbps) : "null") +
              ", \"inModel\": " + (facts.inModel ? JsonBool(*facts.inModel) : "null") + ", " +
              DriveJsonFields(result.drives.ports[port.port - 1]) + "}";
    }
  }
  json += "], \"driveNotes\": [";
  // Drive notes are written for every status here, while the report shows them only beside
  // evaluated ports.
  for (size_t i = 0; i < result.drives.notes.size(); ++i) json += (i ? ", " : "") + JsonString(result.drives.notes[i]);
  json += "], \"verdict\": " + (PortsEvaluated(result) ? JsonString(result.verdict) : "null");
  json += ", \"note\": " + text(NoteOf(result));
  json += ", \"advice\": " + text(AdviceOf(result));
  json += ", \"problem\": " + text(result.problem);
  return json + "}\n";
}
