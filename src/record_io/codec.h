#pragma once

// Reading and writing records by their key tables.
//
// A record type declares its hooks with VANTOR_DECLARE_RECORD_IO in its header and, in
// its .cpp, describes its keys once, with the name its errors give it:
//
//   VANTOR_RECORD(SpaceRecord, "SpaceRecord",
//       required("id", &R::id), optional("note", &R::note).skip_if_absent(),
//       defaulted("pinned", &R::pinned));
//   VANTOR_DEFINE_RECORD_IO(SpaceRecord)
//
// From that one table come the text reader (straight from the document text, with
// positions), the value reader (from a parsed Json), the file-form writer (keys in table
// order) and the value-form writer (keys sorted). A record's defaults are the default
// member initialisers of its struct. VANTOR_RECORD_ALL_DEFAULTED instead makes every
// missing key take the default record's value, required ones included.
//
// The rules are those of the stored documents: keys match exactly; a known key given
// twice fails ("duplicate field `k`"); unknown keys are skipped; a missing required key
// fails ("missing field `k`"); a record may come as an object or as an array of its
// values in table order; values of the wrong kind fail with "invalid type: …".
//
// Include this header only in .cpp files: it pulls in the whole JSON library.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/compact_optional.h"
#include "base/json_cursor.h"
#include "base/shared_text.h"
#include "base/result.h"
#include "record_io/record_io.h"

namespace vantor::record_io {

// ---- Error wording shared by every reader --------------------------------------

// How a float is shown inside error texts: plain decimal digits, never an exponent,
// with ".0" when the shortest form has no decimal point ("1.0", "1000.0", "-0.0").
std::string float_display(double value);

// The description of a value met where something else was expected: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string describe(const Json& value);

// "invalid type: {found}, expected {expected}".
std::string invalid_type(const Json& found, std::string_view expected);

// At a value of the wrong kind in the text: reads it (to describe it) and fails with
// `invalid_type`. Containers are not read; a broken value fails with its syntax error.
bool fail_invalid_type(JsonCursor& cursor, std::string_view expected);

// Skips white space; fails with "EOF while parsing a value" at the end of the text.
bool expect_value_start(JsonCursor& cursor);

// Rejects a whole-number value that does not fit `word` ("i64", "u64", …).
bool check_integer(const Json& number, std::string_view word, std::int64_t min,
                   std::uint64_t max, std::string& error);

// ---- Text output ---------------------------------------------------------------

// Where the writers put JSON text straight from the values: byte for byte what the
// library's dump of the file form gives (`dump_compact` / `dump_pretty` of
// `to_ordered(...)`), without building the value tree first.
struct TextOut {
  std::string& text;
  int indent_step = -1;  // below zero: compact
  int depth = 0;         // containers open around the next value
  bool sorted = false;   // every object's keys sorted, as in the value form

