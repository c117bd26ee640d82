#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_text_answer.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::manuscripts {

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
// Answers {"content", "newPath", "success", "title"} (the title null when none was
// settled), plus "script" and "state" for a package. "newPath" is the path relative to
// the manuscripts folder, also for an absolute path. A rename or package creation stays
// in place when a later step fails.
Result<Json> save_manuscript_content(AppState& state, std::string_view path, std::string_view content,
                                     const std::optional<Json>& metadata, std::string_view source);

// The same answer for a caller that writes it out: a package's "content", "script" and
// "state" are held with their compact text (the long text escaped once for both).
Result<JsonAnswer> save_manuscript_content_answer(AppState& state, std::string_view path, std::string_view content,
                                                  const std::optional<Json>& metadata, std::string_view source);

// A heading as a file-name-safe title: trimmed, each of " * / : < > ? \ | turned into
// "-", every run of white space into one space, trimmed again.
std::string normalize_manuscript_title_candidate(std::string_view text);

}  // namespace vantor::commands::manuscripts
