#include "interactive_runtime/tools/resource_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "tools/workspace_tool_paths.h"
#include "persistence/written_files.h"
#include "platform/atomic_file.h"
#include "knowledge_index/query/knowledge_search.h"
#include "tools/workspace_search/workspace_search.h"
#include "workspace/directory_reads.h"
#include "workspace/local_paths.h"

namespace vantor::interactive_runtime {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadMaxCharsDefault = 4000;
constexpr std::size_t kReadMaxCharsLimit = 20000;
constexpr std::size_t kListLimitDefault = 20;
constexpr std::size_t kListLimitMax = 50;
// A new file gets the usual mode of a created file; the file-creation mask applies.
constexpr unsigned kNewWorkspaceFileMode = 0666;

// A search, read, list or attachment of the knowledge or the workspace, run on the call's
// arguments read once as a search request.
using KnowledgeOperation = Result<Json> (*)(AppState&, std::optional<std::string_view>,
                                            const knowledge_index::query::KnowledgeSearchRequest&);

std::string resource_path_text(const fs::path& path) { return utf8_lossy(path.native()); }

InternalToolResult enveloped_from(Result<Json> outcome) {
  if (!outcome) return enveloped_tool_error(outcome.error().message());
  return std::move(*outcome);
}

Result<fs::path> resolve_resource_path(AppState& state, std::optional<std::string_view> session_id,
                                       std::string_view path) {
  return tools::resolve_workspace_tool_path_for_session(state, session_id, path);
}

InternalToolResult workspace_read(AppState& state, std::optional<std::string_view> session_id,
                                  const Json& arguments) {
  const std::string path = payload_string(arguments, "path").value_or("");
  if (path.empty()) return plain_tool_error("path is required for Read(path=\"workspace://...\")");
  const std::size_t max_chars = parse_usize_arg(arguments, "maxChars", kReadMaxCharsDefault, kReadMaxCharsLimit);
  auto resolved = resolve_resource_path(state, session_id, path);
  if (!resolved) return plain_tool_error(resolved.error().message());

  std::error_code error;
  const fs::file_status status = fs::status(*resolved, error);
  if (fs::is_directory(status)) {
    const std::size_t limit = parse_usize_arg(arguments, "limit", kListLimitDefault, kListLimitMax);
    return enveloped_from(workspace::workspace_read_directory_response(*resolved, limit));
  }
  // Only regular files are read: a pipe or device would block the turn or never end.
  if (!fs::is_regular_file(status)) return enveloped_tool_error("not a file: " + resource_path_text(*resolved));
  auto bytes = persistence::read_file_bytes(*resolved);
  if (!bytes) return plain_tool_error(bytes.error().message());
  if (!is_valid_utf8(*bytes)) return plain_tool_error("stream did not contain valid UTF-8");
  return Json{{"content", truncate_chars(*bytes, max_chars)}, {"path", resource_path_text(*resolved)}};
}

InternalToolResult workspace_list(AppState& state, std::optional<std::string_view> session_id,
                                  const Json& arguments) {
  const std::size_t limit = parse_usize_arg(arguments, "limit", kListLimitDefault, kListLimitMax);
  const std::string path = payload_string(arguments, "path").value_or(".");
  auto resolved = resolve_resource_path(state, session_id, path);
  if (!resolved) return plain_tool_error(resolved.error().message());
  std::error_code error;
  if (!fs::is_directory(*resolved, error)) {
    return plain_tool_error("not a directory: " + resource_path_text(*resolved));
  }
  auto entries = workspace::list_directory_entries(*resolved, limit);
  if (!entries) return plain_tool_error(entries.error().message());
  return Json{{"entries", std::move(*entries)}, {"path", resource_path_text(*resolved)}};
}

// Writes `content` as the file's new content without ever opening the file itself: the
// bytes go to a temporary sibling that is renamed over it. An existing file keeps its
// permission bits; its other hard links keep the old content.
Result<void> replace_workspace_file(const fs::path& target, std::string_view content) {
  std::error_code error;
  const fs::file_status existing = fs::status(target, error);
  // A file the user made read-only stays protected, as it would be from a write in place.
  if (fs::is_regular_file(existing) && ::access(target.c_str(), W_OK) != 0) return fail(last_os_error());
  auto writer = platform::AtomicFileWriter::open(target, platform::Durability::flushed,
                                                    kNewWorkspaceFileMode);
  if (!writer) return fail(writer.error());
  if (fs::is_regular_file(existing)) {
    const auto mode = static_cast<mode_t>(static_cast<unsigned>(existing.permissions()) & 07777U);
    if (::chmod(writer->temporary_path().c_str(), mode) != 0) return fail(last_os_error());
  }
  if (auto written = writer->write(content); !written) return written;
  return writer->commit();
}

// The "path" argument of a change, checked for ".." before it is resolved.
std::expected<std::string, InternalToolError> changed_path_argument(const Json& arguments,
                                                                    std::string_view missing_message) {
  std::string path = payload_string(arguments, "path").value_or("");
  if (path.empty()) return plain_tool_error(std::string(missing_message));
  if (auto refused = workspace::reject_parent_directory_traversal(path); !refused) {
    return plain_tool_error(refused.error().message());
  }
  return path;
}

InternalToolResult workspace_write(AppState& state, std::optional<std::string_view> session_id,
                                   const Json& arguments) {
  auto path = changed_path_argument(arguments, "path is required for workspace.write");
  if (!path) return std::unexpected(std::move(path.error()));
  const std::optional<std::string> content = payload_string(arguments, "content");
  if (!content) return plain_tool_error("content is required for workspace.write");
  auto resolved = resolve_resource_path(state, session_id, *path);
  if (!resolved) return plain_tool_error(resolved.error().message());
  std::error_code error;
  if (fs::is_directory(*resolved, error)) {
    return plain_tool_error("cannot write file over directory: " + resource_path_text(*resolved));
  }
  fs::create_directories(resolved->parent_path(), error);
  if (error) return plain_tool_error(io_error_text(error));
  if (auto written = replace_workspace_file(*resolved, *content); !written) {
    return plain_tool_error(written.error().message());
  }
  return Json{{"bytes", static_cast<std::uint64_t>(content->size())},
              {"path", resource_path_text(*resolved)},
              {"success", true}};
}

InternalToolResult workspace_create_directory(AppState& state, std::optional<std::string_view> session_id,
                                              const Json& arguments) {
  auto path = changed_path_argument(arguments, "path is required for workspace.createDirectory");
  if (!path) return std::unexpected(std::move(path.error()));
  auto resolved = resolve_resource_path(state, session_id, *path);
  if (!resolved) return plain_tool_error(resolved.error().message());
  std::error_code error;
  fs::create_directories(*resolved, error);
  if (error) return plain_tool_error(io_error_text(error));
  return Json{{"kind", "directory"}, {"path", resource_path_text(*resolved)}, {"success", true}};
}

}  // namespace