  bool pretty() const { return indent_step >= 0; }
  void new_line() {
    text.push_back('\n');
    text.append(static_cast<std::size_t>(depth * indent_step), ' ');
  }
  // Before an element or member: the comma after the previous one and, pretty, the line.
  void item(bool first) {
    if (!first) text.push_back(',');
    if (pretty()) new_line();
  }
  void open(char bracket) {
    text.push_back(bracket);
    ++depth;
  }
  void close(char bracket, bool empty) {
    --depth;
    if (!empty && pretty()) new_line();
    text.push_back(bracket);
  }
};

// A quoted string, escaped as the library escapes it (invalid UTF-8 replaced by U+FFFD).
void write_text_string(TextOut& out, std::string_view value);
// A member's key and the separator after it.
void write_text_key(TextOut& out, std::string_view key);
// Numbers and free values as the library prints them at the current depth.
void write_text_integer(TextOut& out, std::int64_t value);
void write_text_unsigned(TextOut& out, std::uint64_t value);
void write_text_double(TextOut& out, double value);
void write_text_value(TextOut& out, const Json& value);
void write_text_value(TextOut& out, const OrderedJson& value);

// A record's text writer, registered by VANTOR_DEFINE_RECORD_IO in the record's own
// file (its key table is only known there). Unset, the record goes through its tree.
template <class R>
struct TextHook {
  static inline void (*write)(const R& record, TextOut& out) = nullptr;
};

// ---- Codecs: how each kind of value is read and written ------------------------

template <class T>
struct Codec;

// A value's text: by its codec's text writer, or through its tree for a codec written
// elsewhere without one.
template <class T>
void write_member_text(TextOut& out, const T& value) {
  if constexpr (requires { Codec<T>::write_text(out, value); }) {
    Codec<T>::write_text(out, value);
  } else if (out.sorted) {
    write_text_value(out, Codec<T>::to_value(value));
  } else {
    write_text_value(out, Codec<T>::to_ordered(value));
  }
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T, class Common>
struct IsOptional<CompactOptional<T, Common>> : std::true_type {};

// Enumerations written as strings: specialise with the type's name and its values.
//   template <> struct EnumNames<Status> {
//     static constexpr std::string_view name = "Status";
//     static constexpr std::array values{std::pair{Status::open, std::string_view("open")}, …};
//   };
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::values; };

// The text of an enumeration value (empty for a value not in the table).
template <NamedEnum E>
std::string_view enum_text(E value) {
  for (const auto& [candidate, text] : EnumNames<E>::values) {
    if (candidate == value) return text;
  }
  return {};
}

// The value of an enumeration text, if it is one.
template <NamedEnum E>
std::optional<E> enum_from_text(std::string_view text) {
  for (const auto& [candidate, name] : EnumNames<E>::values) {
    if (name == text) return candidate;
  }
  return std::nullopt;
}

// "unknown variant `x`, expected one of `a`, `b`" (or "expected `a` or `b`").
std::string unknown_variant(std::string_view found, const std::vector<std::string_view>& names);

template <class R>
concept Record = requires(JsonCursor& cursor, R& out, Json&& value, std::string& error,
                          const R& record) {
  { read_record_text(cursor, out) } -> std::same_as<bool>;
  { read_record_value(std::move(value), out, error) } -> std::same_as<bool>;
  { write_record_ordered(record) } -> std::same_as<OrderedJson>;
  { write_record_value(record) } -> std::same_as<Json>;
};

template <>
struct Codec<std::string> {
  static bool read_text(JsonCursor& cursor, std::string& out) {
    if (!expect_value_start(cursor)) return false;
    if (cursor.peek() != '"') return fail_invalid_type(cursor, "a string");
    out.clear();
    return cursor.parse_string(out);
  }
  static bool read_value(Json&& value, std::string& out, std::string& error) {
    if (!value.is_string()) {
      error = invalid_type(value, "a string");
      return false;
    }
    out = std::move(value.get_ref<std::string&>());
    return true;
  }
  static OrderedJson to_ordered(const std::string& value) { return value; }
  static Json to_value(const std::string& value) { return value; }
  static void write_text(TextOut& out, const std::string& value) { write_text_string(out, value); }
};

// Read into a buffer of its own, written as the text it holds.
template <>
struct Codec<SharedText> {
  static bool read_text(JsonCursor& cursor, SharedText& out) {
    std::string text;
    if (!Codec<std::string>::read_text(cursor, text)) return false;
    out = std::move(text);
    return true;
  }
  static bool read_value(Json&& value, SharedText& out, std::string& error) {
    std::string text;
    if (!Codec<std::string>::read_value(std::move(value), text, error)) return false;
    out = std::move(text);
    return true;
  }
  static OrderedJson to_ordered(const SharedText& value) { return value.str(); }
  static Json to_value(const SharedText& value) { return value.str(); }
  static void write_text(TextOut& out, const SharedText& value) { write_text_string(out, value.str()); }
};

template <>
struct Codec<bool> {
  static bool read_text(JsonCursor& cursor, bool& out) {
    if (!expect_value_start(cursor)) return false;
    if (cursor.peek() != 't' && cursor.peek() != 'f') return fail_invalid_type(cursor, "a boolean");
    Json value;
    if (!cursor.parse_value(value)) return false;
    out = value.get<bool>();
    return true;
  }
  static bool read_value(Json&& value, bool& out, std::string& error) {
    if (!value.is_boolean()) {
      error = invalid_type(value, "a boolean");
      return false;
    }
    out = value.get<bool>();
    return true;
  }
  static OrderedJson to_ordered(bool value) { return value; }
  static Json to_value(bool value) { return value; }
  static void write_text(TextOut& out, bool value) { out.text += value ? "true" : "false"; }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> {
  static constexpr std::string_view word() {
    if constexpr (std::is_signed_v<I>) {
      if constexpr (sizeof(I) == 8) return "i64";
      if constexpr (sizeof(I) == 4) return "i32";
      if constexpr (sizeof(I) == 2) return "i16";
      return "i8";
    } else {
      if constexpr (sizeof(I) == 8) return "u64";
      if constexpr (sizeof(I) == 4) return "u32";
      if constexpr (sizeof(I) == 2) return "u16";
      return "u8";
    }
  }
  static bool check(const Json& number, I& out, std::string& error) {
    if (!check_integer(number, word(), static_cast<std::int64_t>(std::numeric_limits<I>::min()),
                       static_cast<std::uint64_t>(std::numeric_limits<I>::max()), error)) {
      return false;
    }
    out = number.is_number_unsigned() ? static_cast<I>(number.get<std::uint64_t>())
                                      : static_cast<I>(number.get<std::int64_t>());
    return true;
  }
  static bool read_text(JsonCursor& cursor, I& out) {
    if (!expect_value_start(cursor)) return false;
    char c = cursor.peek();
    if (c != '-' && (c < '0' || c > '9')) return fail_invalid_type(cursor, word());
    Json number;
    if (!cursor.parse_number(number)) return false;
    std::string error;
    if (!check(number, out, error)) return cursor.fail_here(std::move(error));
    return true;
  }
  static bool read_value(Json&& value, I& out, std::string& error) {
    if (!value.is_number()) {
      error = invalid_type(value, word());
      return false;
    }
    return check(value, out, error);
  }
  static OrderedJson to_ordered(I value) { return value; }
  static Json to_value(I value) { return value; }
  static void write_text(TextOut& out, I value) {
    if constexpr (std::is_signed_v<I>) {
      write_text_integer(out, static_cast<std::int64_t>(value));
    } else {
      write_text_unsigned(out, static_cast<std::uint64_t>(value));
    }
  }
};

template <>
struct Codec<double> {
  static bool read_text(JsonCursor& cursor, double& out) {
    if (!expect_value_start(cursor)) return false;
    char c = cursor.peek();
    if (c != '-' && (c < '0' || c > '9')) return fail_invalid_type(cursor, "f64");
    Json number;
    if (!cursor.parse_number(number)) return false;
    out = number.get<double>();
    return true;
  }
  static bool read_value(Json&& value, double& out, std::string& error) {
    if (!value.is_number()) {
      error = invalid_type(value, "f64");
      return false;
    }
    out = value.get<double>();
    return true;
  }
  static OrderedJson to_ordered(double value) { return value; }
  static Json to_value(double value) { return value; }
  static void write_text(TextOut& out, double value) { write_text_double(out, value); }
};

// Any JSON value, held as parsed (objects with sorted keys, the last of a repeated key).
template <>
struct Codec<Json> {
  static bool read_text(JsonCursor& cursor, Json& out) { return cursor.parse_value(out); }
  static bool read_value(Json&& value, Json& out, std::string&) {
    out = std::move(value);
    return true;
  }
  static OrderedJson to_ordered(const Json& value) { return OrderedJson(value); }
  static Json to_value(const Json& value) { return value; }
  static void write_text(TextOut& out, const Json& value) { write_text_value(out, value); }
};

// Null is absent; anything else is read as T.
template <class T>
struct Codec<std::optional<T>> {
  static bool read_text(JsonCursor& cursor, std::optional<T>& out) {
    if (!expect_value_start(cursor)) return false;
    if (cursor.peek() == 'n') {
      Json null_value;
      if (!cursor.parse_value(null_value)) return false;
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<T>::read_text(cursor, *out);
  }
  static bool read_value(Json&& value, std::optional<T>& out, std::string& error) {
    if (value.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<T>::read_value(std::move(value), *out, error);
  }
  static OrderedJson to_ordered(const std::optional<T>& value) {
    return value ? Codec<T>::to_ordered(*value) : OrderedJson(nullptr);
  }
  static Json to_value(const std::optional<T>& value) {
    return value ? Codec<T>::to_value(*value) : Json(nullptr);
  }
  static void write_text(TextOut& out, const std::optional<T>& value) {
    if (value) {
      write_member_text(out, *value);
    } else {
      out.text += "null";
    }
  }
};

// Read and written as the `std::optional<T>` it stands for.
template <class T, class Common>
struct Codec<CompactOptional<T, Common>> {
  static bool read_text(JsonCursor& cursor, CompactOptional<T, Common>& out) {
    std::optional<T> value;
    if (!Codec<std::optional<T>>::read_text(cursor, value)) return false;
    out = std::move(value);
    return true;
  }
  static bool read_value(Json&& json, CompactOptional<T, Common>& out, std::string& error) {
    std::optional<T> value;
    if (!Codec<std::optional<T>>::read_value(std::move(json), value, error)) return false;
    out = std::move(value);
    return true;
  }
  static OrderedJson to_ordered(const CompactOptional<T, Common>& value) {
    return value ? Codec<T>::to_ordered(*value) : OrderedJson(nullptr);
  }
  static Json to_value(const CompactOptional<T, Common>& value) {
    return value ? Codec<T>::to_value(*value) : Json(nullptr);
  }
  static void write_text(TextOut& out, const CompactOptional<T, Common>& value) {
    if (value) {
      write_member_text(out, *value);
    } else {
      out.text += "null";
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read_text(JsonCursor& cursor, std::vector<T>& out) {
    if (!expect_value_start(cursor)) return false;
    if (cursor.peek() != '[') return fail_invalid_type(cursor, "a sequence");
    if (!cursor.enter()) return false;
    out.clear();
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing a list");
    if (cursor.peek() != ']') {
      while (true) {
        if (!Codec<T>::read_text(cursor, out.emplace_back())) return false;
        cursor.skip_whitespace();
        if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing a list");
        if (cursor.peek() == ']') break;
        if (cursor.peek() != ',') return cursor.fail_at_peek("expected `,` or `]`");
        cursor.advance();
        cursor.skip_whitespace();
        if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing a value");
        if (cursor.peek() == ']') return cursor.fail_at_peek("trailing comma");
      }
    }
    cursor.advance();
    cursor.leave();
    return true;
  }
  static bool read_value(Json&& value, std::vector<T>& out, std::string& error) {
    if (!value.is_array()) {
      error = invalid_type(value, "a sequence");
      return false;
    }
    out.clear();
    out.reserve(value.size());
    for (Json& element : value) {
      if (!Codec<T>::read_value(std::move(element), out.emplace_back(), error)) return false;
    }
    return true;
  }
  static OrderedJson to_ordered(const std::vector<T>& values) {
    OrderedJson out = OrderedJson::array();
    for (const T& value : values) out.push_back(Codec<T>::to_ordered(value));
    return out;
  }
  static Json to_value(const std::vector<T>& values) {
    Json out = Json::array();
    for (const T& value : values) out.push_back(Codec<T>::to_value(value));
    return out;
  }
  static void write_text(TextOut& out, const std::vector<T>& values) {
    out.open('[');
    bool first = true;
    for (const T& value : values) {
      out.item(first);
      first = false;
      write_member_text(out, value);
    }
    out.close(']', values.empty());
  }
};

// An object of text keys; a key given twice keeps its last value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static bool read_text(JsonCursor& cursor, std::map<std::string, T>& out) {
    if (!expect_value_start(cursor)) return false;
    if (cursor.peek() != '{') return fail_invalid_type(cursor, "a map");
    if (!cursor.enter()) return false;
    out.clear();
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing an object");
    if (cursor.peek() != '}') {
      while (true) {
        if (cursor.peek() != '"') return cursor.fail_at_peek("key must be a string");
        std::string key;
        if (!cursor.parse_string(key)) return false;
        cursor.skip_whitespace();
        if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing an object");
        if (cursor.peek() != ':') return cursor.fail_at_peek("expected `:`");
        cursor.advance();
        T value{};
        if (!Codec<T>::read_text(cursor, value)) return false;
        out.insert_or_assign(std::move(key), std::move(value));
        cursor.skip_whitespace();
        if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing an object");
        if (cursor.peek() == '}') break;
        if (cursor.peek() != ',') return cursor.fail_at_peek("expected `,` or `}`");
        cursor.advance();
        cursor.skip_whitespace();
        if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing a value");
        if (cursor.peek() == '}') return cursor.fail_at_peek("trailing comma");
      }
    }
    cursor.advance();
    cursor.leave();
    return true;
  }
  static bool read_value(Json&& value, std::map<std::string, T>& out, std::string& error) {
    if (!value.is_object()) {
      error = invalid_type(value, "a map");
      return false;
    }
    out.clear();
    for (auto entry = value.begin(); entry != value.end(); ++entry) {
      T element{};
      if (!Codec<T>::read_value(std::move(entry.value()), element, error)) return false;
      out.emplace(entry.key(), std::move(element));
    }
    return true;
  }
  static OrderedJson to_ordered(const std::map<std::string, T>& values) {
    OrderedJson out = OrderedJson::object();
    for (const auto& [key, value] : values) out[key] = Codec<T>::to_ordered(value);
    return out;
  }
  static Json to_value(const std::map<std::string, T>& values) {
    Json out = Json::object();
    for (const auto& [key, value] : values) out[key] = Codec<T>::to_value(value);
    return out;
  }
  static void write_text(TextOut& out, const std::map<std::string, T>& values) {
    out.open('{');
    bool first = true;
    for (const auto& [key, value] : values) {
      out.item(first);
      first = false;
      write_text_key(out, key);
      write_member_text(out, value);
    }
    out.close('}', values.empty());
  }
};

// A name as text, or as an object holding the name as its one key with null as its
// value ({"ready": null}); always written as the text.
template <NamedEnum E>
struct Codec<E> {
  static std::vector<std::string_view> names() {
    std::vector<std::string_view> all;
    for (const auto& entry : EnumNames<E>::values) all.push_back(entry.second);
    return all;
  }

  static bool read_text(JsonCursor& cursor, E& out) {
    if (!expect_value_start(cursor)) return false;
    if (cursor.peek() == '"') return read_name_text(cursor, out);
    if (cursor.peek() != '{') return cursor.fail_at_peek("expected value");
    if (!cursor.enter()) return false;
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing a value");
    if (cursor.peek() != '"') return fail_invalid_type(cursor, "variant identifier");
    if (!read_name_text(cursor, out)) return false;
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing an object");
    if (cursor.peek() != ':') return cursor.fail_at_peek("expected `:`");
    cursor.advance();
    if (!expect_value_start(cursor)) return false;
    if (cursor.peek() != 'n') return fail_invalid_type(cursor, "unit");
    Json null_value;
    if (!cursor.parse_value(null_value)) return false;
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing an object");
    if (cursor.peek() != '}') return cursor.fail_here("expected value");
    cursor.advance();
    cursor.leave();
    return true;
  }

  static bool read_value(Json&& value, E& out, std::string& error) {
    if (value.is_string()) return lookup(value.get_ref<const std::string&>(), out, error);
    if (!value.is_object()) {
      error = invalid_type(value, "string or map");
      return false;
    }
    if (value.size() != 1) {
      error = fmt::format("invalid value: {}, expected map with a single key", describe(value));
      return false;
    }
    auto entry = value.begin();
    if (!lookup(entry.key(), out, error)) return false;
    if (!entry.value().is_null()) {
      error = invalid_type(entry.value(), "unit");
      return false;
    }
    return true;
  }

  static OrderedJson to_ordered(E value) { return std::string(enum_text(value)); }
  static Json to_value(E value) { return std::string(enum_text(value)); }
  static void write_text(TextOut& out, E value) { write_text_string(out, enum_text(value)); }

 private:
  static bool read_name_text(JsonCursor& cursor, E& out) {
    std::string text;
    if (!cursor.parse_string(text)) return false;
    auto found = enum_from_text<E>(text);
    if (!found) return cursor.fail_here(unknown_variant(text, names()));
    out = *found;
    return true;
  }

  static bool lookup(const std::string& text, E& out, std::string& error) {
    auto found = enum_from_text<E>(text);
    if (!found) {
      error = unknown_variant(text, names());
      return false;
    }
    out = *found;
    return true;
  }
};

template <Record R>
struct Codec<R> {
  static bool read_text(JsonCursor& cursor, R& out) { return read_record_text(cursor, out); }
  static bool read_value(Json&& value, R& out, std::string& error) {
    return read_record_value(std::move(value), out, error);
  }
  static OrderedJson to_ordered(const R& record) { return write_record_ordered(record); }
  static Json to_value(const R& record) { return write_record_value(record); }
  static void write_text(TextOut& out, const R& record) {
    if (auto write = TextHook<R>::write) {
      write(record, out);
    } else if (out.sorted) {
      write_text_value(out, write_record_value(record));
    } else {
      write_text_value(out, write_record_ordered(record));
    }
  }
};

// ---- Key tables ------------------------------------------------------------------

enum class Missing { required, absent, defaulted };
enum class WriteRule { always, skip_if_absent, skip_if_empty };

template <class R, class M>
struct Field {
  using Member = M;
  std::string_view key;
  M R::*member;
  Missing missing;
  WriteRule write = WriteRule::always;
  std::string_view alias{};

  // An absent optional value is left out of the written forms instead of written as null.
  constexpr Field skip_if_absent() const {
    Field copy = *this;
    copy.write = WriteRule::skip_if_absent;
    return copy;
  }
  // An empty text, list or map (or an absent value) is left out of the written forms.
  constexpr Field skip_if_empty() const {
    Field copy = *this;
    copy.write = WriteRule::skip_if_empty;
    return copy;
  }
  // A second key the readers accept for this field (the writers use the first).
  constexpr Field also_accepts(std::string_view second_key) const {
    Field copy = *this;
    copy.alias = second_key;
    return copy;
  }
};

// A key that must be present.
template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Missing::required};
}
// A key whose absence (or null) leaves an optional field empty; written as null when
// empty unless `.skip_if_absent()`.
template <class R, class M>
constexpr Field<R, M> optional(std::string_view key, M R::*member) {
  static_assert(IsOptional<M>::value, "an optional key needs a std::optional member");
  return {key, member, Missing::absent};
}
// A key whose absence leaves the member's default value.
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
  return {key, member, Missing::defaulted};
}

template <class R>
struct Schema;

// A key table from its fields, where a tuple of fields several records share stands for
// those fields in its place.
template <class F>
constexpr auto as_fields(const F& field) {
  return std::make_tuple(field);
}
template <class... F>
constexpr auto as_fields(const std::tuple<F...>& fields) {
  return fields;
}
template <class... F>
constexpr auto field_list(const F&... fields) {
  return std::tuple_cat(as_fields(fields)...);
}

template <class R>
constexpr bool whole_default() {
  if constexpr (requires { Schema<R>::whole_default; }) {
    return Schema<R>::whole_default;
  } else {
    return false;
  }
}

namespace detail {

template <class R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::decay_t<decltype(Schema<R>::fields)>>;
}

template <class T>
bool is_empty_value(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;
  }
}

