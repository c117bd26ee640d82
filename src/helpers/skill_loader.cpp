/*
 * Turns SKILL.md texts into skill records, parsed settings and fingerprints. Discovery walks a
 * root folder, reads each skill file as UTF-8, unifies its line ends and takes name and
 * description from the front matter. Loading later splits such a record's body into settings and
 * prompt text and hashes the result. Both paths find the block through the same front_matter
 * helper, which expects LF line ends, so normalising has to come first. Apart from constant tables
 * the functions share no state, and most helpers pass views into a text their caller keeps alive.
 */
#include "helpers/skill_loader.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "helpers/prompt_library.h"
#include "helpers/relative_paths.h"
#include "platform/dirs.h"

namespace vantor::helpers::skill_loader {

namespace fs = std::filesystem;

// A CR LF pair becomes one LF because the LF after a CR is skipped, so "a\r\n\rb" gives "a\n\nb".
// The result is never longer than the input, which makes the single reserve enough.
std::string normalize_line_endings(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::string(text);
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

namespace {

// Finds the offset by subtracting pointers, which works because trim_text returns a view into its
// argument. A blank text returns early with a view that does not point into the text, so callers
// must not do pointer arithmetic on that result.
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
// Both views point into the caller's text, which must outlive them. The text must already have LF
// line ends, as a CR before the LF would hide the markers. Blank text before the opening marker is
// skipped.
std::optional<FrontMatter> front_matter(std::string_view normalized) {
  const std::string_view text = trim_start(normalized);
  if (!text.starts_with("---\n")) return std::nullopt;
  // The closing sequence starts on its own line after at least one block line, so the
  // search begins at the last character of the opening: "---\n---\n" has no block.
  const std::size_t close = text.find("\n---\n", 3);
  // For "---\nname: a\n---\nBody" the closing sequence is found at 11, so the block is the 7
  // characters from 4 and the body starts at 16, after the 5 characters of the sequence.
  if (close == std::string_view::npos || close < 4) return std::nullopt;
  return FrontMatter{text.substr(4, close - 4), text.substr(close + 5)};
}

// The views share the block's storage. The loop runs while start <= size, so an empty block gives
// one empty line and "a\n" gives "a" and "".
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

// The double quotes go first and in any number, so "'x'" in double quotes ends as x, while double
// quotes inside single ones stay. The two ends are handled separately, and an unpaired quote is
// removed too.
std::string strip_quotes(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  while (!value.empty() && value.front() == '\'') value.remove_prefix(1);
  while (!value.empty() && value.back() == '\'') value.remove_suffix(1);
  return std::string(value);
}

// Counts leading blank characters, a tab counting as one. The line must not be blank: trim_start
// then returns a view outside the line and the subtraction would have no meaning.
std::size_t indent_of(std::string_view line) {
  return static_cast<std::size_t>(trim_start(line).data() - line.data());
}

// Binary mode keeps CR characters as stored on every platform, leaving line ends to
// normalize_line_endings. A file that is not valid UTF-8 is treated like one that cannot be
// opened, so the later steps work on valid text only.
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
  // For "# Title\n\nOne\ntwo\n\nthree" the result is "One two": the heading and the blank line
  // after it come before any text, and the next blank line ends the paragraph.
  std::string joined;
  bool taken_any = false;
  bool heading_dropped = false;
  for (std::string_view line : split_lines(body)) {
    const std::string_view trimmed = trim_text(line);
    if (trimmed.empty()) {
      if (taken_any) break;
      continue;
    }
    // Only one heading is dropped. A second line starting with "#" counts as text, so a body made
    // of two headings gives the second one, marks included.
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

// Being stable, the sort keeps records whose names differ only in letter case in the order they
// came in.
void sort_by_lower_name(std::vector<runtime_records::SkillRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return ascii_lower(a.name) < ascii_lower(b.name);
  });
}

}  // namespace

// ---- Settings -------------------------------------------------------------------------

namespace {

// One value per setting, however many spellings its key has. A new setting needs spellings in the
// table of setting_key and a case in apply_setting, or its line is ignored.
enum class SettingKey {
  allowed_runtime_modes, allowed_tool_pack, allowed_tools, blocked_tools, hook_mode, auto_activate,
  activation_scope, prompt_prefix, prompt_suffix, context_note, activation_hint, max_prompt_chars, hidden,
};

// Expects a trimmed, lower-cased key, so camel case such as allowedToolPack is matched by the
// entry "allowedtoolpack". Table entries must therefore be lower case themselves. Unknown keys
// give nothing, which lets a front matter carry other keys such as name.
std::optional<SettingKey> setting_key(std::string_view key) {
  struct Entry {
    std::string_view name;
    SettingKey key;
  };
  static constexpr Entry kKeys[] = {
      {"allowedruntimemodes", SettingKey::allowed_runtime_modes}, {"runtime_modes", SettingKey::allowed_runtime_modes},
      {"runtime-modes", SettingKey::allowed_runtime_modes},       {"allowedtoolpack", SettingKey::allowed_tool_pack},
      {"tool_pack", SettingKey::allowed_tool_pack},               {"tool-pack", SettingKey::allowed_tool_pack},
      {"allowedtools", SettingKey::allowed_tools},                {"allowed_tools", SettingKey::allowed_tools},
      {"allowed-tools", SettingKey::allowed_tools},               {"blockedtools", SettingKey::blocked_tools},
      {"blocked_tools", SettingKey::blocked_tools},               {"blocked-tools", SettingKey::blocked_tools},
      {"hookmode", SettingKey::hook_mode},                        {"hook_mode", SettingKey::hook_mode},
      {"hook-mode", SettingKey::hook_mode},                       {"autoactivate", SettingKey::auto_activate},
      {"auto_activate", SettingKey::auto_activate},               {"auto-activate", SettingKey::auto_activate},
      {"activationscope", SettingKey::activation_scope},          {"activation_scope", SettingKey::activation_scope},
      {"activation-scope", SettingKey::activation_scope},         {"promptprefix", SettingKey::prompt_prefix},
      {"prompt_prefix", SettingKey::prompt_prefix},               {"prompt-prefix", SettingKey::prompt_prefix},
      {"promptsuffix", SettingKey::prompt_suffix},                {"prompt_suffix", SettingKey::prompt_suffix},
      {"prompt-suffix", SettingKey::prompt_suffix},               {"contextnote", SettingKey::context_note},
      {"context_note", SettingKey::context_note},                 {"context-note", SettingKey::context_note},
      {"activationhint", SettingKey::activation_hint},            {"activation_hint", SettingKey::activation_hint},
      {"activation-hint", SettingKey::activation_hint},           {"maxpromptchars", SettingKey::max_prompt_chars},
      {"max_prompt_chars", SettingKey::max_prompt_chars},         {"max-prompt-chars", SettingKey::max_prompt_chars},
      {"hidden", SettingKey::hidden},                             {"internal", SettingKey::hidden},
      {"hidefromlist", SettingKey::hidden},                       {"hide_from_list", SettingKey::hidden},
      {"hide-from-list", SettingKey::hidden},
  };
  for (const Entry& entry : kKeys) {
    if (entry.name == key) return entry.key;
  }
  return std::nullopt;
}

// Turns an empty value into an absent one. Blanks inside quotes count as content, because trimming
// happens before the quotes are removed.
std::optional<std::string> text_value(std::string_view raw) {
  std::string value = normalize_string(raw);
  if (value.empty()) return std::nullopt;
  return value;
}

// The brackets are optional and removed only as a pair. Each item is trimmed and unquoted on its
// own and empty items are dropped, so [a, "b", , c] gives a, b and c. A comma inside quotes still
// separates items.
std::vector<std::string> list_value(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '[' && raw.back() == ']') raw = raw.substr(1, raw.size() - 2);
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= raw.size()) {
    std::size_t comma = raw.find(',', start);
    if (comma == std::string_view::npos) comma = raw.size();
    std::string item = normalize_string(raw.substr(start, comma - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = comma + 1;
  }
  return items;
}

// Accepts decimal digits after at most one "+", so "+12" gives 12 while "-1", "12k" and a lone "+"
// give nothing.
std::optional<std::uint64_t> number_value(std::string_view raw) {
  if (raw.starts_with('+')) raw.remove_prefix(1);
  if (raw.empty() || !std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  // The digits are already checked, so what remains to catch is overflow: 18446744073709551616,
  // one above the 64-bit maximum, gives nothing instead of a wrapped value.
  if (error != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
  return value;
}

// Each case assigns the field outright, so the last line for a setting wins even when it is empty
// or malformed: a later empty promptPrefix clears an earlier one, and a later unparsable
// maxPromptChars removes the limit.
void apply_setting(SkillMetadataRecord& metadata, SettingKey key, std::string_view raw) {
  switch (key) {
    case SettingKey::allowed_runtime_modes: metadata.allowed_runtime_modes = list_value(raw); break;
    case SettingKey::allowed_tool_pack: metadata.allowed_tool_pack = text_value(raw); break;
    case SettingKey::allowed_tools: metadata.allowed_tools = list_value(raw); break;
    case SettingKey::blocked_tools: metadata.blocked_tools = list_value(raw); break;
    case SettingKey::hook_mode: metadata.hook_mode = text_value(raw); break;
    case SettingKey::auto_activate: metadata.auto_activate = parse_bool(raw); break;
    case SettingKey::activation_scope: {
      auto scope = text_value(raw);
      // The lower-cased form is what the JSON and the fingerprint see, so changing only the letter
      // case of a scope changes neither.
      metadata.activation_scope = scope ? std::optional<std::string>(ascii_lower(*scope)) : std::nullopt;
      break;
    }
    case SettingKey::prompt_prefix: metadata.prompt_prefix = text_value(raw); break;
    case SettingKey::prompt_suffix: metadata.prompt_suffix = text_value(raw); break;
    case SettingKey::context_note: metadata.context_note = text_value(raw); break;
    case SettingKey::activation_hint: metadata.activation_hint = text_value(raw); break;
    case SettingKey::max_prompt_chars: metadata.max_prompt_chars = number_value(raw); break;
    case SettingKey::hidden: metadata.hidden = parse_bool(raw); break;
  }
}

// Both branches build an OrderedJson, giving the conditional expression a single type.
OrderedJson skill_setting_json(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

// OrderedJson keeps insertion order, so the order of these assignments is the key order of the
// output.
OrderedJson skill_metadata_json(const SkillMetadataRecord& metadata) {
  OrderedJson out = OrderedJson::object();
  out["allowedRuntimeModes"] = metadata.allowed_runtime_modes;
  out["allowedToolPack"] = skill_setting_json(metadata.allowed_tool_pack);
  out["allowedTools"] = metadata.allowed_tools;
  out["blockedTools"] = metadata.blocked_tools;
  out["hookMode"] = skill_setting_json(metadata.hook_mode);
  out["autoActivate"] = metadata.auto_activate;
  out["activationScope"] = skill_setting_json(metadata.activation_scope);
  out["promptPrefix"] = skill_setting_json(metadata.prompt_prefix);
  out["promptSuffix"] = skill_setting_json(metadata.prompt_suffix);
  out["contextNote"] = skill_setting_json(metadata.context_note);
  out["activationHint"] = skill_setting_json(metadata.activation_hint);
  out["maxPromptChars"] = metadata.max_prompt_chars ? OrderedJson(*metadata.max_prompt_chars) : OrderedJson(nullptr);
  out["hidden"] = metadata.hidden;
  return out;
}

bool parse_bool(std::string_view value) {
  const std::string lowered = ascii_lower(trim_text(value));
  return lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on";
}

// Trimming comes first so that the quotes are at the ends when they are stripped. Blanks inside
// the quotes survive, which lets a prompt prefix keep a trailing space.
std::string normalize_string(std::string_view value) { return strip_quotes(trim_text(value)); }

std::pair<SkillMetadataRecord, std::string> split_skill_body(std::string_view text) {
  // Only texts with CR characters need a normalised copy.
  std::string normalized_copy;
  // This view refers either to the argument or to normalized_copy, which is declared at function
  // level so that it outlives the block and body views. The returned values are copies and depend
  // on neither.
  std::string_view normalized = text;
  if (text.find('\r') != std::string_view::npos) {
    normalized_copy = normalize_line_endings(text);
    normalized = normalized_copy;
  }
  SkillMetadataRecord metadata;
  const auto matter = front_matter(normalized);
  if (!matter) return {std::move(metadata), std::string(trim_text(normalized))};
  std::string_view block = matter->block;
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    // The rest of the block is advanced before the line is examined, so the continue statements
    // below cannot repeat a line.
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    line = trim_text(line);
    if (line.empty() || line.front() == '#') continue;
    // The first colon separates key and value, so "contextNote: a: b" keeps "a: b". Lines are
    // trimmed beforehand, which means indentation has no effect and an indented "hidden: true"
    // still counts as a setting.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto key = setting_key(ascii_lower(trim_text(line.substr(0, colon))));
    if (key) apply_setting(metadata, *key, trim_text(line.substr(colon + 1)));
  }
  return {std::move(metadata), std::string(trim_text(matter->body))};
}

// The results are string literals, so the view stays valid after the call, whatever happens to the
// argument.
std::string_view normalized_activation_scope(const std::optional<std::string>& scope) {
  if (!scope || is_blank(*scope)) return "turn";
  const std::string lowered = ascii_lower(trim_text(*scope));
  if (lowered == "turn" || lowered == "single-turn" || lowered == "single_turn" || lowered == "ephemeral") return "turn";
  return "session";
}

// ---- Fingerprints ---------------------------------------------------------------------

void SkillHashFeed::text(std::string_view value) {
  // The byte 0xFF cannot occur in valid UTF-8, so it marks the end of a text without ambiguity:
  // "ab" then "c" feeds other bytes than "a" then "bc".
  hasher_.write(value);
  hasher_.write_byte(0xFF);
}

// The presence word keeps an absent value apart from an empty text, which feeds a 1 and then just
// the end mark.
void SkillHashFeed::optional_text(const std::optional<std::string>& value) {
  hasher_.write_u64_le(value ? 1 : 0);
  if (value) text(*value);
}

void SkillHashFeed::optional_flag(const std::optional<bool>& value) {
  hasher_.write_u64_le(value ? 1 : 0);
  if (value) flag(*value);
}

// With the length first, an element cannot move between two neighbouring lists without changing
// the bytes: {a}, {} and {}, {a} differ.
void SkillHashFeed::texts(const std::vector<std::string>& values) {
  hasher_.write_u64_le(values.size());
  for (const auto& value : values) text(value);
}

void SkillHashFeed::flag(bool value) { hasher_.write_byte(value ? 1 : 0); }

void SkillHashFeed::u64(std::uint64_t value) { hasher_.write_u64_le(value); }

// Sends the lowest byte first on every platform, so 0x01020304 is fed as 04 03 02 01.
void SkillHashFeed::u32(std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) hasher_.write_byte(static_cast<std::uint8_t>(value >> shift));
}

std::string SkillHashFeed::hex() const { return fmt::format("{:x}", hasher_.finish()); }

LoadedSkillRecord load_skill_record(const runtime_records::SkillRecord& record) {
  auto [metadata, body] = split_skill_body(record.body);
  const std::string lowered_name = ascii_lower(trim_text(record.name));
  // The scope is settled before anything is hashed, so the fingerprint reflects the scope in
  // effect, not the one written in the file.
  if (lowered_name == "writing-style") {
    metadata.activation_scope = "turn";
  } else if (!metadata.activation_scope && lowered_name == "writing-style-creator") {
    metadata.activation_scope = "turn";
  }

  // The order and form of these calls define the fingerprint; moving, adding or removing one
  // changes the values. Metadata and body must be fed before they are moved into the result below.
  SkillHashFeed feed;
  feed.text(record.name);
  feed.text(record.description);
  feed.text(record.location);
  feed.optional_text(record.source_scope);
  // The optional itself is fed, so an absent flag and an explicit false give different
  // fingerprints although both load as false.
  feed.optional_flag(record.is_builtin);
  feed.optional_flag(record.disabled);
  feed.text(body);
  feed.texts(metadata.allowed_runtime_modes);
  feed.optional_text(metadata.allowed_tool_pack);
  feed.texts(metadata.allowed_tools);
  feed.texts(metadata.blocked_tools);
  feed.optional_text(metadata.hook_mode);
  feed.flag(metadata.auto_activate);
  feed.optional_text(metadata.activation_scope);
  feed.optional_text(metadata.prompt_prefix);
  feed.optional_text(metadata.prompt_suffix);
  feed.optional_text(metadata.context_note);
  feed.optional_text(metadata.activation_hint);
  // Written out by hand, this follows the same layout as the other optionals: a presence word,
  // then the value if there is one.
  feed.u64(metadata.max_prompt_chars.has_value() ? 1 : 0);
  if (metadata.max_prompt_chars) feed.u64(*metadata.max_prompt_chars);

  LoadedSkillRecord loaded;
  loaded.metadata = std::move(metadata);
  loaded.name = record.name;
  loaded.description = record.description;
  loaded.location = record.location;
  loaded.body = std::move(body);
  loaded.fingerprint = feed.hex();
  loaded.source_scope = record.source_scope;
  loaded.is_builtin = record.is_builtin.value_or(false);
  loaded.disabled = record.disabled.value_or(false);
  return loaded;
}

// The order of keys carries no priority; the first matching line with a value decides. This
// differs from split_skill_body, where the last line wins.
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
      // The indent is measured on the untrimmed line, since a block value reaches as far as lines
      // are indented deeper than its key. With the key at 0, lines indented by 2 belong to it and
      // the next line at 0 ends it.
      const std::size_t key_indent = indent_of(lines[i]);
      std::vector<std::string_view> taken;
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        // Blank lines never end the block value, whatever their indent. Testing for them first
        // also keeps indent_of away from blank lines, which it cannot measure.
        const bool blank = trim_text(lines[j]).empty();
        if (!blank && indent_of(lines[j]) <= key_indent) break;
        taken.push_back(trim_text(lines[j]));
      }
      // "description: >" followed by the indented lines "One" and "two" gives "One two"; with "|"
      // they stay on two lines. Each line is trimmed, so deeper indentation within the block is
      // lost.
      const char separator = raw == ">" ? ' ' : '\n';
      for (std::size_t t = 0; t < taken.size(); ++t) {
        if (t > 0) value.push_back(separator);
        value.append(taken[t]);
      }
    } else {
      value = strip_quotes(raw);
    }
    // Trims again because removing quotes can expose blanks and a block can end in blank lines.
    // When nothing is left the search goes on, so an empty description still lets a later
    // short-description supply the text.
    const std::string_view result = trim_text(value);
    if (!result.empty()) return std::string(result);
  }
  return std::nullopt;
}

