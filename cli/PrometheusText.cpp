#include "PrometheusText.h"

#include <array>
#include <cstdio>

#include "ChipsetRules.h"
#include "DefectSigns.h"

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at text[at], or 0 when there is none.
size_t Utf8SequenceAt(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

// One metric family: its name, help and type, and the samples added to it.
class Family {
 public:
  Family(const char* name, const char* help) : m_name(name), m_help(help) {}

  // `labels` is either empty or `name="value",...` with the values already escaped.
  void Add(const std::string& labels, const std::string& value) {
    m_samples += m_name + (labels.empty() ? "" : "{" + labels + "}") + " " + value + "\n";
  }
  void Add(const std::string& labels, int64_t value) { Add(labels, std::to_string(value)); }

  // Nothing for a family without samples: a HELP line with no sample tells nothing.
  std::string Text() const {
    if (m_samples.empty()) return {};
    return "# HELP " + m_name + " " + m_help + "\n# TYPE " + m_name + " gauge\n" + m_samples;
  }

 private:
  std::string m_name;
  std::string m_help;
  std::string m_samples;
};

std::string PortLabel(int port) { return "port=\"" + std::to_string(port) + "\""; }

std::string TextLabel(const char* name, const std::optional<std::string>& value) {
  return std::string(",") + name + "=" + PrometheusLabelValue(value.value_or(""));
}

// Whether the chipset is one with the defect: known once the revision was read, or once the
// check found it is not a 6 Series PCH at all.
std::optional<bool> ChipsetAffected(const CheckResult& result) {
  if (result.status == CheckStatus::NotAffected) return false;
  if (result.status == CheckStatus::Ok || result.status == CheckStatus::Warning) return true;
  if (result.identification && !IsSixSeriesIdentification(*result.identification)) return false;
  if (result.revision) return IsAffectedRevision(*result.revision);
  return std::nullopt;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::string PrometheusLabelValue(const std::string& text) {
  std::string value = "\"";
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceAt(text, i);
    if (length == 0) {
      value += kReplacement;
      ++i;
      continue;
    }
    const char c = text[i];
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '"') {
      value += "\\\"";
    } else if (c == '\n') {
      value += "\\n";
    } else {
      value.append(text, i, length);
    }
    i += length;
  }
  return value + "\"";
}

std::optional<int64_t> UnixSecondsOf(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  if (text.size() != 20 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &year, &month, &day, &hour, &minute, &second, &used) !=
          6 ||
      used != 20)
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string FormatPrometheus(const CheckResult& result, const RunContext& context) {
  Family time("corvana_check_timestamp_seconds", "When corvana-check ran, in seconds since 1970 (UTC).");
  Family status("corvana_check_status", "The check's status: 1 for the status it ended with, 0 for the others.");
  Family exitCode("corvana_check_exit_code",
                  "corvana-check's exit code: 0 nothing to do, 1 a warning, 2 could not check.");
  Family affected("corvana_chipset_affected",
                  "1 when the chipset is an Intel 6 Series PCH of a revision with the SATA 2.0 port defect.");
  Family device("corvana_port_device_present", "1 when a device is attached to the port (ports 3-6 are SATA 2.0).");
  Family crc("corvana_port_crc_errors",
             "Interface CRC errors the drive on the port counted (SMART attribute 199); no sample when unknown.");
  Family signs("corvana_port_defect_signs",
               "1 when the drive on a SATA 2.0 port shows signs of the port defect, 0 when it shows none or "
               "the port has no device; no sample when the drive or its CRC count is unknown.");
  Family link("corvana_port_link_speed_bytes_per_second",
              "The SATA link's speed now, in bytes per second (1.5, 3.0 and 6.0 Gb/s give 187500000, 375000000 "
              "and 750000000); no sample when the link is down or unknown.");

  if (const auto seconds = UnixSecondsOf(context.utcTime)) time.Add({}, *seconds);
  constexpr std::array kStatuses{CheckStatus::NotAffected, CheckStatus::Ok, CheckStatus::Warning,
                                 CheckStatus::CouldNotCheck};
  for (const CheckStatus each : kStatuses)
    status.Add(std::string("status=\"") + StatusName(each) + "\"", each == result.status ? 1 : 0);
  exitCode.Add({}, ExitCodeOf(result.status));
  if (const auto isAffected = ChipsetAffected(result)) affected.Add({}, *isAffected ? 1 : 0);

  if (result.status == CheckStatus::Ok || result.status == CheckStatus::Warning) {
    for (const PortReport& port : result.ports) {
      device.Add(PortLabel(port.port), port.device ? 1 : 0);
      if (!result.drives.done) continue;  // the source names no drives: nothing is known of them
      const std::optional<PortDrive>& drive = result.drives.ports[port.port - 1];
      if (!drive) {
        // A device the survey did not find may show any sign: only an empty port has none.
        if (!port.device) signs.Add(PortLabel(port.port), 0);
        continue;
      }
      if (SignsKnown(port.port, LinkCountsOf(*drive)))
        signs.Add(PortLabel(port.port), drive->defectSigns.empty() ? 0 : 1);
      if (drive->crcErrors)
        crc.Add(PortLabel(port.port) + TextLabel("model", drive->model) + TextLabel("serial", drive->serial),
                std::to_string(*drive->crcErrors));
      if (drive->linkSpeed)
        link.Add(PortLabel(port.port), static_cast<int64_t>(drive->linkSpeed->tenthsOfGbps) * 100000000 / 8);
    }
  }
  return time.Text() + status.Text() + exitCode.Text() + affected.Text() + device.Text() + crc.Text() + signs.Text() +
         link.Text();
}