// One key of a record, with its reading and writing reduced to plain function
// pointers. The generic loops below run over a table of these, so each field's codec is
// instantiated once per record and the loops stay small; inlining every field into one
// function made record files slow to compile.
template <class R>
struct FieldOps {
  std::string_view key;
  std::string_view alias;
  Missing missing;
  bool (*read_text)(JsonCursor& cursor, R& out);
  bool (*read_value)(Json&& value, R& out, std::string& error);
  void (*write_ordered)(const R& record, OrderedJson& out);
  void (*write_value)(const R& record, Json& out);
  bool (*write_text)(const R& record, TextOut& out, bool first);  // false when left out
  void (*make_absent)(R& out);  // empties an optional member; nothing for other members
};

template <class R, std::size_t I>
constexpr const auto& field_at() {
  return std::get<I>(Schema<R>::fields);
}

template <class R, std::size_t I, class Out, class ToJson>
void write_field(const R& record, Out& out, ToJson&& to_json) {
  constexpr const auto& field = field_at<R, I>();
  const auto& value = record.*(field.member);
  if (field.write == WriteRule::skip_if_empty && is_empty_value(value)) return;
  if constexpr (IsOptional<std::decay_t<decltype(value)>>::value) {
    if (field.write == WriteRule::skip_if_absent && !value) return;
  }
  out[std::string(field.key)] = to_json(value);
}