std::vector<runtime_records::SkillRecord> discover_skill_records_from_root(const fs::path& root,
                                                                          std::string_view scope,
                                                                          bool builtin) {
  std::vector<runtime_records::SkillRecord> records;
  std::error_code error;
  if (!fs::is_directory(root, error)) return records;
  // The error-code overloads keep file system failures from throwing. A failure while iterating
  // ends the walk but keeps the records found so far, whereas kind_error is separate so that one
  // unreadable entry is merely skipped.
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

    runtime_records::SkillRecord record;
    record.name = parse_frontmatter_string(content, {"name"}).value_or(folder_name);
    auto description = parse_frontmatter_string(content, {"description", "short-description", "short_description"});
    if (!description) {
      // The body view points into content, so the paragraph has to be copied out before content is
      // moved into the record further down.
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
    record.folder = utf8_lossy(entries->path().lexically_normal().string());
    records.push_back(std::move(record));
  }
  // Directory iteration has no defined order, so without this sort the list could differ between
  // systems.
  sort_by_lower_name(records);
  return records;
}

// Must follow the same naming rule as discover_skill_records_from_root, otherwise a folder could
// not be matched with its discovered record.
std::optional<std::string> skill_name_in_folder(const fs::path& folder) {
  std::error_code error;
  const fs::path skill_file = folder / "SKILL.md";
  if (!fs::is_regular_file(skill_file, error)) return std::nullopt;
  const auto text = read_skill_text(skill_file);
  if (!text) return std::nullopt;
  if (auto name = parse_frontmatter_string(normalize_line_endings(*text), {"name"})) return name;
  fs::path normal = folder.lexically_normal();
  // A path ending in a separator has an empty last part, so "skills/foo/" is first reduced to
  // "skills/foo" to get the name "foo".
  if (!normal.has_filename()) normal = normal.parent_path();
  std::string folder_name(trim_text(utf8_lossy(normal.filename().string())));
  if (folder_name.empty()) return std::nullopt;
  return folder_name;
}

