#include "manuscripts/file_tree.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/manuscript_tree.h"
#include "helpers/relative_paths.h"
#include "manuscript_package/package.h"
#include "manuscripts/channel_requests.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/content_save.h"
#include "manuscripts/editor/editor_runtime.h"
#include "manuscripts/request_reading.h"
#include "manuscripts/write_proposal_store.h"
#include "state/app_state.h"
#include "store/manuscript_records.h"
#include "workspace/chat_helpers.h"
#include "workspace/local_files.h"
#include "workspace/workspace.h"

namespace vantor {

VANTOR_RECORD(manuscripts::ManuscriptSaveRequest, "ManuscriptSaveRequest",
    optional("path", &R::path), defaulted("content", &R::content), optional("metadata", &R::metadata),
    optional("baseVersion", &R::base_version));

VANTOR_RECORD(manuscripts::ManuscriptMoveRequest, "ManuscriptMoveRequest",
    optional("sourcePath", &R::source_path), optional("targetDir", &R::target_dir));

VANTOR_RECORD(manuscripts::ManuscriptRenameRequest, "ManuscriptRenameRequest",
    optional("oldPath", &R::old_path), optional("newName", &R::new_name));

VANTOR_RECORD(manuscripts::ManuscriptCreateFileRequest, "ManuscriptCreateFileRequest",
    optional("parentPath", &R::parent_path), optional("name", &R::name), optional("content", &R::content),
    optional("kind", &R::kind), optional("title", &R::title));

VANTOR_RECORD(manuscripts::ManuscriptCreateFolderRequest, "ManuscriptCreateFolderRequest",
    optional("parentPath", &R::parent_path), optional("name", &R::name));

}  // namespace vantor

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTargetExists = "目标位置已存在同名文件或文件夹";
constexpr std::string_view kHiddenName = "名称不能以“.”开头";

// The tree leaves out names that begin with a dot, as file managers do; an item given one
// would vanish from the user's list though the call said it succeeded.
bool names_hidden_item(std::string_view name) {
  const std::string normal = helpers::normalize_relative_path(name);
  std::string_view rest = normal;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    if (rest.front() == '.') return true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

// The kinds "manuscripts:create-file" makes a package of (compared lower-cased).
constexpr std::array<std::string_view, 6> kPackageKinds = {"post", "article", "video", "audio", "richpost", "longform"};

// Outside the manuscripts folder only plain text manuscripts may be opened by absolute
// path, never the store, keys or any other file of the user's.
constexpr std::array<std::string_view, 3> kOutsideReadableExtensions = {".md", ".markdown", ".txt"};

// The text trimmed as trim_text trims it, without walking the whole text when it ends in
// a character outside ASCII (every Chinese manuscript does): a well-formed last character
// found from the end is where any walk from the front would stop too.
std::string_view trimmed_long_text(std::string_view text) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  std::size_t end = text.size();
  while (end > 0 && byte(end - 1) < 0x80 && is_unicode_white_space(byte(end - 1))) --end;
  if (end == 0 || byte(end - 1) < 0x80) return trim_text(text);
  std::size_t lead = end - 1;
  while (lead > 0 && end - lead < 4 && (byte(lead) & 0xC0) == 0x80) --lead;
  const Utf8Lead form = utf8_lead(byte(lead));
  if (form.length != end - lead || byte(lead + 1) < form.second_low || byte(lead + 1) > form.second_high) {
    return trim_text(text);
  }
  char32_t code_point = byte(lead) & (0x7F >> form.length);
  for (std::size_t at = lead + 1; at < end; ++at) {
    if ((byte(at) & 0xC0) != 0x80) return trim_text(text);
    code_point = (code_point << 6) | (byte(at) & 0x3F);
  }
  if (is_unicode_white_space(code_point)) return trim_text(text);
  std::size_t begin = 0;
  while (begin < end && byte(begin) < 0x80 && is_unicode_white_space(byte(begin))) ++begin;
  if (byte(begin) >= 0x80) return trim_text(text);
  return text.substr(begin, end - begin);
}

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// The text before the last "/", normalised; "" without a "/".
std::string parent_of_relative(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : helpers::normalize_relative_path(path.substr(0, slash));
}

// The file name as text, or nothing when there is none or it is not valid UTF-8.
std::optional<std::string> file_name_text(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

Result<void> create_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(os_error(error));
  return {};
}