template <class R, std::size_t I>
FieldOps<R> make_field_ops() {
  constexpr const auto& field = field_at<R, I>();
  using M = typename std::decay_t<decltype(field)>::Member;
  FieldOps<R> ops{field.key, field.alias, field.missing, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  ops.read_text = [](JsonCursor& cursor, R& out) {
    return Codec<M>::read_text(cursor, out.*(field_at<R, I>().member));
  };
  ops.read_value = [](Json&& value, R& out, std::string& error) {
    return Codec<M>::read_value(std::move(value), out.*(field_at<R, I>().member), error);
  };
  ops.write_ordered = [](const R& record, OrderedJson& out) {
    write_field<R, I>(record, out, [](const M& value) { return Codec<M>::to_ordered(value); });
  };
  ops.write_value = [](const R& record, Json& out) {
    write_field<R, I>(record, out, [](const M& value) { return Codec<M>::to_value(value); });
  };
  ops.write_text = [](const R& record, TextOut& out, bool first) {
    constexpr const auto& f = field_at<R, I>();
    const M& value = record.*(f.member);
    if (f.write == WriteRule::skip_if_empty && is_empty_value(value)) return false;
    if constexpr (IsOptional<M>::value) {
      if (f.write == WriteRule::skip_if_absent && !value) return false;
    }
    out.item(first);
    write_text_key(out, f.key);
    write_member_text(out, value);
    return true;
  };
  ops.make_absent = [](R& out) {
    if constexpr (IsOptional<M>::value) (out.*(field_at<R, I>().member)).reset();
  };
  return ops;
}

template <class R>
const std::array<FieldOps<R>, field_count<R>()>& field_table() {
  static const auto table = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldOps<R>, sizeof...(I)>{make_field_ops<R, I>()...};
  }(std::make_index_sequence<field_count<R>()>{});
  return table;
}