// Compares paths as text without touching the disk: links are not resolved, the folder need not
// exist, and a relative folder does not match an absolute root.
std::optional<fs::path> skill_folder_in_root(const fs::path& folder, const fs::path& root) {
  fs::path plain = folder.lexically_normal();
  if (!plain.has_filename()) plain = plain.parent_path();
  // Appending an empty part gives both sides a trailing separator, so roots written as "/r/skills"
  // and "/r/skills/" compare equal. "/r/skills/a/" then yields "/r/skills/a", while
  // "/r/skills/a/b" yields nothing.
  if ((plain.parent_path() / "").lexically_normal() != (root / "").lexically_normal()) return std::nullopt;
  return plain;
}

// Comparing slugs makes "Note.Taker" and "note-taker" the same, since dots become dashes.
bool same_skill_folder_name(std::string_view a, std::string_view b) {
  return equals_ignore_ascii_case(slug_from_relative_path(trim_text(a)), slug_from_relative_path(trim_text(b)));
}

// The argument is lower-cased before the lookup, so names added to the list must be lower case to
// match.
bool is_deprecated_builtin_skill_name(std::string_view name) {
  static const std::vector<std::string_view> kRetired = {"richpost-layout-designer", "vantor-image-director",
                                                         "vantor-video-director", "richpost-theme-editor",
                                                         "dbs-xhs-title"};
  const std::string lowered = ascii_lower(trim_text(name));
  return std::find(kRetired.begin(), kRetired.end(), lowered) != kRetired.end();
}