// An existing regular file whose real path ends in one of the readable extensions.
bool is_readable_outside_file(const fs::path& path) {
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  if (error || !fs::is_regular_file(real, error)) return false;
  const std::string extension = ascii_lower(real.extension().string());
  for (std::string_view allowed : kOutsideReadableExtensions) {
    if (extension == allowed) return true;
  }
  return false;
}

// Inside the manuscripts folder as usual; outside it, when allowed, only an existing
// text manuscript named by its absolute path.
Result<fs::path> resolve_read_path(const AppState& state, const std::string& path, bool outside_allowed) {
  auto resolved = helpers::resolve_manuscript_path(state, path);
  if (resolved || !outside_allowed) return resolved;
  const fs::path given{path};
  if (given.is_absolute() && is_readable_outside_file(given)) return given;
  return resolved;
}

}  // namespace

Result<Json> read_manuscript(AppState& state, std::string_view given_path, bool outside_allowed) {
  const std::string path(given_path);
  auto resolved = resolve_read_path(state, path, outside_allowed);
  if (!resolved) return fail(std::move(resolved.error()));
  // "version" names the text read, for the editor's save that replaces it.
  if (helpers::is_manuscript_package_path(*resolved)) {
    const Json manifest = helpers::read_json_value_or(*resolved / "manifest.json", Json::object());
    std::string content = manuscript_package::read_package_entry_text(*resolved, manifest);
    std::string version = manuscript_text_version(content);
    return Json{{"content", std::move(content)}, {"metadata", manifest}, {"version", std::move(version)}};
  }
  // The slug of the empty path is the empty id, not the folder's own name.
  const bool no_path = helpers::normalize_relative_path(path).empty();
  std::string content = manuscript_text_at(*resolved);
  std::string version = manuscript_text_version(content);
  return Json{{"content", std::move(content)},
              {"metadata",
               {{"draftType", "unknown"},
                {"id", no_path ? std::string() : helpers::slug_from_relative_path(path)},
                {"title", helpers::title_from_relative_path(fs::path(path))}}},
              {"version", std::move(version)}};
}