// The table's fields in the order of their keys (as the value form's object holds them).
template <class R>
const std::array<const FieldOps<R>*, field_count<R>()>& sorted_field_table() {
  static const auto sorted = [] {
    std::array<const FieldOps<R>*, field_count<R>()> fields{};
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = &field_table<R>()[i];
    std::stable_sort(fields.begin(), fields.end(),
                     [](const FieldOps<R>* a, const FieldOps<R>* b) { return a->key < b->key; });
    return fields;
  }();
  return sorted;
}

template <class R>
int find_field(std::string_view key) {
  const auto& table = field_table<R>();
  for (std::size_t index = 0; index < table.size(); ++index) {
    if (table[index].key == key || (!table[index].alias.empty() && table[index].alias == key)) {
      return static_cast<int>(index);
    }
  }
  return -1;
}

template <class R>
bool field_has_default(std::size_t index) {
  return whole_default<R>() || field_table<R>()[index].missing == Missing::defaulted;
}

// After an object: the first missing required key, in table order, or empty. Missing
// optional keys are made absent; defaulted ones keep the default record's value.
template <class R, std::size_t N>
std::string_view settle_missing(R& out, const std::array<bool, N>& seen) {
  if (whole_default<R>()) return {};
  const auto& table = field_table<R>();
  for (std::size_t index = 0; index < N; ++index) {
    if (seen[index]) continue;
    if (table[index].missing == Missing::required) return table[index].key;
    if (table[index].missing == Missing::absent) table[index].make_absent(out);
  }
  return {};
}

