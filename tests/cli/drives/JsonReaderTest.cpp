// The strict JSON reader: what it takes, what it refuses and where it says the fault is.
#include <gtest/gtest.h>

#include <string>

#include "JsonReader.h"

namespace {

TEST(JsonReader, ReadsValuesAsWritten) {
  // The space in front and the line end behind are part of the test: white space around the value
  // is allowed.
  const JsonParse parsed = ParseJson(
      " {\"name\": \"a\\\"b\\\\c\\/\\n\\u00e9\\ud83d\\ude00\", \"count\": -42, \"big\": 281474976710655, "
      "\"huge\": 99999999999999999999, \"real\": 1.5e3, \"list\": [true, false, null, {}, []]}\r\n");
  ASSERT_TRUE(parsed.value) << parsed.error << " at " << parsed.errorOffset;
  // Refers into parsed, which has to live as long as root and the pointers taken from it.
  const JsonValue& root = *parsed.value;
  // é is C3 A9 in UTF-8, U+1F600 is F0 9F 98 80.
  EXPECT_EQ(*root.Find("name")->AsString(), "a\"b\\c/\n\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(root.Find("count")->AsInteger(), -42);
  EXPECT_EQ(root.Find("big")->AsInteger(), 281474976710655);  // a 48-bit SMART raw value
  EXPECT_EQ(root.Find("huge")->AsInteger(), std::nullopt);    // past 64 bits: not an integer we can hold
  // 1.5e3 equals 1500, but it is written with a fraction and an exponent, so it is a number and
  // not an integer.
  EXPECT_EQ(root.Find("real")->AsInteger(), std::nullopt);
  EXPECT_EQ(root.Find("real")->type(), JsonValue::Type::Number);
  const auto* list = root.Find("list")->AsArray();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 5u);
  EXPECT_EQ((*list)[0].AsBool(), true);
  EXPECT_EQ((*list)[1].AsBool(), false);
  EXPECT_TRUE((*list)[2].IsNull());
  EXPECT_EQ((*list)[3].AsObject()->size(), 0u);
  EXPECT_EQ(root.Find("missing"), nullptr);
  // Several names are followed as a path, and a step into something other than an object gives
  // null.
  EXPECT_EQ(root.Find("count", "deeper"), nullptr);  // a number has no members
  EXPECT_EQ(root.Find("name")->AsInteger(), std::nullopt);
}

struct Refused {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string text;
  // Counted in bytes from 0. In {"a": 1,} the brace after the comma is byte 8. Where the text ends
  // too early it is the length, so [1 gives 2.
  size_t offset;  // where the fault is
};

class JsonRefused : public testing::TestWithParam<Refused> {};

// The value must be absent as a whole: what was read before the fault is not handed out.
TEST_P(JsonRefused, AtTheByteAtFault) {
  const JsonParse parsed = ParseJson(GetParam().text);
  EXPECT_FALSE(parsed.value);
  EXPECT_FALSE(parsed.error.empty());
  EXPECT_EQ(parsed.errorOffset, GetParam().offset) << parsed.error;
}

// A repeated name is blamed at its opening quote, a broken UTF-8 sequence at its first byte, and
// an unpaired surrogate just after its escape.
INSTANTIATE_TEST_SUITE_P(
    Strict, JsonRefused,
    testing::Values(
        Refused{"empty", "", 0}, Refused{"only_space", "  \n", 3},
        Refused{"trailing_comma_in_object", "{\"a\": 1,}", 8}, Refused{"trailing_comma_in_array", "[1, 2,]", 6},
        Refused{"leading_zero", "[01]", 2}, Refused{"text_after_the_value", "{\"a\": 1} x", 9},
        Refused{"two_values", "1 2", 2}, Refused{"control_character_in_string", std::string("[\"a\x01\"]"), 3},
        Refused{"unknown_escape", "[\"\\x\"]", 3}, Refused{"unpaired_high_surrogate", "[\"\\ud800\"]", 8},
        Refused{"unpaired_low_surrogate", "[\"\\udc00\"]", 8}, Refused{"duplicate_member", "{\"a\": 1, \"a\": 2}", 9},
        Refused{"overlong_utf8", "[\"\xC0\xAF\"]", 2}, Refused{"utf8_surrogate", "[\"\xED\xA0\x80\"]", 2},
        Refused{"cut_utf8", "[\"\xE2\x82\"]", 2}, Refused{"unquoted_name", "{a: 1}", 1},
        Refused{"missing_colon", "{\"a\" 1}", 5}, Refused{"missing_comma", "[1 2]", 3}, Refused{"bare_word", "nul", 0},
        Refused{"fraction_without_digits", "1.", 2}, Refused{"minus_alone", "-", 1},
        Refused{"exponent_without_digits", "1e+", 3}, Refused{"unclosed_string", "\"abc", 4},
        Refused{"unclosed_array", "[1", 2}, Refused{"comment", "{} // note", 3}, Refused{"single_quotes", "['a']", 1}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST(JsonReader, NestingHasALimit) {
  // Makes depth arrays inside one another, the innermost empty.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // With the outermost at depth 0, kMaxJsonDepth + 1 arrays end exactly at the limit, and one more
  // is refused.
  EXPECT_TRUE(ParseJson(nested(kMaxJsonDepth + 1)).value);  // the outermost value is depth 0
  const JsonParse deep = ParseJson(nested(kMaxJsonDepth + 2));
  EXPECT_FALSE(deep.value);
  EXPECT_EQ(deep.error, "nested too deeply");
  // Far deeper than any stack would take, refused without recursing that far.
  EXPECT_FALSE(ParseJson(nested(100000)).value);
}

}  // namespace
