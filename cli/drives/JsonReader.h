// A small strict JSON reader (RFC 8259) for the outputs of the tools corvana-check reads, such as
// smartctl --json. Anything that is not JSON is refused with the byte offset at fault, never read
// half: no comments, no trailing commas, no leading zeros, no control characters or broken UTF-8
// in strings, no duplicate member names, nothing after the value. Nesting deeper than
// kMaxJsonDepth is refused too, so hostile input cannot exhaust the stack.
//
// Example: const JsonParse parsed = ParseJson(text);
//          if (parsed.value) if (const JsonValue* name = parsed.value->Find("model_name")) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr int kMaxJsonDepth = 64;

class JsonValue {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };
  struct Member;

  static JsonValue Null();
  static JsonValue Bool(bool value);
  static JsonValue Number(std::string literal);  // the literal as written, already checked
  static JsonValue String(std::string text);
  static JsonValue Array(std::vector<JsonValue> items);
  static JsonValue Object(std::vector<Member> members);

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::Null; }

  // Each answers nothing when the value is of another type.
  std::optional<bool> AsBool() const;
  // A number written as an integer (no fraction, no exponent) that fits 64 bits.
  std::optional<int64_t> AsInteger() const;
  const std::string* AsString() const;
  const std::vector<JsonValue>* AsArray() const;
  const std::vector<Member>* AsObject() const;

  // The member of an object by name; nullptr when absent or not an object.
  const JsonValue* Find(std::string_view name) const;
  // Members along a path of names: Find("a", "b") is Find("a")->Find("b").
  template <typename... Names>
  const JsonValue* Find(std::string_view name, Names... rest) const {
    const JsonValue* member = Find(name);
    return member ? member->Find(rest...) : nullptr;
  }

 private:
  explicit JsonValue(Type type);

  Type type_;
  bool bool_ = false;
  std::string text_;  // a string's text, or a number's literal
  std::vector<JsonValue> items_;
  std::vector<Member> members_;
};

struct JsonValue::Member {
  std::string name;
  JsonValue value;
};

struct JsonParse {
  std::optional<JsonValue> value;  // set when the whole text is one JSON value
  size_t errorOffset = 0;          // otherwise the byte at fault
  std::string error;               // and what is wrong there
};

JsonParse ParseJson(std::string_view text);