template <class R>
std::string array_length_error(std::size_t index) {
  return fmt::format("invalid length {}, expected struct {} with {} elements", index,
                     Schema<R>::name, field_count<R>());
}

}  // namespace detail

template <class R>
bool read_record_text_impl(JsonCursor& cursor, R& out) {
  constexpr std::size_t count = detail::field_count<R>();
  const auto& table = detail::field_table<R>();
  if (!expect_value_start(cursor)) return false;
  out = R{};
  const char first = cursor.peek();
  if (first == '{') {
    if (!cursor.enter()) return false;
    std::array<bool, count> seen{};
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing an object");
    if (cursor.peek() != '}') {
      std::string key;
      while (true) {
        if (cursor.peek() != '"') return cursor.fail_at_peek("key must be a string");
        key.clear();
        if (!cursor.parse_string(key)) return false;
        const int index = detail::find_field<R>(key);
        if (index >= 0 && seen[index]) {
          return cursor.fail_here(fmt::format("duplicate field `{}`", table[index].key));
        }
        cursor.skip_whitespace();
        if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing an object");
        if (cursor.peek() != ':') return cursor.fail_at_peek("expected `:`");
        cursor.advance();
        if (index < 0) {
          if (!cursor.skip_value()) return false;
        } else {
          seen[index] = true;
          if (!table[index].read_text(cursor, out)) return false;
        }
        cursor.skip_whitespace();
        if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing an object");
        if (cursor.peek() == '}') break;
        if (cursor.peek() != ',') return cursor.fail_at_peek("expected `,` or `}`");
        cursor.advance();
        cursor.skip_whitespace();
        if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing a value");
        if (cursor.peek() == '}') return cursor.fail_at_peek("trailing comma");
      }
    }
    cursor.advance();
    cursor.leave();
    if (auto missing = detail::settle_missing(out, seen); !missing.empty()) {
      return cursor.fail_here(fmt::format("missing field `{}`", missing));
    }
    return true;
  }
  if (first == '[') {
    if (!cursor.enter()) return false;
    bool ended = false;
    for (std::size_t index = 0; index < count; ++index) {
      if (!ended) {
        cursor.skip_whitespace();
        if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing a list");
        if (cursor.peek() == ']') {
          ended = true;
        } else if (index > 0) {
          if (cursor.peek() != ',') return cursor.fail_at_peek("expected `,` or `]`");
          cursor.advance();
          cursor.skip_whitespace();
          if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing a value");
          if (cursor.peek() == ']') return cursor.fail_at_peek("trailing comma");
        }
      }
      if (ended) {
        if (detail::field_has_default<R>(index)) continue;
        return cursor.fail_at_peek(detail::array_length_error<R>(index));
      }
      if (!table[index].read_text(cursor, out)) return false;
    }
    if (!ended) {
      cursor.skip_whitespace();
      if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing a list");
      if (cursor.peek() == ',') {
        cursor.advance();
        cursor.skip_whitespace();
        if (!cursor.at_end() && cursor.peek() == ']') return cursor.fail_at_peek("trailing comma");
        return cursor.fail_at_peek("trailing characters");
      }
      if (cursor.peek() != ']') return cursor.fail_at_peek("expected `,` or `]`");
    }
    cursor.advance();
    cursor.leave();
    return true;
  }
  return fail_invalid_type(cursor, fmt::format("struct {}", Schema<R>::name));
}

