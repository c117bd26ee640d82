/*
 * Routes the Read, List, Search and write tools by the scheme of their path, such as "assets" or
 * "manuscripts". file_tool_call flattens the arguments, splits the path into scheme and rest, and
 * hands both in a FileToolCall to the handler for the tool. A handler answers with a structured
 * action, an "editor" call, a "resource" call or a help command; schemes it has no case for go to
 * the workspace resource, or to help when writing. The remaining functions build "resource" calls
 * directly from arguments. No state is kept between calls.
 */
#include "tools/compat/file_tools.h"

#include <array>

#include "base/text_helpers.h"
#include "tools/compat/app_cli_aliases.h"
#include "tools/compat/payload.h"

namespace vantor::tools::compat {
namespace {

// Returns a view into the same text; slashes between segments stay.
std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Without a slash find gives npos, and substr then returns the whole text.
std::string_view first_segment(std::string_view text) { return text.substr(0, text.find('/')); }

// Expects the scheme already in lower case, as split_virtual_path delivers it.
bool is_asset_scheme(std::string_view scheme) {
  return scheme == "asset" || scheme == "assets" || scheme == "subject" || scheme == "subjects";
}

bool is_profile_scheme(std::string_view scheme) { return scheme == "profile" || scheme == "profiles"; }

// The common inputs of the four file tools.
struct FileToolCall {
  // A view of the caller's string, so the struct must not outlive the call that filled it.
  std::string_view tool;
  Json flattened;
  // The path as the caller wrote it, neither trimmed nor folded. It goes along with actions and
  // commands, while routing uses scheme and rest.
  std::string path;
  std::string scheme;
  std::string rest;

