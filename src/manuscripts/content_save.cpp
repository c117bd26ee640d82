#include "manuscripts/content_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/json_text.h"
#include "base/json_text_answer.h"
#include "base/keyed_mutex.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "manuscript_package/package.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/content_blocks.h"
#include "manuscripts/package_script.h"
#include "state/app_state.h"
#include "workspace/chat_helpers.h"
#include "workspace/local_files.h"
#include "workspace/markdown.h"
#include "workspace/workspace.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kChangedElsewhere = "这篇稿件在你打开后已在别处修改，本次保存没有写入";
constexpr std::string_view kNotShownAsText = "这篇稿件无法作为 UTF-8 文本读取，编辑器没有显示原文；为免覆盖原文，本次保存没有写入";
constexpr std::string_view kRemovedElsewhere = "这篇稿件已在别处删除或移走，本次保存没有写入";

bool save_path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

bool is_placeholder_title(std::string_view title) {
  const std::string lowered = ascii_lower(title);
  return lowered == "未命名" || lowered.starts_with("untitled-");
}

bool is_placeholder_stem(std::string_view stem) {
  const std::string_view trimmed = trim_text(stem);
  if (trimmed.empty()) return false;
  if (trimmed.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return equals_ignore_ascii_case(trimmed, "untitled") || starts_with_ignore_ascii_case(trimmed, "untitled-");
}

// The first heading of the text after its front matter, as a title; blank lines and
// other lines are passed over, code fences included.
std::optional<std::string> first_heading_title(std::string_view content) {
  const std::string body = workspace::strip_markdown_frontmatter(content);
  for (std::string_view line : workspace::split_markdown_lines(body)) {
    const std::string_view trimmed = trim_text(line);
    if (trimmed.empty()) continue;
    if (auto heading = parse_markdown_heading(trimmed)) return normalize_manuscript_title_candidate(heading->second);
  }
  return std::nullopt;
}

// The path relative to the manuscripts folder: an absolute path inside it is taken
// relative to the folder, so a rename lands beside the file and "newPath" stays usable.
Result<std::string> save_relative_path(const AppState& state, std::string_view path) {
  const fs::path given{std::string(path)};
  if (!given.is_absolute()) return helpers::normalize_relative_path(path);
  auto root = workspace::manuscripts_root(state);
  if (!root) return fail(std::move(root.error()));
  return helpers::normalize_relative_path(given.lexically_normal().lexically_relative(root->lexically_normal()).generic_string());
}

struct SaveTarget {
  std::string relative;
  fs::path resolved;
  // A folder made here to hold the name for a package the save creates next.
  bool claimed_folder = false;
};

// More taken names than this under one heading ends the search; the text is then saved
// under its current name.
constexpr std::uint64_t kRenameAttempts = 10000;
constexpr std::size_t kDefaultNameLimit = 255;

// Keeps saves of one manuscript apart, so the check of the version a save replaces and
// its write are one step: of two saves naming the same version only the first writes.
std::unique_lock<std::mutex> lock_manuscript_save(const fs::path& resolved) {
  static KeyedMutexes locks;
  return locks.lock(resolved.lexically_normal().string());
}

// Keeps renames into one folder apart, so two saves never pick the same free name.
std::unique_lock<std::mutex> lock_rename_folder(const fs::path& folder) {
  static KeyedMutexes locks;
  return locks.lock(folder.lexically_normal().string());
}

// The longest file name, in bytes, the file system takes in `folder` (or its nearest
// existing ancestor).
std::size_t file_name_limit(fs::path folder) {
  std::error_code error;
  while (!folder.empty() && !fs::is_directory(folder, error)) {
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  const long limit = folder.empty() ? -1 : ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : kDefaultNameLimit;
}

// The title cut to at most `budget` bytes, on a character boundary, trailing white
// space dropped.
std::string fitted_title(std::string_view title, std::size_t budget) {
  std::size_t end = 0;
  while (end < title.size()) {
    const std::size_t length = std::max<std::size_t>(utf8_char_length(title, end), 1);
    if (end + length > budget) break;
    end += length;
  }
  return std::string(trim_text(title.substr(0, end)));
}

// Moves `from` to `to` only when nothing is at `to`: false when the name is taken.
Result<bool> move_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(last_os_error());
  // A file system without the flag: a hard link is refused on a taken name too.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return fail(last_os_error());
  }
  if (::unlink(from.c_str()) != 0) return fail(last_os_error());
  return true;
}