template <class R>
bool read_record_value_impl(Json&& value, R& out, std::string& error) {
  constexpr std::size_t count = detail::field_count<R>();
  const auto& table = detail::field_table<R>();
  out = R{};
  if (value.is_object()) {
    std::array<bool, count> seen{};
    for (auto entry = value.begin(); entry != value.end(); ++entry) {
      const int index = detail::find_field<R>(entry.key());
      if (index < 0) continue;
      if (seen[index]) {
        error = fmt::format("duplicate field `{}`", table[index].key);
        return false;
      }
      seen[index] = true;
      if (!table[index].read_value(std::move(entry.value()), out, error)) return false;
    }
    if (auto missing = detail::settle_missing(out, seen); !missing.empty()) {
      error = fmt::format("missing field `{}`", missing);
      return false;
    }
    return true;
  }
  if (value.is_array()) {
    const std::size_t size = value.size();
    for (std::size_t index = 0; index < count; ++index) {
      if (index >= size) {
        if (detail::field_has_default<R>(index)) continue;
        error = detail::array_length_error<R>(index);
        return false;
      }
      if (!table[index].read_value(std::move(value[index]), out, error)) return false;
    }
    if (size > count) {
      error = fmt::format("invalid length {}, expected fewer elements in array", size);
      return false;
    }
    return true;
  }
  error = invalid_type(value, fmt::format("struct {}", Schema<R>::name));
  return false;
}