  NormalizedToolCall action(std::string_view name, const Json& payload) const {
    return app_cli_action_call(name, payload, tool, path);
  }
  NormalizedToolCall command(std::string_view line, const Json& payload) const {
    return app_cli_legacy_command_call(line, payload, tool, path);
  }
  // Passes rest rather than path, so the resource call receives a path without its scheme.
  NormalizedToolCall resource(std::string_view name) const {
    return universal_fs_call(name, rest, flattened, tool);
  }
  void copy(Json& target, std::string_view key) const { copy_universal(target, flattened, key); }
};

// "profile" followed by what names the document, for kestrix:// paths; nothing when the
// trimmed rest does not begin with "profile".
std::optional<std::string_view> kestrix_profile_tail(std::string_view rest) {
  std::string_view trimmed = trim_slashes(rest);
  if (!trimmed.starts_with("profile")) return std::nullopt;
  // 7 is the length of "profile": "profile/soul.md" leaves "/soul.md", and the loop below removes
  // the slash.
  std::string_view tail = trimmed.substr(7);
  while (!tail.empty() && tail.front() == '/') tail.remove_prefix(1);
  // An empty tail differs from nothing: it means the path named the profile without a document,
  // which reads as the whole bundle.
  return tail;
}

// A name that is not recognised does not fail here, because profile_doc_type falls back to "user".
NormalizedToolCall profile_read(const FileToolCall& call, std::string_view name) {
  if (is_blank(name) || name == "bundle") return call.action("kestrix.profile.bundle", Json::object());
  return call.action("kestrix.profile.read", Json{{"docType", profile_doc_type(name)}});
}

// Only the first segment counts, after an optional "current/". "Current/Project/x" is folded,
// loses its first 8 characters and gives "project", hence project_read; every other segment, an
// empty one included, reads the script.
NormalizedToolCall editor_read(const FileToolCall& call) {
  std::string target = ascii_lower(trim_slashes(call.rest));
  if (target.size() >= 8 && target.starts_with("current/")) target.erase(0, 8);
  std::string segment(first_segment(target));
  std::ranges::replace(segment, '-', '_');
  const std::string_view action = segment == "project" ? "project_read" : "script_read";
  Json payload = Json::object();
  for (const char* key : {"filePath", "offset", "limit", "maxChars"}) call.copy(payload, key);
  return {"editor", with_action_payload(action, payload, call.tool, call.path)};
}

NormalizedToolCall read_file_tool(const FileToolCall& call) {
  const std::string& scheme = call.scheme;
  if (scheme == "web" || scheme == "http" || scheme == "https") {
    std::string url;
    if (scheme == "web") {
      std::string_view trimmed = trim_text(call.rest);
      if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
        url = trimmed;
      } else {
        while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
        url = "https://" + std::string(trimmed);
      }
    } else {
      // The rest has lost its scheme, so the whole path is used as the address.
      url = call.path;
    }
    Json payload = {{"url", url}};
    // "limit" and "maxChars" both feed the one field "maxChars".
    copy_universal_as(payload, call.flattened, "limit", "maxChars");
    copy_universal_as(payload, call.flattened, "maxChars", "maxChars");
    copy_universal_as(payload, call.flattened, "includeLinks", "includeLinks");
    return call.action("web.fetch", payload);
  }
  // An asset path that names nothing has no id to fetch, so it passes the cases below and ends at
  // workspace.read.
  if (is_asset_scheme(scheme) && !trim_slashes(call.rest).empty()) {
    return call.action("assets.get", Json{{"id", asset_id_from_resource_path(call.rest)}});
  }
  if (scheme == "editor") return editor_read(call);
  if (is_profile_scheme(scheme)) return profile_read(call, call.rest);
  if (scheme == "kestrix") {
    if (auto tail = kestrix_profile_tail(call.rest)) {
      if (tail->empty() || *tail == "bundle") return call.action("kestrix.profile.bundle", Json::object());
      return call.action("kestrix.profile.read", Json{{"docType", profile_doc_type(*tail)}});
    }
  }
  if (scheme == "knowledge") return call.resource("knowledge.read");
  if (scheme == "manuscripts") {
    if (call.rest == "current") return call.action("manuscripts.readCurrent", Json::object());
    return call.action("manuscripts.read", Json{{"path", call.rest}});
  }
  // Also reached by a kestrix path that does not begin with "profile".
  return call.resource("workspace.read");
}

NormalizedToolCall list_file_tool(const FileToolCall& call) {
  const std::string& scheme = call.scheme;
  if (is_asset_scheme(scheme)) {
    std::string_view trimmed = trim_slashes(call.rest);
    // Listing a named asset fetches that one asset: "a1/thumb" gives the id "a1".
    if (!trimmed.empty()) return call.action("assets.get", Json{{"id", first_segment(trimmed)}});
    return call.action("assets.search", Json{{"query", ""}});
  }
  if (scheme == "memory") return call.action("memory.list", Json::object());
  if (is_profile_scheme(scheme)) return call.action("kestrix.profile.bundle", Json::object());
  // Only the presence of a tail matters; a path to a single profile document lists the bundle too.
  if (scheme == "kestrix" && kestrix_profile_tail(call.rest)) {
    return call.action("kestrix.profile.bundle", Json::object());
  }
  if (scheme == "knowledge") return call.resource("knowledge.list");
  if (scheme == "manuscripts") return call.action("manuscripts.list", Json::object());
  return call.resource("workspace.list");
}

NormalizedToolCall search_file_tool(const FileToolCall& call) {
  const std::string& scheme = call.scheme;
  if (scheme == "web") {
    // A web search is turned into a help command that carries the caller's flattened arguments
    // under "input".
    return call.command("help", Json{{"resource", "web"}, {"operation", "search"}, {"input", call.flattened}});
  }
  if (is_asset_scheme(scheme)) {
    Json payload = Json::object();
    call.copy(payload, "query");
    call.copy(payload, "limit");
    return call.action("assets.search", payload);
  }
  // Only the query is carried over; a limit is not passed on for memory.
  if (scheme == "memory") {
    Json payload = Json::object();
    call.copy(payload, "query");
    return call.action("memory.search", payload);
  }
  if (scheme == "knowledge") return call.resource("knowledge.search");
  return call.resource("workspace.search");
}

NormalizedToolCall write_file_tool(const FileToolCall& call) {
  auto found = call.flattened.find("content");
  // Missing content becomes an empty string; a value that is present keeps its JSON type.
  const Json content = found != call.flattened.end() ? *found : Json("");
  const std::string& scheme = call.scheme;
  if (scheme == "editor") {
    Json payload = {{"content", content}};
    call.copy(payload, "source");
    return {"editor", with_action_payload("script_update", payload, call.tool, call.path)};
  }
  if (is_profile_scheme(scheme)) {
    return call.action("kestrix.profile.update",
                       Json{{"docType", profile_doc_type(call.rest)}, {"markdown", content}});
  }
  // A manuscript is written only when the path means the current one. Any other manuscript path
  // gets the help command below, with path and content attached.
  if (scheme == "manuscripts" && (is_blank(call.rest) || call.rest == "current")) {
    return call.action("manuscripts.writeCurrent", Json{{"content", content}});
  }
  return call.command("help write", Json{{"path", call.path}, {"content", content}});
}

}  // namespace

