/*
 * Turns JSON text into a tree of values by recursive descent, and supplies the constructors, key
 * lookup and number conversion of those values. The reader holds a view of the text and one
 * position; each step starts at that position and moves it past what it consumed. Lists and
 * objects call back into the value step with their depth, which bounds the recursion. A failure at
 * one level returns an empty optional through all the levels above it, so a half-built tree never
 * reaches the caller.
 */
#include "core/json_reader.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "core/text.h"

namespace core {

Value Value::of_bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

Value Value::of_unsigned(std::uint64_t n) {
  Value v;
  v.kind = Kind::Unsigned;
  v.unsigned_number = n;
  return v;
}

// Zero and above become Unsigned, so an integer has one kind whichever constructor made it: 5
// gives Unsigned, -5 gives Signed.
Value Value::of_signed(std::int64_t n) {
  if (n >= 0) return of_unsigned(static_cast<std::uint64_t>(n));
  Value v;
  v.kind = Kind::Signed;
  v.signed_number = n;
  return v;
}

Value Value::of_real(double d) {
  Value v;
  v.kind = Kind::Real;
  v.real = d;
  return v;
}

Value Value::of_text(std::string t) {
  Value v;
  v.kind = Kind::Text;
  v.text = std::move(t);
  return v;
}

Value Value::list(std::vector<Value> items) {
  Value v;
  v.kind = Kind::List;
  v.items = std::move(items);
  return v;
}

Value Value::object(std::vector<Member> members) {
  Value v;
  v.kind = Kind::Object;
  v.members = std::move(members);
  return v;
}

// Integers beyond 2^53 may be rounded: 18446744073709551615 becomes 18446744073709551616. A value
// that is no number gives 0.
double Value::number() const {
  switch (kind) {
    case Kind::Unsigned:
      return static_cast<double>(unsigned_number);
    case Kind::Signed:
      return static_cast<double>(signed_number);
    case Kind::Real:
      return real;
    default:
      return 0;
  }
}

// The pointer leads into this value's own members, so it is good only while they are neither
// changed nor destroyed.
const Value* Value::find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (const auto& member : members) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

namespace {

// The outermost list or object is level 1, so 128 nested ones are read and the 129th is refused.
constexpr int kMaxDepth = 128;

class Reader {
 public:
  explicit Reader(std::string_view text) : _text(text) {}

  std::optional<Value> document() {
    skip_space();
    auto value = read_value(0);
    if (!value) return std::nullopt;
    skip_space();
    // Anything left after the value makes the text unreadable, as in "{}{}", where reading stops
    // at position 2 of 4.
    if (_pos != _text.size()) return std::nullopt;
    return value;
  }

 private:
  std::string_view _text;
  std::size_t _pos = 0;

  bool at_end() const { return _pos >= _text.size(); }
  // Does not check the range; at_end() must have been ruled out first.
  char peek() const { return _text[_pos]; }

  // These four are all the white space JSON has. A vertical tab stays in place and fails as the
  // start of a value.
  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++_pos;
    }
  }

  bool literal(std::string_view word) {
    // Near the end substr gives a shorter piece, which compares unequal, so "nul" fails without
    // reading past the text. The position moves only on a match.
    if (_text.substr(_pos, word.size()) != word) return false;
    _pos += word.size();
    return true;
  }

  // Only lists and objects add a level; the other values cost no depth. White space must already
  // be skipped.
  std::optional<Value> read_value(int depth) {
    if (at_end()) return std::nullopt;
    switch (peek()) {
      case '{':
        return read_object(depth + 1);
      case '[':
        return read_list(depth + 1);
      case '"': {
        auto s = read_string();
        if (!s) return std::nullopt;
        return Value::of_text(std::move(*s));
      }
      case 't':
        if (literal("true")) return Value::of_bool(true);
        return std::nullopt;
      case 'f':
        if (literal("false")) return Value::of_bool(false);
        return std::nullopt;
      case 'n':
        if (literal("null")) return Value::null();
        return std::nullopt;
      default:
        // All other first bytes land here, and those that cannot start a number, such as '+', are
        // refused there.
        return read_number();
    }
  }

  std::optional<Value> read_list(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    ++_pos;  // '['
    std::vector<Value> items;
    skip_space();
    // The empty list is settled before the loop, because the loop demands a value after each
    // comma. That is how "[1,]" fails.
    if (!at_end() && peek() == ']') {
      ++_pos;
      return Value::list(std::move(items));
    }
    for (;;) {
      skip_space();
      auto item = read_value(depth);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
      skip_space();
      if (at_end()) return std::nullopt;
      if (peek() == ',') {
        ++_pos;
        continue;
      }
      if (peek() != ']') return std::nullopt;
      ++_pos;
      return Value::list(std::move(items));
    }
  }

