// The tool's JSON values and its strict reader. Strict on purpose: the canonical answer of
// "validate" must not depend on what a lenient reader happens to accept (a byte-order mark,
// comments, trailing commas, numbers past the floating-point range are all unreadable), and the
// integer rule of the studio document needs to know how a number was written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

struct Member;

struct Value {
  enum class Kind { Null, Bool, Unsigned, Signed, Real, Text, List, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_number = 0;  // Kind::Unsigned
  std::int64_t signed_number = 0;     // Kind::Signed (negative integers only, as read)
  double real = 0;                    // Kind::Real
  std::string text;
  std::vector<Value> items;     // Kind::List
  std::vector<Member> members;  // Kind::Object, in text order

  static Value null();
  static Value of_bool(bool b);
  static Value of_unsigned(std::uint64_t n);
  static Value of_signed(std::int64_t n);
  static Value of_real(double d);
  static Value of_text(std::string t);
  static Value list(std::vector<Value> items);
  static Value object(std::vector<Member> members);

  bool is_number() const {
    return kind == Kind::Unsigned || kind == Kind::Signed || kind == Kind::Real;
  }
  bool is_integer() const { return kind == Kind::Unsigned || kind == Kind::Signed; }
  // The number's value as a double (meaningful only when is_number()).
  double number() const;
  // The member's value, or nullptr when the object has no such key (or this is no object).
  const Value* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Value value;
};

inline Value Value::null() { return {}; }

// Reads one strict JSON text (RFC 8259; white space around it allowed). Object keys keep the order
// of the text; a repeated key keeps the place of its first occurrence and the value of its last.
// Integer tokens become Unsigned or Signed when they fit in 64 bits; every other number, and "-0",
// becomes Real. Nesting deeper than 128 levels is unreadable, so hostile input cannot exhaust the
// stack. nullopt: not readable.
std::optional<Value> read_json(std::string_view text);

}  // namespace core