// Takes a free name for a manuscript that does not exist yet, so no other save picks it
// before this one writes: an empty file, or a folder when a package is made there.
Result<bool> claim_free_name(const fs::path& path, bool folder) {
  if (folder) {
    if (::mkdir(path.c_str(), 0755) == 0) return true;
  } else {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  if (errno == EEXIST) return false;
  return fail(last_os_error());
}

// Moves the manuscript to the first free name after the heading title. The current name
// counts as free, so saving an already renamed file again keeps it. The name is cut to
// what the file system takes; the move never replaces anything, and the folder's lock
// keeps two saves from choosing the same name.
Result<SaveTarget> rename_after_heading(const AppState& state, SaveTarget current, std::string_view title,
                                        bool package_wanted) {
  const auto slash = current.relative.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : current.relative.substr(0, slash);
  const bool markdown_name = current.resolved.filename().string().ends_with(".md");
  const fs::path folder = current.resolved.parent_path();
  const std::size_t name_limit = file_name_limit(folder);
  const auto folder_lock = lock_rename_folder(folder);
  for (std::uint64_t attempt = 1; attempt <= kRenameAttempts; ++attempt) {
    const std::string suffix = attempt == 1 ? std::string() : fmt::format("-{}", attempt);
    // Room is kept for the suffix and a ".md" extension.
    const std::size_t reserved = suffix.size() + 3;
    // The tree lists Markdown files by their ".md" and leaves out names that begin with a
    // dot, so a heading such as "Version 2.0" or ".NET notes" keeps the extension and loses
    // its leading dots: the renamed draft must stay where the user finds it.
    std::string stem = fitted_title(title, name_limit > reserved ? name_limit - reserved : 0);
    stem.erase(0, stem.find_first_not_of('.'));
    if (stem.empty()) return current;
    const std::string joined = helpers::join_relative(parent, stem + suffix);
    const std::string candidate =
        markdown_name ? helpers::ensure_markdown_extension(joined) : helpers::normalize_relative_path(joined);
    auto resolved = helpers::resolve_manuscript_path(state, candidate);
    if (!resolved) return fail(std::move(resolved.error()));
    if (candidate == current.relative) return current;
    if (save_path_exists(*resolved)) continue;
    if (auto made = workspace::ensure_parent_dir(*resolved); !made) return fail(std::move(made.error()));
    const bool exists = save_path_exists(current.resolved);
    auto taken = exists ? move_without_replacing(current.resolved, *resolved) : claim_free_name(*resolved, package_wanted);
    if (!taken) return fail(std::move(taken.error()));
    if (!*taken) continue;
    return SaveTarget{candidate, std::move(*resolved), !exists && package_wanted};
  }
  return fail(os_error(std::make_error_code(std::errc::file_exists)));
}

// A package's "content" and "script" into the answer. The script's body is the saved
// text (left out of `script` by the persistence, or equal to it), so the text is
// escaped once and both members hold that one copy of it; the answer is then written
// out without the text ever being copied into a value. Text that is not valid UTF-8
// (which only a caller inside the program can hand in) goes in as plain values, written
// with the usual replacement.
void add_content_and_script(Json& answer, std::vector<JsonAnswer::TextMember>& text_members, Json script,
                            bool script_body_left_out, std::string_view content) {
  const Json* approval = json_member(&script, "approval");
  const Json* body = json_member(&script, "body");
  const bool body_is_content =
      script.is_object() && approval != nullptr &&
      (script_body_left_out ? script.size() == 1
                            : script.size() == 2 && body != nullptr && body->is_string() &&
                                  body->get_ref<const std::string&>() == content);
  auto escaped = std::make_shared<std::string>();
  if (!append_json_string_if_valid(*escaped, content)) {
    answer["content"] = std::string(content);
    if (script_body_left_out) script["body"] = std::string(content);
    answer["script"] = std::move(script);
    return;
  }
  text_members.push_back({"content", {escaped}});
  // The approval is small; it goes in as text only when reading that text back gives
  // it again (no malformed text in it), as a member held as text must.
  std::string approval_text;
  if (body_is_content) append_json_text(approval_text, *approval);
  if (!body_is_content || Json::parse(approval_text, nullptr, false) != *approval) {
    answer["script"] = std::move(script);
    if (script_body_left_out) answer["script"]["body"] = std::string(content);
    return;
  }
  auto head = std::make_shared<std::string>("{");
  append_json_string(*head, "approval");
  *head += ':';
  *head += approval_text;
  *head += ',';
  append_json_string(*head, "body");
  *head += ':';
  static const auto kClose = std::make_shared<const std::string>("}");
  text_members.push_back({"script", {std::move(head), std::move(escaped), kClose}});
}

}  // namespace

