#pragma once

// Reads skill folders: a skill is a direct sub-folder of a root holding a "SKILL.md",
// whose optional front-matter block ("---" LF ... LF "---" LF) names and describes it.
// Nothing here writes or reports an error: unreadable roots, folders and files simply
// give fewer records, and malformed settings give their defaults.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/siphash.h"

#include "base/json.h"
#include "runtime_records/mcp_skill_hook.h"

namespace vantor::helpers::skill_loader {

// The settings of a SKILL.md front matter. Declaration order is the key order of its
// JSON form; absent values are written as null.
struct SkillMetadataRecord {
  std::vector<std::string> allowed_runtime_modes;
  std::optional<std::string> allowed_tool_pack;
  std::vector<std::string> allowed_tools;
  std::vector<std::string> blocked_tools;
  std::optional<std::string> hook_mode;
  bool auto_activate = false;
  std::optional<std::string> activation_scope;  // lower-cased
  std::optional<std::string> prompt_prefix;
  std::optional<std::string> prompt_suffix;
  std::optional<std::string> context_note;
  std::optional<std::string> activation_hint;
  std::optional<std::uint64_t> max_prompt_chars;
  bool hidden = false;

  bool operator==(const SkillMetadataRecord&) const = default;
};

// {"allowedRuntimeModes", "allowedToolPack", ..., "hidden"} in declaration order.
OrderedJson skill_metadata_json(const SkillMetadataRecord& metadata);

// A store skill parsed for activation, prompt building and the catalog.
struct LoadedSkillRecord {
  SkillMetadataRecord metadata;
  std::string name;
  std::string description;
  std::string location;
  std::string body;         // the body part of the stored text, trimmed
  std::string fingerprint;  // watch fingerprint of the whole record, lower-case hex
  std::optional<std::string> source_scope;
  bool is_builtin = false;
  bool disabled = false;
};

// The byte feed of skill fingerprints over SipHash-1-3 with zero keys: a text is its
// bytes and 0xFF, an optional a presence word then the value, a list its length then
// the elements, numbers little-endian.
class SkillHashFeed {
 public:
  void text(std::string_view value);
  void optional_text(const std::optional<std::string>& value);
  void optional_flag(const std::optional<bool>& value);
  void texts(const std::vector<std::string>& values);
  void flag(bool value);
  void u64(std::uint64_t value);
  void u32(std::uint32_t value);
  // Lower-case hexadecimal without leading zeros.
  std::string hex() const;

 private:
  SipHasher hasher_ = SipHasher::sip13();
};

// CR LF and lone CR become LF.
std::string normalize_line_endings(std::string_view text);

// A flag value: "1", "true", "yes", "on" (trimmed, ASCII case ignored) are true.
bool parse_bool(std::string_view value);

// A text value: trimmed, then leading and trailing double quotes removed, then single
// quotes; no escapes.
std::string normalize_string(std::string_view value);

// The settings and the trimmed body of a SKILL.md text. Without a well-formed
// front-matter block the settings are the defaults and the whole text is body.
std::pair<SkillMetadataRecord, std::string> split_skill_body(std::string_view text);

// The loaded view of a store record, with its watch fingerprint. The skills named
// "writing-style" (always) and "writing-style-creator" (when it names no scope) are
// turn-scoped.
LoadedSkillRecord load_skill_record(const vantor::runtime_records::SkillRecord& record);

// "turn" for an absent or blank scope and for "turn", "single-turn", "single_turn",
// "ephemeral" (ASCII case ignored); "session" for anything else.
std::string_view normalized_activation_scope(const std::optional<std::string>& scope);

// The first non-empty value in the front-matter block for any of `keys` (compared
// trimmed and ASCII lower-cased), in line order. ">" and "|" values take the following
// more deeply indented lines, joined by a blank or a line feed; other values lose their
// surrounding double and then single quotes. Nothing without a block or a value.
std::optional<std::string> parse_frontmatter_string(std::string_view text,
                                                     const std::vector<std::string_view>& keys);

// One record per direct sub-folder of `root` with a readable "SKILL.md": name from the
// front matter (else the folder name), description from the front matter (else the
// body's first paragraph, else "Skill"), location "skills://<slug of name>", the whole
// text as body, the given scope and built-in flag, enabled. Sorted by lower-cased name
// (stable); names are not de-duplicated.
std::vector<vantor::runtime_records::SkillRecord> discover_skill_records_from_root(const std::filesystem::path& root,
                                                                          std::string_view scope,
                                                                          bool builtin);

// The name discovery gives the skill in `folder` (its front-matter name, else the
// folder name), or nothing when the folder holds no readable SKILL.md.
std::optional<std::string> skill_name_in_folder(const std::filesystem::path& folder);

// `folder`, written plainly (no trailing separator), when it lies directly in `root`: a
// skill's own folder in that skill root. Nothing otherwise.
std::optional<std::filesystem::path> skill_folder_in_root(const std::filesystem::path& folder,
                                                          const std::filesystem::path& root);

// Whether two skill names take the same folder: their slugs, trimmed, are equal without
// ASCII letter case.
bool same_skill_folder_name(std::string_view a, std::string_view b);

// True for the retired built-in skill names, compared trimmed and lower-cased.
bool is_deprecated_builtin_skill_name(std::string_view name);

// The skills shipped with the program, scope "builtin": retired names left out, each
// lower-cased name once (the earlier root wins), sorted by lower-cased name.
std::vector<vantor::runtime_records::SkillRecord> discover_builtin_skill_records();

// The existing skill folders of the workspace ("skills") and of the user
// ("~/.agents/skills"), workspace first.
std::vector<std::filesystem::path> skill_source_roots(const std::optional<std::filesystem::path>& workspace);

}  // namespace vantor::helpers::skill_loader