namespace {

bool same_item(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

}  // namespace

Result<JsonAnswer> save_manuscript(const state::AppHandle& app, AppState& state, const ManuscriptSaveRequest& request) {
  std::optional<Json> metadata;
  if (request.metadata) metadata = request.metadata->value;
  const std::optional<std::string> base_version = normalize_optional_string(request.base_version);
  const std::string path = text_or(request.path);
  std::optional<ManuscriptRenamedBySave> renamed;
  auto saved = save_manuscript_content_answer(state, path, trimmed_long_text(request.content.value.value_or("")), metadata, "user",
                                              base_version, &renamed);
  // An untitled draft renamed after its heading keeps its pending AI rewrite, as a
  // rename from the tree does.
  if (saved && renamed) {
    if (auto moved = move_manuscript_write_proposals(app, state, renamed->from, renamed->to_relative); !moved) {
      return fail(std::move(moved.error()));
    }
  }
  if (saved || !saved.error().is(ErrorKind::conflict)) return saved;
  auto refusal = manuscript_conflict_refusal(state, path, saved.error());
  if (!refusal) return fail(std::move(refusal.error()));
  return JsonAnswer(std::move(*refusal));
}

Result<Json> move_manuscript(const state::AppHandle& app, AppState& state, const ManuscriptMoveRequest& request) {
  const std::string source_text = text_or(request.source_path);
  const std::string source = helpers::normalize_relative_path(source_text);
  const std::string target_dir = helpers::normalize_relative_path(text_or(request.target_dir));
  if (source.empty()) return refusal("缺少移动源路径");
  if (target_dir == source || target_dir.starts_with(source + "/")) return refusal("不能移动到自身或子文件夹内");
  auto resolved_source = helpers::resolve_manuscript_path(state, source_text);
  if (!resolved_source) return fail(std::move(resolved_source.error()));
  if (!path_exists(*resolved_source)) return refusal("移动源不存在");
  const auto name = file_name_text(*resolved_source);
  if (!name) return fail("Invalid manuscript source");
  const std::string new_path = helpers::normalize_relative_path(helpers::join_relative(target_dir, *name));
  if (parent_of_relative(source) == target_dir) return Json{{"newPath", source}, {"success", true}};
  auto resolved_target = helpers::resolve_manuscript_path(state, new_path);
  if (!resolved_target) return fail(std::move(resolved_target.error()));
  if (path_exists(*resolved_target)) return refusal(kTargetExists);
  const fs::path parent = resolved_target->parent_path();
  std::error_code error;
  if (path_exists(parent) && !fs::is_directory(parent, error)) return refusal("目标父路径不是文件夹");
  if (auto created = create_folders(parent); !created) return fail(std::move(created.error()));
  fs::rename(*resolved_source, *resolved_target, error);
  if (error) return fail(os_error(error));
  if (auto moved = move_editor_runtime_states(state, *resolved_source, new_path); !moved) {
    return fail(std::move(moved.error()));
  }
  if (auto moved = move_manuscript_write_proposals(app, state, *resolved_source, new_path); !moved) {
    return fail(std::move(moved.error()));
  }
  return Json{{"newPath", new_path}, {"success", true}};
}

Result<Json> delete_manuscript(const state::AppHandle& app, AppState& state, std::string_view path) {
  auto resolved = helpers::resolve_manuscript_path(state, path);
  if (!resolved) return fail(std::move(resolved.error()));
  auto root = workspace::manuscripts_root(state);
  if (!root) return fail(std::move(root.error()));
  if (resolved->lexically_normal() == root->lexically_normal() || same_item(*resolved, *root)) {
    return refusal("不能删除稿件根目录");
  }
  std::error_code error;
  const fs::file_status status = fs::symlink_status(*resolved, error);
  error.clear();  // a missing path reads as "not found", which needs no removal
  if (fs::is_directory(status)) {
    fs::remove_all(*resolved, error);
  } else if (fs::exists(status)) {
    fs::remove(*resolved, error);
  }
  if (error) return fail(os_error(error));
  // Undo must never write the deleted package's project into one created here later,
  // nor may a pending proposal offer the deleted text's rewrite to it.
  if (auto forgotten = forget_editor_runtime_states(state, *resolved); !forgotten) {
    return fail(std::move(forgotten.error()));
  }
  if (auto forgotten = forget_manuscript_write_proposals(app, state, *resolved); !forgotten) {
    return fail(std::move(forgotten.error()));
  }
  return Json{{"success", true}};
}

Result<Json> rename_manuscript(const state::AppHandle& app, AppState& state, const ManuscriptRenameRequest& request) {
  const std::string old_text = text_or(request.old_path);
  const auto new_name = normalize_optional_string(request.new_name);
  if (!new_name) return refusal("缺少新名称");
  auto resolved_old = helpers::resolve_manuscript_path(state, old_text);
  if (!resolved_old) return fail(std::move(resolved_old.error()));

  if (helpers::is_manuscript_package_path(*resolved_old)) {
    const fs::path manifest_path = *resolved_old / "manifest.json";
    Json manifest = helpers::read_json_value_or(manifest_path, Json::object());
    if (!manifest.is_object()) manifest = Json::object();
    manifest["title"] = *new_name;
    manifest["updatedAt"] = now_i64();
    if (auto written = helpers::write_json_value(manifest_path, manifest); !written) {
      return fail(std::move(written.error()));
    }
    return Json{{"newPath", helpers::normalize_relative_path(old_text)}, {"success", true}};
  }

  if (names_hidden_item(*new_name)) return refusal(kHiddenName);
  const std::string candidate = helpers::join_relative(parent_of_relative(old_text), *new_name);
  std::error_code error;
  std::string new_path = helpers::normalize_relative_path(candidate);
  if (fs::is_regular_file(*resolved_old, error)) {
    const auto old_name = file_name_text(*resolved_old);
    const bool old_has_dot = old_name && old_name->find('.') != std::string::npos;
    // A Markdown manuscript keeps its ".md" whatever dots the new name holds ("Chapter 1.5"):
    // the tree lists manuscripts by that extension, so without it the file would vanish.
    const bool markdown = old_name && old_name->ends_with(".md");
    if (markdown || candidate.find('.') == std::string::npos || !old_has_dot) {
      new_path = helpers::ensure_markdown_extension(candidate);
    }
  }
  auto resolved_new = helpers::resolve_manuscript_path(state, new_path);
  if (!resolved_new) return fail(std::move(resolved_new.error()));
  if (path_exists(*resolved_new) && !same_item(*resolved_new, *resolved_old)) return refusal(kTargetExists);
  if (auto created = create_folders(resolved_new->parent_path()); !created) return fail(std::move(created.error()));
  fs::rename(*resolved_old, *resolved_new, error);
  if (error) return fail(os_error(error));
  if (auto moved = move_editor_runtime_states(state, *resolved_old, new_path); !moved) {
    return fail(std::move(moved.error()));
  }
  if (auto moved = move_manuscript_write_proposals(app, state, *resolved_old, new_path); !moved) {
    return fail(std::move(moved.error()));
  }
  return Json{{"newPath", new_path}, {"success", true}};
}

Result<Json> create_manuscript_file(AppState& state, const ManuscriptCreateFileRequest& request) {
  const std::string parent = text_or(request.parent_path);
  const std::string name = text_or(request.name, "Untitled.md");
  if (names_hidden_item(name)) return refusal(kHiddenName);
  const std::string content = text_or(request.content);
  const std::string kind = ascii_lower(text_or(request.kind));
  bool package_kind = false;
  for (std::string_view known : kPackageKinds) package_kind = package_kind || kind == known;

  const std::string relative = helpers::normalize_relative_path(
      helpers::join_relative(parent, package_kind ? name : helpers::ensure_markdown_extension(name)));
  auto resolved = helpers::resolve_manuscript_path(state, relative);
  if (!resolved) return fail(std::move(resolved.error()));
  // A new package or file never replaces what is already there: creating a package over
  // an existing one would overwrite its manifest and entry document.
  if (path_exists(*resolved)) return refusal(kTargetExists);
  if (package_kind) {
    const std::string title = text_or(request.title, helpers::title_from_relative_path(fs::path(relative)));
    if (auto created = manuscript_package::create_manuscript_package(*resolved, content, kind, title); !created) {
      return fail(std::move(created.error()));
    }
  } else if (auto written = workspace::write_text_file(*resolved, content); !written) {
    return fail(std::move(written.error()));
  }
  return Json{{"path", relative}, {"success", true}};
}

Result<Json> create_manuscript_folder(AppState& state, const ManuscriptCreateFolderRequest& request) {
  if (names_hidden_item(text_or(request.name))) return refusal(kHiddenName);
  const std::string relative = helpers::normalize_relative_path(
      helpers::join_relative(text_or(request.parent_path), text_or(request.name, "New Folder")));
  auto resolved = helpers::resolve_manuscript_path(state, relative);
  if (!resolved) return fail(std::move(resolved.error()));
  if (auto created = create_folders(*resolved); !created) return fail(std::move(created.error()));
  return Json{{"path", relative}, {"success", true}};
}

// ---- The channels ----------------------------------------------------------------

Result<Json> list_manuscripts(const state::AppHandle&, AppState& state, const Json&) {
  auto root = workspace::manuscripts_root(state);
  if (!root) return fail(std::move(root.error()));
  auto nodes = helpers::list_tree_internal(*root, *root, 0);
  if (!nodes) return fail(std::move(nodes.error()));
  return store::file_nodes_value(*nodes);
}

Result<Json> read_manuscript(const state::AppHandle&, AppState& state, const Json& payload) {
  const std::string path = read_path_payload(payload);
  return read_manuscript(state, path, true);
}

Result<Json> read_manuscript_in_folder(const state::AppHandle&, AppState& state, const Json& payload) {
  const std::string path = read_path_payload(payload);
  return read_manuscript(state, path, false);
}

Result<JsonAnswer> save_manuscript_answer(const state::AppHandle& app, AppState& state, const Json& payload) {
  return with_request<ManuscriptSaveRequest>(payload,
                                             [&](const auto& request) { return save_manuscript(app, state, request); });
}

Result<Json> save_manuscript(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto answer = save_manuscript_answer(app, state, payload);
  if (!answer) return fail(std::move(answer.error()));
  return std::move(*answer).into_value();
}

Result<Json> move_manuscript(const state::AppHandle& app, AppState& state, const Json& payload) {
  return with_request<ManuscriptMoveRequest>(payload,
                                             [&](const auto& request) { return move_manuscript(app, state, request); });
}

Result<Json> delete_manuscript(const state::AppHandle& app, AppState& state, const Json& payload) {
  const std::string path = read_path_payload(payload);
  return delete_manuscript(app, state, std::string_view(path));
}

Result<Json> rename_manuscript(const state::AppHandle& app, AppState& state, const Json& payload) {
  return with_request<ManuscriptRenameRequest>(
      payload, [&](const auto& request) { return rename_manuscript(app, state, request); });
}

Result<Json> create_manuscript_file(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<ManuscriptCreateFileRequest>(
      payload, [&](const auto& request) { return create_manuscript_file(state, request); });
}

Result<Json> create_manuscript_folder(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<ManuscriptCreateFolderRequest>(
      payload, [&](const auto& request) { return create_manuscript_folder(state, request); });
}

}  // namespace vantor::manuscripts