std::string normalize_manuscript_title_candidate(std::string_view text) {
  std::string result;
  for (std::string_view word : split_unicode_white_space(trim_text(text))) {
    if (!result.empty()) result += ' ';
    for (char c : word) {
      switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
          result += '-';
          break;
        default:
          result += c;
      }
    }
  }
  return std::string(trim_text(result));
}

std::string manuscript_text_version(std::string_view text) { return workspace::text_content_hash(text); }

std::string manuscript_text_at(const fs::path& resolved) {
  ManuscriptHeld held = manuscript_held_at(resolved);
  return held.shown ? std::move(held.bytes) : std::string();
}

ManuscriptHeld manuscript_held_at(const fs::path& resolved) {
  const fs::path file = helpers::is_manuscript_package_path(resolved)
                            ? helpers::package_entry_path(resolved, helpers::read_json_value_or(
                                                                        resolved / "manifest.json", Json::object()))
                            : resolved;
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return {};
  auto bytes = workspace::read_file_bytes(file);
  if (!bytes) return ManuscriptHeld{"", false};
  const bool shown = is_valid_utf8(*bytes);
  return ManuscriptHeld{std::move(*bytes), shown};
}

Json text_conflict_answer(std::string current_text, std::string_view error) {
  std::string version = manuscript_text_version(current_text);
  return Json{{"currentContent", std::move(current_text)},
              {"currentVersion", std::move(version)},
              {"error", std::string(error)},
              {"reason", "conflict"},
              {"success", false}};
}

Result<Json> manuscript_conflict_refusal(const AppState& state, std::string_view path, const Error& error) {
  auto resolved = helpers::resolve_manuscript_path(state, path);
  if (!resolved) return fail(std::move(resolved.error()));
  return text_conflict_answer(manuscript_text_at(*resolved), error.message());
}

