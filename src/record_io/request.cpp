#include "record_io/request.h"

#include <fmt/format.h>

#include "base/payload.h"

namespace vantor::record_io {

std::string request_not_an_object() { return "请求参数应为 JSON 对象"; }

std::string request_unknown_field(std::string_view path) { return fmt::format("请求参数含有未知字段 `{}`", path); }

std::string request_wrong_type(std::string_view path, std::string_view kind) {
  return fmt::format("请求参数 `{}` 应为{}", path, kind);
}

std::string request_missing_field(std::string_view path) { return fmt::format("请求参数缺少 `{}`", path); }

std::string request_duplicate_field(std::string_view path) { return fmt::format("请求参数 `{}` 重复", path); }

std::string request_invalid_value(std::string_view path, std::string_view detail) {
  return fmt::format("请求参数 `{}` 无效：{}", path, detail);
}

std::string request_not_a_text() { return "请求参数应为文本"; }

Result<std::optional<std::string>> read_bare_text_request(const Json& request) {
  if (request.is_null()) return std::optional<std::string>();
  if (!request.is_string()) return fail(request_not_a_text());
  return normalize_optional_string(request.get<std::string>());
}

std::string request_field_path(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  return fmt::format("{}.{}", parent, key);
}

}  // namespace vantor::record_io