std::vector<runtime_records::SkillRecord> discover_builtin_skill_records() {
  std::vector<runtime_records::SkillRecord> kept;
  // The set lives across all roots, which is what gives earlier roots precedence: a name already
  // inserted makes insert report false and the later record is dropped.
  std::unordered_set<std::string> names;
  for (const auto& root : helpers::vantor_builtin_skill_roots()) {
    for (auto& record : discover_skill_records_from_root(root, "builtin", true)) {
      if (is_deprecated_builtin_skill_name(record.name)) continue;
      if (!names.insert(ascii_lower(record.name)).second) continue;
      kept.push_back(std::move(record));
    }
  }
  // Each root's records arrive sorted, but appending several roots breaks the overall order, so
  // the merged list is sorted again.
  sort_by_lower_name(kept);
  return kept;
}

std::vector<fs::path> skill_source_roots(const std::optional<fs::path>& workspace) {
  std::vector<fs::path> candidates;
  if (workspace) candidates.push_back(*workspace / "skills");
  fs::path home = platform::dirs::home_dir();
  // Without a known home folder the search falls back to the current directory, giving
  // "./.agents/skills".
  if (home.empty()) home = ".";
  candidates.push_back(home / ".agents" / "skills");
  std::vector<fs::path> roots;
  for (auto& candidate : candidates) {
    std::error_code error;
    // Candidates that are missing or cannot be examined are left out, so the result may be empty.
    // Order is kept, so the workspace folder stays ahead of the user's.
    if (fs::is_directory(candidate, error)) roots.push_back(std::move(candidate));
  }
  return roots;
}

}  // namespace vantor::helpers::skill_loader
