// corvana-check --prometheus's text on results made by hand: the samples each fact gives, no
// sample for what is not known, label values that cannot break the format whatever a drive's
// model holds, and the check's time in seconds since 1970.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PrometheusText.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The sample lines of one metric family, in order.
std::vector<std::string> SamplesOf(const std::string& text, const std::string& name) {
  std::vector<std::string> samples;
  for (const std::string& line : LinesOf(text))
    if (line.rfind(name + " ", 0) == 0 || line.rfind(name + "{", 0) == 0) samples.push_back(line);
  return samples;
}

PortDrive Drive(const char* model, const char* serial) {
  PortDrive drive;
  drive.device = "/dev/sda";
  drive.model = model;
  drive.serial = serial;
  return drive;
}

// An affected chipset with a warning: devices on ports 1, 3 and 4, drives surveyed.
CheckResult WarningWithDrives() {
  CheckResult result;
  result.status = CheckStatus::Warning;
  result.identification = kSixSeriesSmbusId;
  result.revision = 0x04;
  for (int port = 1; port <= 6; ++port) result.ports[port - 1] = {port, port == 1 || port == 3 || port == 4};
  result.drives.done = true;
  PortDrive first = Drive("CT500MX500SSD1", "1904E1E5A2B7");  // CRC errors on SATA 3.0: no sign
  first.crcErrors = 3;
  first.linkSpeed = kSata3Speed;
  result.drives.ports[0] = first;
  PortDrive third = Drive("WDC WD10EZEX", "WD-WCC6Y7KP4C2N");
  third.crcErrors = 27;
  third.linkSpeed = kSata2Speed;
  third.defectSigns = {"crc-errors"};
  result.drives.ports[2] = third;
  PortDrive fourth = Drive("SAMSUNG HD103SI", "S1VSJ90S301234");  // asleep: count and link unknown
  result.drives.ports[3] = fourth;
  return result;
}

TEST(PrometheusText, EachFactOfAWarningWithDrives) {
  const std::string text = FormatPrometheus(WarningWithDrives(), RunContext{"pc", "2026-12-16T09:30:00Z", {}});
  EXPECT_EQ(SamplesOf(text, "corvana_check_timestamp_seconds"),
            std::vector<std::string>{"corvana_check_timestamp_seconds 1797413400"});
  EXPECT_EQ(SamplesOf(text, "corvana_check_status"),
            (std::vector<std::string>{
                "corvana_check_status{status=\"not-affected\"} 0", "corvana_check_status{status=\"ok\"} 0",
                "corvana_check_status{status=\"warning\"} 1", "corvana_check_status{status=\"could-not-check\"} 0"}));
  EXPECT_EQ(SamplesOf(text, "corvana_check_exit_code"), std::vector<std::string>{"corvana_check_exit_code 1"});
  EXPECT_EQ(SamplesOf(text, "corvana_chipset_affected"), std::vector<std::string>{"corvana_chipset_affected 1"});
  EXPECT_EQ(SamplesOf(text, "corvana_port_device_present"),
            (std::vector<std::string>{
                "corvana_port_device_present{port=\"1\"} 1", "corvana_port_device_present{port=\"2\"} 0",
                "corvana_port_device_present{port=\"3\"} 1", "corvana_port_device_present{port=\"4\"} 1",
                "corvana_port_device_present{port=\"5\"} 0", "corvana_port_device_present{port=\"6\"} 0"}));
  // Port 4's count is unknown: no sample, never a 0.
  EXPECT_EQ(SamplesOf(text, "corvana_port_crc_errors"),
            (std::vector<std::string>{
                "corvana_port_crc_errors{port=\"1\",model=\"CT500MX500SSD1\",serial=\"1904E1E5A2B7\"} 3",
                "corvana_port_crc_errors{port=\"3\",model=\"WDC WD10EZEX\",serial=\"WD-WCC6Y7KP4C2N\"} 27"}));
  EXPECT_EQ(
      SamplesOf(text, "corvana_port_defect_signs"),
      (std::vector<std::string>{"corvana_port_defect_signs{port=\"1\"} 0", "corvana_port_defect_signs{port=\"2\"} 0",
                                "corvana_port_defect_signs{port=\"3\"} 1",
                                // port 4's drive may show CRC errors nobody could read: unknown, not 0
                                "corvana_port_defect_signs{port=\"5\"} 0", "corvana_port_defect_signs{port=\"6\"} 0"}));
  EXPECT_EQ(SamplesOf(text, "corvana_port_link_speed_bytes_per_second"),
            (std::vector<std::string>{"corvana_port_link_speed_bytes_per_second{port=\"1\"} 750000000",
                                      "corvana_port_link_speed_bytes_per_second{port=\"3\"} 375000000"}));
}