  std::optional<Value> read_object(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    ++_pos;  // '{'
    std::vector<Member> members;
    // Maps each key to its place in members, so a repeated key is found without a scan.
    std::unordered_map<std::string, std::size_t> index;
    skip_space();
    if (!at_end() && peek() == '}') {
      ++_pos;
      return Value::object(std::move(members));
    }
    for (;;) {
      skip_space();
      if (at_end() || peek() != '"') return std::nullopt;
      auto key = read_string();
      if (!key) return std::nullopt;
      skip_space();
      if (at_end() || peek() != ':') return std::nullopt;
      ++_pos;
      skip_space();
      auto value = read_value(depth);
      if (!value) return std::nullopt;
      // The key is copied here because it is moved into members just below. In {"a":1,"b":2,"a":3}
      // the third key finds slot 0, so the result is a=3, b=2.
      const auto [slot, fresh] = index.emplace(*key, members.size());
      if (fresh) {
        members.push_back({std::move(*key), std::move(*value)});
      } else {
        members[slot->second].value = std::move(*value);
      }
      skip_space();
      if (at_end()) return std::nullopt;
      if (peek() == ',') {
        ++_pos;
        continue;
      }
      if (peek() != '}') return std::nullopt;
      ++_pos;
      return Value::object(std::move(members));
    }
  }

  std::optional<char32_t> read_hex4() {
    // The position never passes the end, so this subtraction cannot wrap.
    if (_text.size() - _pos < 4) return std::nullopt;
    char32_t cp = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = _text[_pos++];
      cp <<= 4;
      if (c >= '0' && c <= '9') {
        cp |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        cp |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        cp |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return cp;
  }

  // A \u escape; a surrogate must come as a high and low pair, since a lone one has no UTF-8 form.
  bool read_unicode_escape(std::string& out) {
    const auto first = read_hex4();
    if (!first) return false;
    char32_t cp = *first;
    // A low surrogate may not come first.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (!literal("\\u")) return false;
      const auto second = read_hex4();
      if (!second || *second < 0xDC00 || *second > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
    }
    text::append_utf8(out, cp);
    return true;
  }

  bool read_escape(std::string& out) {
    if (at_end()) return false;
    const char c = _text[_pos++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out.push_back(c);
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        return read_unicode_escape(out);
      default:
        return false;
    }
  }

  std::optional<std::string> read_string() {
    ++_pos;  // opening quotation mark
    std::string out;
    std::size_t run = _pos;  // start of the bytes copied unchanged
    for (;;) {
      if (at_end()) return std::nullopt;
      // Where char is signed, bytes from 0x80 up would be negative and fail the control character
      // test below.
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"' || c == '\\') {
        out.append(_text.substr(run, _pos - run));
        ++_pos;
        if (c == '"') break;
        if (!read_escape(out)) return std::nullopt;
        // The decoded escape is already in the output, so the next run of plain bytes starts after
        // it.
        run = _pos;
      } else if (c < 0x20) {
        return std::nullopt;
      } else {
        ++_pos;
      }
    }
    // Plain bytes were copied unchecked, so the finished string is checked as a whole.
    if (!text::valid_utf8(out)) return std::nullopt;
    return out;
  }

  // Returns how many digits were passed; 0 lets the caller refuse "1." and "1e".
  std::size_t digits() {
    const std::size_t start = _pos;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++_pos;
    return _pos - start;
  }

  std::optional<Value> read_number() {
    const std::size_t start = _pos;
    const bool negative = !at_end() && peek() == '-';
    if (negative) ++_pos;
    if (at_end()) return std::nullopt;
    // A leading zero stands alone: in "01" the number ends after the 0, and the 1 left over fails
    // in the caller.
    if (peek() == '0') {
      ++_pos;
    } else if (digits() == 0) {
      return std::nullopt;
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      ++_pos;
      integral = false;
      if (digits() == 0) return std::nullopt;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++_pos;
      integral = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++_pos;
      if (digits() == 0) return std::nullopt;
    }
    const auto token = _text.substr(start, _pos - start);
    // "-0" goes on to the real branch, since an integer cannot keep its sign. An integer that does
    // not fit in 64 bits also falls through to it.
    if (integral && token != "-0") {
      if (negative) {
        if (auto n = text::parse_i64(token)) return Value::of_signed(*n);
      } else if (auto n = text::parse_u64(token)) {
        return Value::of_unsigned(*n);
      }
    }
    // strtod needs a terminating NUL, which a view into the text does not have.
    const std::string copy(token);
    const double value = std::strtod(copy.c_str(), nullptr);
    // Overflow such as 1e400 is refused, while 1e-400 underflows to 0 and is accepted.
    if (std::isinf(value)) return std::nullopt;
    return Value::of_real(value);
  }
};

}  // namespace

std::optional<Value> read_json(std::string_view text) { return Reader(text).document(); }

}  // namespace core
