#include "shell/event_line.h"

#include <array>
#include <charconv>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::shell {

namespace {

// What each byte becomes inside a JSON string: 0 kept as it is, 1 a short escape, 2 a
// \u escape. Bytes from 0x80 on are kept: the text was checked to be valid UTF-8 first.
constexpr std::array<std::uint8_t, 256> kEscapeKind = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int c = 0; c < 0x20; ++c) kinds[c] = 2;
  for (unsigned char c : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) kinds[c] = 1;
  return kinds;
}();

char short_escape(unsigned char c) {
  switch (c) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return static_cast<char>(c);  // '"' and '\\' are escaped as themselves
  }
}

bool plain_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;
  for (std::size_t at = 0; at < size; ++at) {
    const auto c = static_cast<unsigned char>(data[at]);
    const std::uint8_t kind = kEscapeKind[c];
    if (kind == 0) continue;
    out.append(data + run, at - run);
    run = at + 1;
    if (kind == 1) {
      const char escaped[2] = {'\\', short_escape(c)};
      out.append(escaped, 2);
    } else {
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
      out.append(escaped, 6);
    }
  }
  out.append(data + run, size - run);
}

template <class Number>
void append_number(std::string& out, Number number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (!plain_ascii(text) && !is_valid_utf8(text)) {
    // Malformed text is rare; the library's own replacement keeps its exact bytes.
    out += dump_compact(Json(std::string(text)));
    return;
  }
  out.push_back('"');
  append_escaped(out, text);
  out.push_back('"');
}

void append_compact_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        append_compact_json(out, member);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_compact_json(out, element);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      append_number(out, value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      append_number(out, value.get<std::uint64_t>());
      return;
    default:
      // Numbers (the library's own shortest round-trip form) and binary values.
      out += dump_compact(value);
      return;
  }
}

}  // namespace vantor::shell