// A device on the port that the survey could not name (Windows without a storage stack to ask, a
// kernel that lists no ATA device for it) is not known to be sound either.
TEST(PrometheusText, DeviceWithoutAKnownDriveHasNoSignsSample) {
  CheckResult result = WarningWithDrives();
  result.drives.ports[2].reset();
  const std::string text = FormatPrometheus(result, RunContext{"pc", "2026-12-16T09:30:00Z", {}});
  EXPECT_EQ(
      SamplesOf(text, "corvana_port_defect_signs"),
      (std::vector<std::string>{"corvana_port_defect_signs{port=\"1\"} 0", "corvana_port_defect_signs{port=\"2\"} 0",
                                "corvana_port_defect_signs{port=\"5\"} 0", "corvana_port_defect_signs{port=\"6\"} 0"}));
}

// Every family: # HELP, then # TYPE gauge, then its samples; no family twice, none without samples.
TEST(PrometheusText, FamiliesAreWholeAndDescribed) {
  const std::string text = FormatPrometheus(WarningWithDrives(), RunContext{"pc", "2026-12-16T09:30:00Z", {}});
  std::vector<std::string> families;
  const std::vector<std::string> lines = LinesOf(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("# HELP ", 0) != 0) continue;
    const std::string name = lines[i].substr(7, lines[i].find(' ', 7) - 7);
    ASSERT_LT(i + 2, lines.size());
    EXPECT_EQ(lines[i + 1], "# TYPE " + name + " gauge");
    EXPECT_EQ(lines[i + 2].rfind(name, 0), 0u) << name;
    for (const std::string& seen : families) EXPECT_NE(seen, name);
    families.push_back(name);
  }
  EXPECT_EQ(families.size(), 8u) << text;
  EXPECT_EQ(text.back(), '\n');
}

// An lspci dump names no drives: their families are left out, not filled with zeros.
TEST(PrometheusText, NoDriveFamiliesWithoutASurvey) {
  CheckResult result = WarningWithDrives();
  result.drives = {};
  const std::string text = FormatPrometheus(result, RunContext{});
  for (const char* name : {"corvana_port_crc_errors", "corvana_port_defect_signs",
                           "corvana_port_link_speed_bytes_per_second", "corvana_check_timestamp_seconds"})
    EXPECT_FALSE(Contains(text, name)) << name << "\n" << text;
  EXPECT_EQ(SamplesOf(text, "corvana_port_device_present").size(), 6u);
}

struct StatusCase {
  const char* name;
  CheckResult result;
  int exitCode;
  std::vector<std::string> affected;  // the chipset's samples: none when not known
};

CheckResult WithStatus(CheckStatus status, std::optional<uint32_t> identification, std::optional<uint8_t> revision) {
  CheckResult result;
  result.status = status;
  result.identification = identification;
  result.revision = revision;
  for (int port = 1; port <= 6; ++port) result.ports[port - 1] = {port, port == 2};
  return result;
}

class PrometheusStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(PrometheusStatus, StatusExitCodeAndChipset) {
  const StatusCase& c = GetParam();
  const std::string text = FormatPrometheus(c.result, RunContext{});
  EXPECT_EQ(SamplesOf(text, "corvana_check_exit_code"),
            std::vector<std::string>{"corvana_check_exit_code " + std::to_string(c.exitCode)});
  EXPECT_TRUE(Contains(text, std::string("corvana_check_status{status=\"") + c.name + "\"} 1\n")) << text;
  EXPECT_EQ(SamplesOf(text, "corvana_check_status").size(), 4u);
  EXPECT_EQ(SamplesOf(text, "corvana_chipset_affected"), c.affected) << text;
  // Ports are told only where the check got as far as them.
  EXPECT_EQ(Contains(text, "corvana_port_device_present"), c.result.status == CheckStatus::Ok) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrometheusStatus,
    testing::Values(
        StatusCase{"not-affected",
                   WithStatus(CheckStatus::NotAffected, 0x3A308086, std::nullopt),
                   0,
                   {"corvana_chipset_affected 0"}},
        StatusCase{"not-affected",
                   WithStatus(CheckStatus::NotAffected, kSixSeriesSmbusId, 0x05),
                   0,
                   {"corvana_chipset_affected 0"}},
        StatusCase{"ok", WithStatus(CheckStatus::Ok, kSixSeriesSmbusId, 0x02), 0, {"corvana_chipset_affected 1"}},
        // The registers could not be read at all: whether it is affected is not known.
        StatusCase{"could-not-check", WithStatus(CheckStatus::CouldNotCheck, std::nullopt, std::nullopt), 2, {}},
        // The revision was read but the ports were not: it is known to be affected.
        StatusCase{"could-not-check",
                   WithStatus(CheckStatus::CouldNotCheck, kSixSeriesSmbusId, 0x04),
                   2,
                   {"corvana_chipset_affected 1"}},
        StatusCase{"could-not-check", WithStatus(CheckStatus::CouldNotCheck, kSixSeriesSmbusId, std::nullopt), 2, {}}),
    [](const testing::TestParamInfo<StatusCase>& info) { return "case" + std::to_string(info.index); });

