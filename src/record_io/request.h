#pragma once

// Reading a channel request's payload into its request record, once, at the top of the
// handler. A key the record does not know is passed over, as every caller (the page of
// an older or newer build, plugins, the browser extension, the agent) may send more than
// a channel takes; the keys passed over are told to the sink below, for the debug log. A
// value of the wrong kind is refused, with the field named by its path
// ("modelConfig.model", "attachments[1]") in the user's language. Null counts as absent
// for a field that may be absent.
//
// A request record lists its keys with VANTOR_RECORD like any record (see
// record_io/codec.h; `required`, `optional`, `defaulted`, `also_accepts`) and is read with
// `read_request<R>(payload)`. A field of type
//   std::string, bool, an integer, double, a named enumeration: reads through its codec;
//   std::optional<T>: null or a missing key is absent, anything else a T;
//   std::vector<T>: a list of T;
//   std::map<std::string, T>: an object whose every member is a T;
//   Json: any value;   JsonObject: any object (content the request carries on as it is);
//   a type with a Schema: an object of its own keys, by the same rules;
//   a type with a `read_request_value(const Json&, T&, std::string_view path,
//   std::string& error)` its namespace declares: that reader.
//
// Include this header only in .cpp files: it pulls in the whole JSON library.

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "record_io/codec.h"

namespace vantor::record_io {

// ---- The refusals, one wording for every channel ------------------------------

// "请求参数应为 JSON 对象".
std::string request_not_an_object();
// "请求参数 `path` 应为<kind>" (kind: 文本, 布尔值, 整数, 非负整数, 数字, 列表, 对象).
std::string request_wrong_type(std::string_view path, std::string_view kind);
// "请求参数缺少 `path`".
std::string request_missing_field(std::string_view path);
// "请求参数 `path` 重复" (one field given under two of its spellings).
std::string request_duplicate_field(std::string_view path);
// "请求参数 `path` 无效：<detail>" (a value of the right kind the field cannot take).
std::string request_invalid_value(std::string_view path, std::string_view detail);

// "invalid length N, expected fewer elements in array" (a request given as the array of
// its values in key order, with more values than it has keys).
std::string request_too_many_values(std::size_t size);

// "parent.key", or "key" at the top.
std::string request_field_path(std::string_view parent, std::string_view key);

// Where the keys one request passed over are told, once per request that passed over
// any (their paths, "bogus", "modelConfig.extra"); start-up puts them in the debug log.
// Unset, they go nowhere.
using PassedOverKeysSink = void (*)(const std::vector<std::string>& paths);
void set_passed_over_keys_sink(PassedOverKeysSink sink);

// Notes one key passed over by the request being read on this thread.
void note_passed_over_key(std::string path);

// While alive, the keys passed over on this thread are gathered; the outermost one hands
// them to the sink as it ends (a reader of a request may read another inside it).
class PassedOverKeysScope {
 public:
  PassedOverKeysScope();
  ~PassedOverKeysScope();
  PassedOverKeysScope(const PassedOverKeysScope&) = delete;
  PassedOverKeysScope& operator=(const PassedOverKeysScope&) = delete;
};

template <class T>
bool read_request_field(const Json& value, T& out, std::string_view path, std::string& error);

namespace request_detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class V>
struct IsTextMap<std::map<std::string, V>> : std::true_type {};

template <class T>
constexpr std::string_view kind_of() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "文本";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "布尔值";
  } else if constexpr (std::is_unsigned_v<T>) {
    return "非负整数";
  } else if constexpr (std::is_integral_v<T>) {
    return "整数";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "数字";
  } else {
    return "文本";  // named enumerations are written as their names
  }
}

