/*
 * Reads JSON text strictly into a tree of JsonValue nodes. ParseJson runs one Parser over the
 * text: Value picks the rule from the next character, and ArrayValue and ObjectValue call it again
 * one level deeper. The parsing methods share the cursor `at_`; the first failure is stored with
 * its offset, and empty results carry it up to Run. The accessors hand back nothing when a node is
 * of another type, so callers can probe without checking the type first.
 */
#include "JsonReader.h"

#include <charconv>

// Sets the type alone; the factory that calls it then fills the field this type uses, if it uses
// one.
JsonValue::JsonValue(Type type) : type_(type) {}

JsonValue JsonValue::Null() { return JsonValue(Type::Null); }

JsonValue JsonValue::Bool(bool value) {
  JsonValue json(Type::Bool);
  json.bool_ = value;
  return json;
}

// The literal is kept as written, so that 9007199254740993 is not rounded by a trip through a
// double. Numbers share `text_` with strings, and only `type_` tells them apart.
JsonValue JsonValue::Number(std::string literal) {
  JsonValue json(Type::Number);
  json.text_ = std::move(literal);
  return json;
}

JsonValue JsonValue::String(std::string text) {
  JsonValue json(Type::String);
  json.text_ = std::move(text);
  return json;
}

JsonValue JsonValue::Array(std::vector<JsonValue> items) {
  JsonValue json(Type::Array);
  json.items_ = std::move(items);
  return json;
}

JsonValue JsonValue::Object(std::vector<Member> members) {
  JsonValue json(Type::Object);
  json.members_ = std::move(members);
  return json;
}

std::optional<bool> JsonValue::AsBool() const {
  return type_ == Type::Bool ? std::optional<bool>(bool_) : std::nullopt;
}

