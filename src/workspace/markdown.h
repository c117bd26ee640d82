#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace vantor::workspace {

// Text helpers for Markdown manuscripts, HTML drafts and model answers. All pure.
// Lines are split at LF, a CR right before the LF is dropped, a final LF makes no
// extra empty line.

// Replaces "&", "<", ">", the double quote and the apostrophe by their entities ("&"
// first, so an existing entity is escaped again).
std::string escape_html(std::string_view text);

// A one-line plain summary of at most 72 characters: fences become blanks, blank lines
// and "---" lines drop out, leading "#" marks go, the rest is joined with blanks.
std::string markdown_summary(std::string_view markdown);

// "<article>", an "<h1>" with the escaped title when the title is not empty, one "<p>"
// per non-blank trimmed line (escaped), "</article>". Markdown syntax is not converted.
std::string markdown_to_html(std::string_view title, std::string_view markdown);

// One JSON value out of a model's free-form answer: the whole trimmed text, else the
// first fenced block, else the span from the first "{" to the last "}".
std::optional<Json> parse_json_value_from_text(std::string_view text);

// The leading front-matter block (opening "---" line through the first later line that
// trims to "---" or "...", LF line ends, no trailing LF) and the body after it (leading
// LFs removed). Absent when the text does not begin with "---" and a line break, or
// the block never closes.
std::optional<std::pair<std::string, std::string>> split_markdown_frontmatter(
    std::string_view markdown);

// The text's lines, split as described above.
std::vector<std::string_view> split_markdown_lines(std::string_view text);
// The body when there is front matter, else the whole text with CRLF turned into LF.
std::string strip_markdown_frontmatter(std::string_view markdown);

// The front-matter block with its delimiter lines, if there is one.
std::optional<std::string> extract_markdown_frontmatter_block(std::string_view markdown);

// The body with LF line ends, preceded by the block (trailing LFs removed) and a blank
// line; the block and one LF alone when the body is empty. The block is written as
// given: it carries its own "---" lines.
std::string compose_markdown_with_frontmatter(std::string_view body,
                                              const std::optional<std::string>& block);

// The "key: value" fields of a front-matter block as a JSON object. Each line stands
// alone: JSON-looking values ({…}, […], "…") are parsed as JSON, signed 64-bit
// integers become numbers, everything else stays text; a later key replaces an earlier.
Json read_markdown_frontmatter_fields(std::string_view block);

}  // namespace vantor::workspace