template <class R, std::size_t... I>
bool read_record_fields(const Json& value, R& out, std::string_view path, std::string& error,
                        std::index_sequence<I...>) {
  constexpr const auto& fields = Schema<R>::fields;
  std::array<bool, sizeof...(I)> seen{};
  for (auto entry = value.begin(); entry != value.end(); ++entry) {
    const std::string& key = entry.key();
    int matched = -1;
    bool read = true;
    auto try_field = [&]<std::size_t Index>(std::integral_constant<std::size_t, Index>) {
      const auto& field = std::get<Index>(fields);
      if (matched >= 0 || (field.key != key && (field.alias.empty() || field.alias != key))) return;
      matched = static_cast<int>(Index);
      if (seen[Index]) return;
      // Null is no value: a field with a default keeps it, unless its type reads the
      // value itself (and so may tell null from a missing key).
      using Member = std::decay_t<decltype(out.*(field.member))>;
      constexpr bool own_reader = requires(const Json& given, Member& member, std::string_view at, std::string& why) {
        read_request_value(given, member, at, why);
      };
      if (!own_reader && entry.value().is_null() && field.missing == Missing::defaulted) return;
      read = read_request_field(entry.value(), out.*(field.member), request_field_path(path, key), error);
    };
    (try_field(std::integral_constant<std::size_t, I>{}), ...);
    if (matched < 0) {
      note_passed_over_key(request_field_path(path, key));
      continue;
    }
    if (seen[static_cast<std::size_t>(matched)]) {
      error = request_duplicate_field(request_field_path(path, key));
      return false;
    }
    if (!read) return false;
    seen[static_cast<std::size_t>(matched)] = true;
  }
  bool complete = true;
  auto settle = [&]<std::size_t Index>(std::integral_constant<std::size_t, Index>) {
    const auto& field = std::get<Index>(fields);
    if (!complete || seen[Index]) return;
    if (field.missing == Missing::required) {
      error = request_missing_field(request_field_path(path, field.key));
      complete = false;
    } else if constexpr (IsOptional<std::decay_t<decltype(out.*(field.member))>>::value) {
      if (field.missing == Missing::absent) (out.*(field.member)).reset();
    }
  };
  (settle(std::integral_constant<std::size_t, I>{}), ...);
  return complete;
}

}  // namespace request_detail

template <class T>
bool read_request_field(const Json& value, T& out, std::string_view path, std::string& error) {
  if constexpr (requires { read_request_value(value, out, path, error); }) {
    return read_request_value(value, out, path, error);
  } else if constexpr (IsOptional<T>::value) {
    if (value.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return read_request_field(value, *out, path, error);
  } else if constexpr (std::is_same_v<T, Json>) {
    out = value;
    return true;
  } else if constexpr (std::is_same_v<T, JsonObject>) {
    if (!value.is_object()) {
      error = request_wrong_type(path, "对象");
      return false;
    }
    out.value = value;
    return true;
  } else if constexpr (request_detail::IsTextMap<T>::value) {
    // Named values ("env"): an object whose members are read one by one, named "env.NAME".
    if (!value.is_object()) {
      error = request_wrong_type(path, "对象");
      return false;
    }
    out.clear();
    for (auto entry = value.begin(); entry != value.end(); ++entry) {
      if (!read_request_field(entry.value(), out[entry.key()], request_field_path(path, entry.key()), error)) {
        return false;
      }
    }
    return true;
  } else if constexpr (request_detail::IsVector<T>::value) {
    if (!value.is_array()) {
      error = request_wrong_type(path, "列表");
      return false;
    }
    out.clear();
    out.reserve(value.size());
    for (std::size_t index = 0; index < value.size(); ++index) {
      if (!read_request_field(value[index], out.emplace_back(), std::string(path) + "[" + std::to_string(index) + "]",
                              error)) {
        return false;
      }
    }
    return true;
  } else if constexpr (requires { Schema<T>::fields; }) {
    if (!value.is_object()) {
      error = path.empty() ? request_not_an_object() : request_wrong_type(path, "对象");
      return false;
    }
    out = T{};
    return request_detail::read_record_fields(
        value, out, path, error,
        std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(Schema<T>::fields)>>>{});
  } else {
    std::string codec_error;
    if (Codec<T>::read_value(Json(value), out, codec_error)) return true;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      // A whole number too large for the field; a negative one for a count is of the wrong kind.
      const bool negative_count = std::is_unsigned_v<T> && value.is_number_integer() &&
                                  !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
      if (value.is_number_integer() && !negative_count) {
        error = request_invalid_value(path, "超出范围");
        return false;
      }
    }
    error = codec_error.starts_with("invalid type:") || std::is_integral_v<T>
                ? request_wrong_type(path, request_detail::kind_of<T>())
                : request_invalid_value(path, codec_error);
    return false;
  }
}

// A request that is a bare text (an id, a title): the trimmed text; none for a blank text
// or any payload that is not a text (an object, null, a number), which the channel then
// takes as missing.
Result<std::optional<std::string>> read_bare_text_request(const Json& request);

// The payload as the request record R, or the refusal that names the first field it
// cannot take. The payload must be an object; null counts as one without keys.
template <class R>
Result<R> read_request(const Json& payload) {
  PassedOverKeysScope passed_over;
  R out{};
  std::string error;
  // Both arms are lvalues, so a large payload (a manuscript's text) is not copied.
  static const Json no_keys = Json::object();
  if (!read_request_field(payload.is_null() ? no_keys : payload, out, "", error)) return fail(std::move(error));
  return out;
}

}  // namespace vantor::record_io

namespace vantor {

VANTOR_RECORD(record_io::SessionIdRequest, "SessionIdRequest", optional("sessionId", &R::session_id));

}  // namespace vantor