// Works on the spelling, not the value: "500" gives 500, but "5.0" and "1e3" give nothing although
// they are whole numbers.
std::optional<int64_t> JsonValue::AsInteger() const {
  if (type_ != Type::Number || text_.find_first_of(".eE") != std::string::npos) return std::nullopt;
  int64_t value = 0;
  const char* end = text_.data() + text_.size();
  const auto [stop, error] = std::from_chars(text_.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;  // out of range
  return value;
}

// Points into this node, as AsArray and AsObject do, so the result must not be used after the node
// is gone.
const std::string* JsonValue::AsString() const { return type_ == Type::String ? &text_ : nullptr; }

const std::vector<JsonValue>* JsonValue::AsArray() const { return type_ == Type::Array ? &items_ : nullptr; }

const std::vector<JsonValue::Member>* JsonValue::AsObject() const {
  return type_ == Type::Object ? &members_ : nullptr;
}

// Needs no type check: the factories fill `members_` for objects only, so any other node finds
// nothing. The search is linear and returns the first match.
const JsonValue* JsonValue::Find(std::string_view name) const {
  for (const Member& member : members_)
    if (member.name == name) return &member.value;
  return nullptr;
}

namespace {

// A recursive-descent parser for a single run. Each rule expects the cursor on the first character
// of its construct and leaves it just behind the last one on success; white space between
// constructs is skipped by the callers.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  JsonParse Run() {
    SkipSpace();
    std::optional<JsonValue> value = Value(0);
    if (value) {
      SkipSpace();
      // "1 2" fails here at offset 2: the value ended at 1 and the space was skipped.
      if (at_ != text_.size()) Fail("text after the JSON value");
    }
    // Tests the error rather than the value, because trailing text leaves a complete value behind
    // that must not be returned.
    if (!error_.empty()) return {std::nullopt, errorAt_, error_};
    return {std::move(value), 0, {}};
  }

 private:
  // Records the first error only; every caller then unwinds with nothing.
  std::nullopt_t Fail(const char* why) {
    // Run takes an empty `error_` for success, so `why` must never be an empty text.
    if (error_.empty()) {
      error_ = why;
      errorAt_ = at_;
    }
    return std::nullopt;
  }

  bool AtEnd() const { return at_ >= text_.size(); }
  // The '\0' at the end matches no token, which spares the callers a separate end test. A NUL byte
  // in the text looks the same, so AtEnd decides where the difference matters.
  char Peek() const { return AtEnd() ? '\0' : text_[at_]; }

  void SkipSpace() {
    while (!AtEnd() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }

  bool Literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off word just fails to match. The cursor moves
    // only on a match, which keeps the error offset at the word's start.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::optional<JsonValue> Value(int depth) {
    // Bounds the recursion, and with it the stack that hostile or broken input can use. The
    // outermost value has depth 0, so depth kMaxJsonDepth itself is still accepted.
    if (depth > kMaxJsonDepth) return Fail("nested too deeply");
    switch (Peek()) {
      case '{': return ObjectValue(depth);
      case '[': return ArrayValue(depth);
      case '"': {
        std::optional<std::string> text = StringText();
        if (!text) return std::nullopt;
        return JsonValue::String(std::move(*text));
      }
      case 't':
        if (Literal("true")) return JsonValue::Bool(true);
        break;
      case 'f':
        if (Literal("false")) return JsonValue::Bool(false);
        break;
      case 'n':
        if (Literal("null")) return JsonValue::Null();
        break;
      default:
        if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9')) return NumberValue();
        break;
    }
    return Fail(AtEnd() ? "the text ends where a value should be" : "not a JSON value");
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  std::optional<JsonValue> NumberValue() {
    const size_t start = at_;
    if (Peek() == '-') ++at_;
    // A zero must be the whole integer part: "0", "-0" and "0.5" pass, "01" does not.
    if (Peek() == '0') {
      ++at_;
      if (IsDigit(Peek())) return Fail("a number with a leading zero");
    } else if (IsDigit(Peek())) {
      while (IsDigit(Peek())) ++at_;
    } else {
      return Fail("a minus sign without digits");
    }
    if (Peek() == '.') {
      ++at_;
      if (!IsDigit(Peek())) return Fail("a decimal point without digits after it");
      while (IsDigit(Peek())) ++at_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!IsDigit(Peek())) return Fail("an exponent without digits");
      while (IsDigit(Peek())) ++at_;
    }
    // The range is not checked here; a literal too large for int64_t parses and fails only in
    // AsInteger.
    return JsonValue::Number(std::string(text_.substr(start, at_ - start)));
  }

  // Expects a code point of at most U+10FFFF that is no surrogate. U+20AC takes the three-byte
  // branch and becomes E2 82 AC.
  static void AppendUtf8(std::string& text, uint32_t codePoint) {
    if (codePoint < 0x80) {
      text += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
      text += static_cast<char>(0xC0 | (codePoint >> 6));
      text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
      text += static_cast<char>(0xE0 | (codePoint >> 12));
      text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (codePoint >> 18));
      text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
  }

  std::optional<uint32_t> HexUnit() {
    if (at_ + 4 > text_.size()) return Fail("a \\u escape cut short");
    uint32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      unit <<= 4;
      if (IsDigit(c))
        unit |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        unit |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        unit |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return Fail("a \\u escape with a character that is not a hex digit");
    }
    return unit;
  }

  // The length of the well-formed UTF-8 sequence at `at_` (shortest form, no surrogates, at most
  // U+10FFFF), or 0.
  size_t Utf8Length() const {
    // Reads 0 past the end. That is no continuation byte, so a sequence cut off by the end of the
    // text counts as malformed.
    const auto byte = [this](size_t i) { return static_cast<uint8_t>(at_ + i < text_.size() ? text_[at_ + i] : 0); };
    const uint8_t first = byte(0);
    const auto continuation = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (first >= 0xC2 && first <= 0xDF) return continuation(1) ? 2 : 0;
    if (first >= 0xE0 && first <= 0xEF) {
      if (!continuation(1) || !continuation(2)) return 0;
      if (first == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
      if (first == 0xED && byte(1) >= 0xA0) return 0;  // a surrogate
      return 3;
    }
    if (first >= 0xF0 && first <= 0xF4) {
      if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
      if (first == 0xF0 && byte(1) < 0x90) return 0;   // overlong
      if (first == 0xF4 && byte(1) >= 0x90) return 0;  // past U+10FFFF
      return 4;
    }
    return 0;
  }

  // Returns the decoded text, for values and member names alike; `at_` must be on the opening
  // quote.
  std::optional<std::string> StringText() {
    ++at_;  // the opening quote
    std::string text;
    while (true) {
      if (AtEnd()) return Fail("a string without its closing quote");
      const auto c = static_cast<uint8_t>(text_[at_]);
      if (c == '"') {
        ++at_;
        return text;
      }
      if (c < 0x20) return Fail("a control character inside a string");
      if (c >= 0x80) {
        const size_t length = Utf8Length();
        if (length == 0) return Fail("a string that is not UTF-8");
        text.append(text_.substr(at_, length));
        at_ += length;
        continue;
      }
      ++at_;
      if (c != '\\') {
        text += static_cast<char>(c);
        continue;
      }
      if (AtEnd()) return Fail("a string without its closing quote");
      const char escape = text_[at_++];
      switch (escape) {
        case '"': text += '"'; break;
        case '\\': text += '\\'; break;
        case '/': text += '/'; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'u': {
          std::optional<uint32_t> unit = HexUnit();
          if (!unit) return std::nullopt;
          uint32_t codePoint = *unit;
          if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) return Fail("an unpaired surrogate escape");
          if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            if (!Literal("\\u")) return Fail("an unpaired surrogate escape");
            const std::optional<uint32_t> low = HexUnit();
            if (!low) return std::nullopt;
            if (*low < 0xDC00 || *low > 0xDFFF) return Fail("an unpaired surrogate escape");
            // Joins the ten low bits of each half: D83D and DE00 give 10000h + F400h + 200h =
            // 1F600h.
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (*low - 0xDC00);
          }
          AppendUtf8(text, codePoint);
          break;
        }
        // Steps back so that the reported offset is that of the unknown character, not the one
        // after it.
        default: --at_; return Fail("an unknown escape in a string");
      }
    }
  }

  std::optional<JsonValue> ArrayValue(int depth) {
    ++at_;  // [
    std::vector<JsonValue> items;
    SkipSpace();
    // The empty array is settled before the loop, so inside it a value must follow each comma and
    // "[1,]" fails in Value.
    if (Peek() == ']') {
      ++at_;
      return JsonValue::Array(std::move(items));
    }
    while (true) {
      SkipSpace();
      std::optional<JsonValue> item = Value(depth + 1);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
      SkipSpace();
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      if (Peek() == ']') {
        ++at_;
        return JsonValue::Array(std::move(items));
      }
      return Fail("an array element not followed by a comma or ]");
    }
  }

  std::optional<JsonValue> ObjectValue(int depth) {
    ++at_;  // {
    std::vector<JsonValue::Member> members;
    SkipSpace();
    if (Peek() == '}') {
      ++at_;
      return JsonValue::Object(std::move(members));
    }
    while (true) {
      SkipSpace();
      if (Peek() != '"') return Fail("a member name that is not a string");
      const size_t nameAt = at_;
      std::optional<std::string> name = StringText();
      if (!name) return std::nullopt;
      for (const JsonValue::Member& member : members)
        if (member.name == *name) {
          at_ = nameAt;
          return Fail("a member name given twice");
        }
      SkipSpace();
      if (Peek() != ':') return Fail("a member name not followed by a colon");
      ++at_;
      SkipSpace();
      std::optional<JsonValue> value = Value(depth + 1);
      if (!value) return std::nullopt;
      // Members keep the order of the text.
      members.push_back({std::move(*name), std::move(*value)});
      SkipSpace();
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      if (Peek() == '}') {
        ++at_;
        return JsonValue::Object(std::move(members));
      }
      return Fail("an object member not followed by a comma or }");
    }
  }

  std::string_view text_;
  // A byte offset, not a character count, and never beyond the text's size.
  size_t at_ = 0;
  std::string error_;
  size_t errorAt_ = 0;
};

}  // namespace

// The parser only views `text`, while the nodes hold their own copies, so the text may go once
// this returns.
JsonParse ParseJson(std::string_view text) { return Parser(text).Run(); }