template <class R>
OrderedJson write_ordered_impl(const R& record) {
  OrderedJson out = OrderedJson::object();
  for (const auto& field : detail::field_table<R>()) field.write_ordered(record, out);
  return out;
}

template <class R>
Json write_value_impl(const R& record) {
  Json out = Json::object();
  for (const auto& field : detail::field_table<R>()) field.write_value(record, out);
  return out;
}

template <class R>
void write_text_impl(const R& record, TextOut& out) {
  out.open('{');
  bool first = true;
  if (out.sorted) {
    for (const auto* field : detail::sorted_field_table<R>()) {
      if (field->write_text(record, out, first)) first = false;
    }
  } else {
    for (const auto& field : detail::field_table<R>()) {
      if (field.write_text(record, out, first)) first = false;
    }
  }
  out.close('}', first);
}

// ---- Entry points ----------------------------------------------------------------

// Reads a whole JSON text as one T (white space around it allowed). Errors end with
// " at line L column C".
template <class T>
Result<T> from_text(std::string_view text, std::size_t max_depth = 128) {
  JsonCursor cursor(text, max_depth);
  T out{};
  if (!Codec<T>::read_text(cursor, out) || !cursor.expect_end()) return fail(cursor.error().text());
  return out;
}

// Reads a T from a parsed value, which it takes over. Errors carry no position.
template <class T>
Result<T> from_value(Json value) {
  T out{};
  std::string error;
  if (!Codec<T>::read_value(std::move(value), out, error)) return fail(std::move(error));
  return out;
}

// The file form: keys in table order.
template <class T>
OrderedJson to_ordered(const T& value) {
  return Codec<T>::to_ordered(value);
}

// The value form: keys sorted.
template <class T>
Json to_value(const T& value) {
  return Codec<T>::to_value(value);
}

// The file form as text, without the tree: the same bytes as `dump_compact` (indent
// below zero) or `dump_pretty` (indent 2) of `to_ordered(value)`, appended to `text`.
template <class T>
void append_text(std::string& text, const T& value, int indent = -1) {
  TextOut out{text, indent};
  write_member_text(out, value);
}
template <class T>
std::string to_text(const T& value, int indent = -1) {
  std::string text;
  append_text(text, value, indent);
  return text;
}

// The value form as compact text, without the tree: the same bytes as
// `dump_compact(to_value(value))`.
template <class T>
std::string to_value_text(const T& value) {
  std::string text;
  TextOut out{text, -1, 0, true};
  write_member_text(out, value);
  return text;
}

}  // namespace vantor::record_io

// Defines the hooks declared by VANTOR_DECLARE_RECORD_IO from `record_io::Schema<Type>`.
// Use it in the type's namespace, after the Schema.
#define VANTOR_DEFINE_RECORD_IO(Type)                                                     \
  bool read_record_text(::vantor::JsonCursor& cursor, Type& out) {                        \
    return ::vantor::record_io::read_record_text_impl(cursor, out);                       \
  }                                                                                       \
  bool read_record_value(::vantor::Json&& value, Type& out, std::string& error) {         \
    return ::vantor::record_io::read_record_value_impl(std::move(value), out, error);     \
  }                                                                                       \
  ::vantor::OrderedJson write_record_ordered(const Type& record) {                        \
    return ::vantor::record_io::write_ordered_impl(record);                               \
  }                                                                                       \
  ::vantor::Json write_record_value(const Type& record) {                                 \
    return ::vantor::record_io::write_value_impl(record);                                 \
  }                                                                                       \
  [[maybe_unused]] static const bool vantor_text_hook_##Type = [] {                       \
    ::vantor::record_io::TextHook<Type>::write = &::vantor::record_io::write_text_impl<Type>; \
    return true;                                                                          \
  }();

// The key table of `Type`: `record_io::Schema<Type>` with `name` (the record's name in
// error texts) and `fields` (the keys, in table order, as for `field_list`; `R` names
// the record in them).
// Use it in `vantor` or a namespace inside it, before VANTOR_DEFINE_RECORD_IO.
#define VANTOR_RECORD(Type, Name, ...)                                   \
  template <>                                                            \
  struct vantor::record_io::Schema<Type> {                               \
    using R = Type;                                                      \
    static constexpr std::string_view name = Name;                       \
    static constexpr auto fields = ::vantor::record_io::field_list(__VA_ARGS__); \
  }

// As VANTOR_RECORD, for a record every missing key of which keeps its default value.
#define VANTOR_RECORD_ALL_DEFAULTED(Type, Name, ...)                     \
  template <>                                                            \
  struct vantor::record_io::Schema<Type> {                               \
    using R = Type;                                                      \
    static constexpr std::string_view name = Name;                       \
    static constexpr bool whole_default = true;                          \
    static constexpr auto fields = ::vantor::record_io::field_list(__VA_ARGS__); \
  }