InternalToolResult execute_resource_tool(AppState& state, std::optional<std::string_view> session_id,
                                         const Json& arguments) {
  const std::string action = payload_string(arguments, "action").value_or("");
  const bool knowledge_scope =
      equals_ignore_ascii_case(payload_string(arguments, "scope").value_or(""), "knowledge");

  KnowledgeOperation search_tool = nullptr;
  if (action == "knowledge.read" || (action == "read" && knowledge_scope)) {
    search_tool = &knowledge_index::query::execute_read;
  } else if (action == "knowledge.list" || (action == "list" && knowledge_scope)) {
    search_tool = &knowledge_index::query::execute_glob;
  } else if (action == "knowledge.search" || (action == "search" && knowledge_scope)) {
    search_tool = &knowledge_index::query::execute_grep;
  } else if (action == "knowledge.attach") {
    search_tool = &knowledge_index::query::execute_attach;
  } else if (action == "workspace.search" || action == "search") {
    search_tool = &tools::workspace_search::execute_search;
  }
  if (search_tool) {
    return enveloped_from(
        search_tool(state, session_id, knowledge_index::query::read_knowledge_search_request(arguments)));
  }

  if (action == "read" || action == "workspace.read") return workspace_read(state, session_id, arguments);
  if (action == "list" || action == "workspace.list") return workspace_list(state, session_id, arguments);
  if (action == "workspace.write") return workspace_write(state, session_id, arguments);
  if (action == "workspace.createDirectory") return workspace_create_directory(state, session_id, arguments);
  return enveloped_tool_error("unsupported fs action: " + action);
}

}  // namespace vantor::interactive_runtime
