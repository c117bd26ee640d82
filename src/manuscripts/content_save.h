#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_text_answer.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::manuscripts {

// Saves manuscript text at a path under the manuscripts folder (relative, or absolute
// inside it; a package is addressed by its folder).
//
// The title is the metadata's non-blank "title". Unless the path is an existing
// package, a placeholder title ("未命名", "untitled-…") or a placeholder file stem
// (digits only, "untitled", "untitled-…") makes the first Markdown heading the title,
// and the file is renamed after it ("<title>.md", then "<title>-2.md" and so on when
// taken; no ".md" when the name would hold a dot). A new path whose metadata has a
// "packageKind" or "kind" key becomes a package of that kind (default "post") first.
// A package gets the text through the package script persistence with the metadata
// (its title set to the settled one) and `source`; anything else is written whole,
// exactly as received, with missing parent folders created.
//
// Answers {"content", "newPath", "success", "title", "version"} (the title null when
// none was settled), plus "script" and "state" for a package. "newPath" is the path
// relative to the manuscripts folder, also for an absolute path; "version" names the
// text the manuscript now holds. A rename or package creation stays in place when a
// later step fails.
//
// A caller that names the version of the text it replaces (`base_version`, as a load or
// an earlier save answered it) never overwrites a change made since: when the
// manuscript holds another text, nothing is written and the save fails with an error of
// kind `conflict`; so does one over a manuscript that is not UTF-8 text (it loads as
// empty, and its words must not be replaced unseen). Saves of one manuscript take
// turns, so two of them on the same base cannot both pass the check. A Markdown
// manuscript that is no longer there is written as new; any other (a package removed
// elsewhere) fails with a message saying so, since it would come back as a file the tree
// never lists. Without a version the text replaces whatever is there.
Result<Json> save_manuscript_content(AppState& state, std::string_view path, std::string_view content,
                                     const std::optional<Json>& metadata, std::string_view source,
                                     const std::optional<std::string>& base_version = std::nullopt);

// Where a save renamed a manuscript that was already there after its heading: the path
// it had (as `helpers::resolve_manuscript_path` gives it) and its new relative path.
struct ManuscriptRenamedBySave {
  std::filesystem::path from;
  std::string to_relative;
};

// The same answer for a caller that writes it out: a package's "content", "script" and
// "state" are held with their compact text (the long text escaped once for both). A
// caller that keeps things by the manuscript's path learns in `renamed` of a rename
// made by a save that succeeded.
Result<JsonAnswer> save_manuscript_content_answer(AppState& state, std::string_view path, std::string_view content,
                                                  const std::optional<Json>& metadata, std::string_view source,
                                                  const std::optional<std::string>& base_version = std::nullopt,
                                                  std::optional<ManuscriptRenamedBySave>* renamed = nullptr);

// The version that names a manuscript text: a SHA-256 of its bytes, in hex.
std::string manuscript_text_version(std::string_view text);

// The text of the manuscript at a resolved path as the editor loads it: a package's
// entry document, or the file itself; "" when there is nothing readable as UTF-8 text.
std::string manuscript_text_at(const std::filesystem::path& resolved);

// What the manuscript at a resolved path holds (a package's entry document, or the file
// itself): its bytes and whether a load shows them, that is whether they could be read
// and are UTF-8 text. Nothing there holds the empty text, shown.
struct ManuscriptHeld {
  std::string bytes;
  bool shown = true;
};
ManuscriptHeld manuscript_held_at(const std::filesystem::path& resolved);

// What a channel answers for a write refused because the text changed since the version
// the caller named: {"success": false, "error", "reason": "conflict", "currentContent",
// "currentVersion"}, the text there now and its version, for the writer to decide on.
Json text_conflict_answer(std::string current_text, std::string_view error);

// The same for a save of the manuscript at `path` refused with a conflict.
Result<Json> manuscript_conflict_refusal(const AppState& state, std::string_view path, const Error& error);

// A heading as a file-name-safe title: trimmed, each of " * / : < > ? \ | turned into
// "-", every run of white space into one space, trimmed again.
std::string normalize_manuscript_title_candidate(std::string_view text);

}  // namespace vantor::manuscripts
