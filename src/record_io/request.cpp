/*
 * Builds the texts of request refusals and collects, per thread, the paths of keys a reader passed
 * over. Depth and list are thread-local, so requests read in parallel never mix; the sink is one
 * atomic pointer shared by all threads. A note counts only between a scope's construction and its
 * destruction.
 */
#include "record_io/request.h"

#include <atomic>

#include <fmt/format.h>

#include "base/payload.h"

namespace vantor::record_io {

std::string request_not_an_object() { return "请求参数应为 JSON 对象"; }

std::string request_wrong_type(std::string_view path, std::string_view kind) {
  return fmt::format("请求参数 `{}` 应为{}", path, kind);
}

std::string request_missing_field(std::string_view path) { return fmt::format("请求参数缺少 `{}`", path); }

std::string request_duplicate_field(std::string_view path) { return fmt::format("请求参数 `{}` 重复", path); }

std::string request_invalid_value(std::string_view path, std::string_view detail) {
  return fmt::format("请求参数 `{}` 无效：{}", path, detail);
}

std::string request_too_many_values(std::size_t size) {
  return fmt::format("invalid length {}, expected fewer elements in array", size);
}

Result<std::optional<std::string>> read_bare_text_request(const Json& request) {
  if (!request.is_string()) return std::optional<std::string>();
  return normalize_optional_string(request.get<std::string>());
}

namespace {

std::atomic<PassedOverKeysSink> g_passed_over_sink{nullptr};

struct PassedOverKeys {
  // Open scopes on this thread: a nested read takes it from 1 to 2 and back, and the list is told
  // only at 0.
  int depth = 0;
  std::vector<std::string> paths;
};
thread_local PassedOverKeys t_passed_over;

}  // namespace

void set_passed_over_keys_sink(PassedOverKeysSink sink) { g_passed_over_sink.store(sink); }

void note_passed_over_key(std::string path) {
  // Outside a scope (a reader called on its own) there is nobody to tell.
  if (t_passed_over.depth > 0) t_passed_over.paths.push_back(std::move(path));
}

PassedOverKeysScope::PassedOverKeysScope() { ++t_passed_over.depth; }

PassedOverKeysScope::~PassedOverKeysScope() {
  if (--t_passed_over.depth > 0 || t_passed_over.paths.empty()) return;
  // Emptied before the sink runs, so a request read inside the sink starts with its own list.
  std::vector<std::string> paths = std::move(t_passed_over.paths);
  t_passed_over.paths.clear();
  // Loaded once, so the pointer tested is the pointer called.
  auto sink = g_passed_over_sink.load();
  if (!sink) return;
  // Telling is a courtesy of the debug log; it never fails the request.
  try {
    // An exception leaving a destructor would end the process.
    sink(paths);
  } catch (...) {
  }
}

std::string request_field_path(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  return fmt::format("{}.{}", parent, key);
}

}  // namespace vantor::record_io