std::pair<std::string, std::string> split_virtual_path(std::string_view path) {
  const std::string_view trimmed = trim_text(path);
  const std::size_t separator = trimmed.find("://");
  // A plain path keeps its leading slashes, unlike the rest of a path with a scheme.
  if (separator == std::string_view::npos) return {"workspace", std::string(trimmed)};
  std::string scheme = ascii_lower(trim_text(trimmed.substr(0, separator)));
  std::string_view rest = trimmed.substr(separator + 3);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return {std::move(scheme), std::string(rest)};
}

// Repeats the conditions under which write_file_tool gives an update or write action instead of
// help. The two must change together, or the answer here no longer matches what a write does.
bool file_tool_write_saves(std::string_view path) {
  const auto [scheme, rest] = split_virtual_path(path);
  return scheme == "editor" || is_profile_scheme(scheme) ||
         (scheme == "manuscripts" && (is_blank(rest) || rest == "current"));
}

std::string asset_id_from_resource_path(std::string_view rest) {
  return std::string(first_segment(trim_slashes(rest)));
}

// Any name other than "Read", "List" and "Search" is handled as a write.
NormalizedToolCall file_tool_call(std::string_view tool, const Json& arguments) {
  FileToolCall call;
  call.tool = tool;
  call.flattened = arguments.is_object() ? flatten_payload_fields(arguments) : Json::object();
  auto path = call.flattened.find("path");
  if (path != call.flattened.end() && path->is_string()) {
    call.path = path->get<std::string>();
  } else {
    // Listing and searching make sense without a path, so they start at the workspace root; the
    // other tools get an empty path, which also splits to the "workspace" scheme.
    call.path = (tool == "List" || tool == "Search") ? "workspace://" : "";
  }
  std::tie(call.scheme, call.rest) = split_virtual_path(call.path);
  if (tool == "Read") return read_file_tool(call);
  if (tool == "List") return list_file_tool(call);
  if (tool == "Search") return search_file_tool(call);
  return write_file_tool(call);
}

// The path comes from rest alone: a "path" in source is not copied, as it may still carry a
// scheme. A blank rest leaves the field out.
NormalizedToolCall universal_fs_call(std::string_view action, std::string_view rest, const Json& source,
                                     std::string_view legacy_tool_name) {
  Json call = Json::object();
  call["action"] = action;
  if (action.starts_with("knowledge.")) call["scope"] = "knowledge";
  if (!is_blank(rest)) call["path"] = rest;
  for (const char* key : {"query", "pattern", "glob", "advisorId", "sourceId", "rootPath", "blockId",
                          "anchorId", "offset", "limit", "maxChars", "snippetChars"}) {
    copy_universal(call, source, key);
  }
  // "glob" is another name for "pattern" and does not remain in the call. {"glob":"*.md"} becomes
  // {"pattern":"*.md"}, but a "pattern" already present wins. The value is moved out first because
  // erasing ends the iterator's validity.
  if (auto glob = call.find("glob"); glob != call.end()) {
    Json value = std::move(*glob);
    call.erase(glob);
    if (!call.contains("pattern")) call["pattern"] = std::move(value);
  }
  if (auto compat = compat_metadata_value(legacy_tool_name, std::nullopt, action)) {
    call["__compat"] = std::move(*compat);
  }
  return {"resource", std::move(call)};
}

// Unlike universal_fs_call, this takes "path" from the arguments, fixes the scope whatever the
// action is called, and adds no "__compat" entry.
NormalizedToolCall knowledge_fs_call(std::string_view action, const Json& arguments) {
  Json call = {{"scope", "knowledge"}, {"action", action}};
  for (const char* key : {"advisorId", "sourceId", "rootPath", "path", "pattern", "query", "blockId",
                          "anchorId", "offset", "limit", "maxChars", "snippetChars"}) {
    copy_if_present(call, arguments, key);
  }
  return {"resource", std::move(call)};
}

// Other arguments are dropped, and no scope is set.
NormalizedToolCall fs_call(std::string_view action, const Json& arguments) {
  Json call = {{"action", action}};
  for (const char* key : {"path", "limit", "maxChars"}) copy_if_present(call, arguments, key);
  return {"resource", std::move(call)};
}

}  // namespace vantor::tools::compat