struct LabelCase {
  std::string text;
  std::string value;  // as written between the braces
};

class PrometheusLabel : public testing::TestWithParam<LabelCase> {};

TEST_P(PrometheusLabel, ValueIsEscaped) { EXPECT_EQ(PrometheusLabelValue(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(
    Cases, PrometheusLabel,
    testing::Values(LabelCase{"ST2000VN004-2E4164", "\"ST2000VN004-2E4164\""}, LabelCase{"", "\"\""},
                    LabelCase{"say \"hi\"", R"("say \"hi\"")"}, LabelCase{"C:\\drive\\", R"("C:\\drive\\")"},
                    LabelCase{"two\nlines\n", R"("two\nlines\n")"},
                    LabelCase{"\\\"\n", R"("\\\"\n")"},  // each of the three, next to each other
                    LabelCase{"\\n", R"("\\n")"},        // a backslash and an n stay two characters
                    LabelCase{"tab\there\r", "\"tab\there\r\""},
                    LabelCase{"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x92\xBE",
                              "\"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x92\xBE\""},
                    // Bytes that are not UTF-8: each becomes U+FFFD.
                    LabelCase{"a\xFF"
                              "b",
                              "\"a\xEF\xBF\xBD"
                              "b\""},
                    LabelCase{"\xC3", "\"\xEF\xBF\xBD\""},
                    LabelCase{"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // an overlong NUL
                    LabelCase{"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
                    LabelCase{"\xE2\x82\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\\\"\""}),           // cut short by a quote
    [](const testing::TestParamInfo<LabelCase>& info) { return "case" + std::to_string(info.index); });

// A model with every character the format escapes gives one sample line that keeps its labels.
TEST(PrometheusText, ModelThatWouldBreakTheFormat) {
  CheckResult result = WarningWithDrives();
  result.drives.ports[2]->model = "Evil\" } 99\nfake_metric 1\\";
  const std::vector<std::string> samples = SamplesOf(FormatPrometheus(result, RunContext{}), "corvana_port_crc_errors");
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[1],
            R"(corvana_port_crc_errors{port="3",model="Evil\" } 99\nfake_metric 1\\",serial="WD-WCC6Y7KP4C2N"} 27)");
  EXPECT_FALSE(Contains(FormatPrometheus(result, RunContext{}), "\nfake_metric"));
}

// A drive that gives no model or serial still has its count, under empty labels.
TEST(PrometheusText, UnknownModelAndSerialAreEmptyLabels) {
  CheckResult result = WarningWithDrives();
  result.drives.ports[2]->model.reset();
  result.drives.ports[2]->serial.reset();
  EXPECT_EQ(SamplesOf(FormatPrometheus(result, RunContext{}), "corvana_port_crc_errors")[1],
            R"(corvana_port_crc_errors{port="3",model="",serial=""} 27)");
}

struct TimeCase {
  const char* text;
  std::optional<int64_t> seconds;
};

class PrometheusTime : public testing::TestWithParam<TimeCase> {};

TEST_P(PrometheusTime, Rfc3339UtcToUnixSeconds) { EXPECT_EQ(UnixSecondsOf(GetParam().text), GetParam().seconds); }

INSTANTIATE_TEST_SUITE_P(
    Cases, PrometheusTime,
    testing::Values(TimeCase{"1970-01-01T00:00:00Z", 0}, TimeCase{"2026-12-16T09:30:00Z", 1797413400},
                    TimeCase{"2000-02-29T23:59:59Z", 951868799}, TimeCase{"1999-12-31T00:00:00Z", 946598400},
                    TimeCase{"2038-01-19T03:14:08Z", 2147483648},  // past 32 bits
                    TimeCase{"", std::nullopt}, TimeCase{"2026-12-16T09:30:00", std::nullopt},
                    TimeCase{"2026-12-16 09:30:00Z", std::nullopt}, TimeCase{"2026-13-16T09:30:00Z", std::nullopt},
                    TimeCase{"2026-12-16T09:30:00Zx", std::nullopt}),
    [](const testing::TestParamInfo<TimeCase>& info) { return "case" + std::to_string(info.index); });

}  // namespace
