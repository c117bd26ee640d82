#include "helpers/skill_loader.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include "base/text_helpers.h"
#include "helpers/prompt_library.h"
#include "helpers/relative_paths.h"
#include "platform/dirs.h"

namespace vantor::skills::loader {

namespace fs = std::filesystem;

namespace {

std::string normalize_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string_view trim_start(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// The block and the body part of a normalised text, or nothing when it has no
// well-formed front-matter block.
struct FrontMatter {
  std::string_view block;
  std::string_view body;
};
std::optional<FrontMatter> front_matter(std::string_view normalized) {
  const std::string_view text = trim_start(normalized);
  if (!text.starts_with("---\n")) return std::nullopt;
  // The closing sequence starts on its own line after at least one block line, so the
  // search begins at the last character of the opening: "---\n---\n" has no block.
  const std::size_t close = text.find("\n---\n", 3);
  if (close == std::string_view::npos || close < 4) return std::nullopt;
  return FrontMatter{text.substr(4, close - 4), text.substr(close + 5)};
}

std::vector<std::string_view> split_lines(std::string_view block) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= block.size()) {
    std::size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    lines.push_back(block.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string strip_quotes(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  while (!value.empty() && value.front() == '\'') value.remove_prefix(1);
  while (!value.empty() && value.back() == '\'') value.remove_suffix(1);
  return std::string(value);
}

std::size_t indent_of(std::string_view line) {
  return static_cast<std::size_t>(trim_start(line).data() - line.data());
}

std::optional<std::string> read_skill_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The first paragraph of the body part: trimmed lines up to the first blank line after
// some text, the first heading line dropped, joined with blanks.
std::string first_paragraph(std::string_view body) {
  std::string joined;
  bool taken_any = false;
  bool heading_dropped = false;
  for (std::string_view line : split_lines(body)) {
    const std::string_view trimmed = trim_text(line);
    if (trimmed.empty()) {
      if (taken_any) break;
      continue;
    }
    if (!heading_dropped && trimmed.starts_with("#")) {
      heading_dropped = true;
      continue;
    }
    if (taken_any) joined.push_back(' ');
    joined.append(trimmed);
    taken_any = true;
  }
  return joined;
}

void sort_by_lower_name(std::vector<runtime::types::SkillRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return ascii_lower(a.name) < ascii_lower(b.name);
  });
}

}  // namespace

std::optional<std::string> parse_frontmatter_string(std::string_view text,
                                                     const std::vector<std::string_view>& keys) {
  const std::string normalized = normalize_line_endings(text);
  const auto matter = front_matter(normalized);
  if (!matter) return std::nullopt;
  std::vector<std::string> wanted;
  for (auto key : keys) wanted.push_back(ascii_lower(trim_text(key)));

  const auto lines = split_lines(matter->block);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = trim_text(lines[i]);
    if (line.empty() || line.starts_with("#")) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = ascii_lower(trim_text(line.substr(0, colon)));
    if (std::find(wanted.begin(), wanted.end(), key) == wanted.end()) continue;

    const std::string_view raw = trim_text(line.substr(colon + 1));
    std::string value;
    if (raw == ">" || raw == "|") {
      const std::size_t key_indent = indent_of(lines[i]);
      std::vector<std::string_view> taken;
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        const bool blank = trim_text(lines[j]).empty();
        if (!blank && indent_of(lines[j]) <= key_indent) break;
        taken.push_back(trim_text(lines[j]));
      }
      const char separator = raw == ">" ? ' ' : '\n';
      for (std::size_t t = 0; t < taken.size(); ++t) {
        if (t > 0) value.push_back(separator);
        value.append(taken[t]);
      }
    } else {
      value = strip_quotes(raw);
    }
    const std::string_view result = trim_text(value);
    if (!result.empty()) return std::string(result);
  }
  return std::nullopt;
}

std::vector<runtime::types::SkillRecord> discover_skill_records_from_root(const fs::path& root,
                                                                          std::string_view scope,
                                                                          bool builtin) {
  std::vector<runtime::types::SkillRecord> records;
  std::error_code error;
  if (!fs::is_directory(root, error)) return records;
  for (fs::directory_iterator entries(root, error), end; !error && entries != end; entries.increment(error)) {
    std::error_code kind_error;
    if (!fs::is_directory(entries->path(), kind_error)) continue;
    const fs::path skill_file = entries->path() / "SKILL.md";
    if (!fs::is_regular_file(skill_file, kind_error)) continue;
    const auto text = read_skill_text(skill_file);
    if (!text) continue;
    std::string content = normalize_line_endings(*text);
    const std::string folder_name =
        std::string(trim_text(utf8_lossy(entries->path().filename().string())));
    if (folder_name.empty()) continue;

    runtime::types::SkillRecord record;
    record.name = parse_frontmatter_string(content, {"name"}).value_or(folder_name);
    auto description = parse_frontmatter_string(content, {"description", "short-description", "short_description"});
    if (!description) {
      const auto matter = front_matter(content);
      const std::string paragraph = first_paragraph(matter ? matter->body : std::string_view(content));
      description = paragraph.empty() ? std::string("Skill") : paragraph;
    }
    record.description = std::move(*description);
    record.location = "skills://" + helpers::slug_from_relative_path(record.name);
    record.body = std::move(content);
    record.source_scope = std::string(scope);
    record.is_builtin = builtin;
    record.disabled = false;
    records.push_back(std::move(record));
  }
  sort_by_lower_name(records);
  return records;
}

bool is_deprecated_builtin_skill_name(std::string_view name) {
  static const std::vector<std::string_view> kRetired = {"richpost-layout-designer", "vantor-image-director",
                                                         "vantor-video-director", "richpost-theme-editor",
                                                         "dbs-xhs-title"};
  const std::string lowered = ascii_lower(trim_text(name));
  return std::find(kRetired.begin(), kRetired.end(), lowered) != kRetired.end();
}

std::vector<runtime::types::SkillRecord> discover_builtin_skill_records() {
  std::vector<runtime::types::SkillRecord> kept;
  std::unordered_set<std::string> names;
  for (const auto& root : helpers::vantor_builtin_skill_roots()) {
    for (auto& record : discover_skill_records_from_root(root, "builtin", true)) {
      if (is_deprecated_builtin_skill_name(record.name)) continue;
      if (!names.insert(ascii_lower(record.name)).second) continue;
      kept.push_back(std::move(record));
    }
  }
  sort_by_lower_name(kept);
  return kept;
}

std::vector<fs::path> skill_source_roots(const std::optional<fs::path>& workspace) {
  std::vector<fs::path> candidates;
  if (workspace) candidates.push_back(*workspace / "skills");
  fs::path home = platform::dirs::home_dir();
  if (home.empty()) home = ".";
  candidates.push_back(home / ".agents" / "skills");
  std::vector<fs::path> roots;
  for (auto& candidate : candidates) {
    std::error_code error;
    if (fs::is_directory(candidate, error)) roots.push_back(std::move(candidate));
  }
  return roots;
}

}  // namespace vantor::skills::loader
