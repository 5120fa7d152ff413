/*
 * Turns one smartctl JSON text into SmartctlFacts. ReadSmartctlOutput parses it, settles the exit
 * status, then tests in a fixed order for a sleeping drive, a missing status and the no-data bits
 * before it reads the drive's fields. An early return keeps the default state NoData and sets a
 * problem, except for a sleeping drive. TextOf, CountOf and SpeedOf accept a null pointer, so an
 * absent or mistyped member becomes an unknown field, not an error.
 */
#include "SmartctlOutput.h"

#include "JsonReader.h"

namespace {

std::optional<std::string> TextOf(const JsonValue* value) {
  if (!value || !value->AsString() || value->AsString()->empty()) return std::nullopt;
  return *value->AsString();
}

// A negative number is refused before the cast, which would turn -1 into 18446744073709551615.
std::optional<uint64_t> CountOf(const JsonValue* value) {
  const std::optional<int64_t> count = value ? value->AsInteger() : std::nullopt;
  if (!count || *count < 0) return std::nullopt;
  return static_cast<uint64_t>(*count);
}

std::optional<SataSpeed> SpeedOf(const JsonValue* speed) {
  return speed && speed->Find("string") && speed->Find("string")->AsString()
             ? ParseSataSpeed(*speed->Find("string")->AsString())
             : std::nullopt;
}

// Attribute 199 counts the interface CRC errors; vendors name it UDMA_CRC_Error_Count,
// CRC_Error_Count, SATA_CRC_Error_Count and more, so it is found by its id.
std::optional<uint64_t> CrcErrors(const JsonValue& root) {
  const JsonValue* table = root.Find("ata_smart_attributes", "table");
  if (!table || !table->AsArray()) return std::nullopt;
  for (const JsonValue& attribute : *table->AsArray()) {
    const JsonValue* id = attribute.Find("id");
    // The first entry with id 199 decides: if its raw value is missing or negative, the count
    // stays unknown and later entries are not tried.
    if (id && id->AsInteger() == 199) return CountOf(attribute.Find("raw", "value"));
  }
  return std::nullopt;
}

// With -n standby smartctl says "Device is in STANDBY mode, exit(2)" (or SLEEP, STANDBY_Y) and
// reads nothing.
bool SaysAsleep(const JsonValue& root) {
  const JsonValue* messages = root.Find("smartctl", "messages");
  if (!messages || !messages->AsArray()) return false;
  for (const JsonValue& message : *messages->AsArray()) {
    const std::optional<std::string> text = TextOf(message.Find("string"));
    if (!text) continue;
    // rfind from position 0 matches only at the start of the text, so the mode may go on, as in
    // STANDBY_Y.
    if (text->rfind("Device is in STANDBY", 0) == 0 || text->rfind("Device is in SLEEP", 0) == 0) return true;
  }
  return false;
}

std::string FirstErrorMessage(const JsonValue& root) {
  const JsonValue* messages = root.Find("smartctl", "messages");
  if (!messages || !messages->AsArray()) return {};
  for (const JsonValue& message : *messages->AsArray())
    if (const std::optional<std::string> text = TextOf(message.Find("string"))) return *text;
  return {};
}

}  // namespace

SmartctlFacts ReadSmartctlOutput(std::string_view text, std::optional<int> exitStatus) {
  SmartctlFacts facts;
  const JsonParse parsed = ParseJson(text);
  if (!parsed.value || !parsed.value->AsObject()) {
    facts.exitStatus = exitStatus;
    facts.problem = parsed.value ? "smartctl's output is not a JSON object"
                                 : "smartctl's output is not JSON (" + parsed.error + " at byte " +
                                       std::to_string(parsed.errorOffset) + ")";
    return facts;
  }
  const JsonValue& root = *parsed.value;
  // A status passed in wins over the recorded one, which counts only within 0 to 255.
  if (!exitStatus) {
    const std::optional<int64_t> recorded =
        root.Find("smartctl", "exit_status") ? root.Find("smartctl", "exit_status")->AsInteger() : std::nullopt;
    if (recorded && *recorded >= 0 && *recorded <= 255) exitStatus = static_cast<int>(*recorded);
  }
  facts.exitStatus = exitStatus;

  // This must come before the test of the bits: a drive left in standby gives status 2, which
  // would otherwise be reported as an unreadable drive.
  if (SaysAsleep(root)) {
    facts.state = SmartState::Asleep;
    return facts;
  }
  if (!exitStatus) {
    facts.problem = "smartctl's output does not give its exit status";
    return facts;
  }
  // Status 2 stops here, while 64 & 3 is 0, so the data is still read.
  if ((*exitStatus & kSmartctlNoDataBits) != 0) {
    const std::string said = FirstErrorMessage(root);
    facts.problem = "smartctl could not read the drive (exit status " + std::to_string(*exitStatus) + ")" +
                    (said.empty() ? "" : ": " + said);
    return facts;
  }
  facts.state = SmartState::Read;
  facts.model = TextOf(root.Find("model_name"));
  facts.serial = TextOf(root.Find("serial_number"));
  facts.capacityBytes = CountOf(root.Find("user_capacity", "bytes"));
  // A capacity of 0 is taken as unknown.
  if (facts.capacityBytes == 0u) facts.capacityBytes.reset();
  facts.linkNow = SpeedOf(root.Find("interface_speed", "current"));
  facts.linkMax = SpeedOf(root.Find("interface_speed", "max"));
  facts.crcErrors = CrcErrors(root);
  return facts;
}