Result<JsonAnswer> save_manuscript_content_answer(AppState& state, std::string_view path, std::string_view content,
                                                  const std::optional<Json>& metadata, std::string_view source,
                                                  const std::optional<std::string>& base_version,
                                                  std::optional<ManuscriptRenamedBySave>* renamed) {
  auto relative = save_relative_path(state, path);
  if (!relative) return fail(std::move(relative.error()));
  auto resolved = helpers::resolve_manuscript_path(state, path);
  if (!resolved) return fail(std::move(resolved.error()));
  SaveTarget target{std::move(*relative), std::move(*resolved)};
  // Held to the end of the save, so no other save of this manuscript lands between the
  // version check and the write.
  const auto save_lock = lock_manuscript_save(target.resolved);
  if (base_version && save_path_exists(target.resolved)) {
    // Compared by what the file holds, not by the text a load shows: a file that is not
    // UTF-8 text loads as empty, and a save made over that empty text must not replace
    // words the editor never showed.
    const ManuscriptHeld held = manuscript_held_at(target.resolved);
    if (!held.shown) return fail(ErrorKind::conflict, std::string(kNotShownAsText));
    if (manuscript_text_version(held.bytes) != *base_version) {
      return fail(ErrorKind::conflict, std::string(kChangedElsewhere));
    }
  }
  const Json meta = metadata && metadata->is_object() ? *metadata : Json::object();
  std::optional<std::string> title = payload_string(meta, "title");
  const bool package_wanted = meta.contains("packageKind") || meta.contains("kind");
  // A manuscript the caller loaded and that is gone now is written as new only where the
  // tree will list it: a Markdown file. Anything else (a package removed by another
  // program, whose kind the editor does not send) would come back as a plain file
  // without ".md" that the tree never shows, the text saved but out of the user's reach.
  // Guessing the package's kind could make a video a post, so the save is refused instead
  // and the text stays in the editor, where the user can keep it in a new manuscript.
  if (base_version && !package_wanted && !target.relative.ends_with(".md") && !save_path_exists(target.resolved)) {
    return fail(std::string(kRemovedElsewhere));
  }

  // Where the text stood before a rename after its heading, so a write that then fails
  // leaves the manuscript under its old name (and no empty file under a new one).
  std::optional<SaveTarget> before_rename;
  bool renamed_existing = false;
  if (!helpers::is_manuscript_package_path(target.resolved)) {
    const std::string stem = helpers::title_from_relative_path(fs::path(target.relative));
    if ((title && is_placeholder_title(*title)) || is_placeholder_stem(stem)) {
      if (auto heading = first_heading_title(content)) {
        // A rename that cannot be made leaves the name as it is: the text is saved all
        // the same, under the name the answer reports.
        const bool existed = save_path_exists(target.resolved);
        auto renamed = rename_after_heading(state, target, *heading, package_wanted);
        if (renamed && renamed->resolved != target.resolved) {
          before_rename = target;
          renamed_existing = existed;
        }
        if (renamed) target = std::move(*renamed);
        title = std::move(*heading);
      }
    }
  }

  if ((!save_path_exists(target.resolved) || target.claimed_folder) && package_wanted) {
    const std::string package_title = title.value_or(helpers::title_from_relative_path(fs::path(target.relative)));
    const std::string kind = payload_string(meta, "packageKind").value_or(payload_string(meta, "kind").value_or("post"));
    const auto package_lock = lock_manuscript_package(target.resolved);
    if (auto created = manuscript_package::create_manuscript_package(target.resolved, content, kind, package_title);
        !created) {
      return fail(std::move(created.error()));
    }
  }

  const auto tell_renamed = [&] {
    if (renamed != nullptr && before_rename && renamed_existing) {
      *renamed = ManuscriptRenamedBySave{before_rename->resolved, target.relative};
    }
  };
  Json answer{{"newPath", target.relative}, {"success", true}, {"title", title ? Json(*title) : Json(nullptr)}};
  if (helpers::is_manuscript_package_path(target.resolved)) {
    Json package_metadata = meta;
    if (title) package_metadata["title"] = *title;
    auto persisted = persist_package_script_body_written(state, target.resolved,
                                                         manuscript_package::package_folder_name(target.resolved),
                                                         content, package_metadata, source);
    if (!persisted) return fail(std::move(persisted.error()));
    // The entry document holds the saved text: the persistence writes it and the page
    // sync derives its files from it without touching it. Its version is computed from
    // that text, never read back: a change another program makes right after the write
    // must meet the editor's next save as a conflict, not be handed over as its own.
    answer["version"] = manuscript_text_version(content);
    std::vector<JsonAnswer::TextMember> text_members;
    add_content_and_script(answer, text_members, std::move(persisted->script), persisted->script_body_left_out,
                           content);
    std::vector<JsonAnswer::WrittenMember> written;
    if (persisted->written_state) {
      written.emplace_back("state", std::move(persisted->written_state));
    } else {
      answer["state"] = std::move(persisted->state);
    }
    tell_renamed();
    return JsonAnswer(std::move(answer), std::move(written), std::move(text_members));
  }
  // Replaced whole, never truncated in place: a crash mid-save keeps the old text.
  if (auto written = replace_manuscript_file(target.resolved, content); !written) {
    if (before_rename) {
      if (renamed_existing) {
        (void)move_without_replacing(target.resolved, before_rename->resolved);
      } else if (std::error_code error; fs::is_regular_file(target.resolved, error) &&
                                          fs::file_size(target.resolved, error) == 0 && !error) {
        fs::remove(target.resolved, error);
      }
    }
    return fail(std::move(written.error()));
  }
  answer["content"] = std::string(content);
  answer["version"] = manuscript_text_version(content);
  tell_renamed();
  return JsonAnswer(std::move(answer));
}

Result<Json> save_manuscript_content(AppState& state, std::string_view path, std::string_view content,
                                     const std::optional<Json>& metadata, std::string_view source,
                                     const std::optional<std::string>& base_version) {
  auto answer = save_manuscript_content_answer(state, path, content, metadata, source, base_version);
  if (!answer) return fail(std::move(answer.error()));
  return std::move(*answer).into_value();
}

}  // namespace vantor::manuscripts
