#include "skills/store_sync.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/prompt_library.h"
#include "helpers/relative_paths.h"
#include "helpers/skill_loader.h"
#include "persistence/store_access.h"
#include "platform/dirs.h"
#include "workspace/chat_helpers.h"
#include "workspace/workspace.h"

namespace vantor::skills::store_sync {

namespace fs = std::filesystem;
using vantor::runtime_records::SkillRecord;

namespace {

// Per lower-cased skill name, the hashes of texts the app wrote for the user.
using WrittenTexts = std::unordered_map<std::string, std::unordered_set<std::string>>;

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  return equals_ignore_ascii_case(a, b);
}

bool is_builtin_record(const SkillRecord& record) {
  return record.is_builtin.value_or(false) || record.source_scope == "builtin";
}

void sort_by_lower_name(std::vector<SkillRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return ascii_lower(a.name) < ascii_lower(b.name);
  });
}

// The texts (by hash, per lower-cased name) of skills the app wrote into a skill folder
// for the user and that no refresh has seen in the store yet. A note lets exactly that
// text through, never whatever the file holds later.
struct WrittenForTheUser {
  std::mutex mutex;
  WrittenTexts texts;
};

WrittenForTheUser& written_for_the_user() {
  static WrittenForTheUser written;
  return written;
}

WrittenTexts texts_written_for_the_user() {
  std::lock_guard lock(written_for_the_user().mutex);
  return written_for_the_user().texts;
}

bool app_wrote_text(const WrittenTexts& written, const SkillRecord& record) {
  auto found = written.find(ascii_lower(trim_text(record.name)));
  return found != written.end() && found->second.contains(skill_text_hash(record.body));
}

// A note this refresh went by (`seen`) has served once the store holds its text. A note
// made after the refresh looked stays for the next one, which will find its file.
void forget_texts_written_for_the_user(const WrittenTexts& seen, const std::vector<SkillRecord>& stored) {
  std::lock_guard lock(written_for_the_user().mutex);
  WrittenTexts& texts = written_for_the_user().texts;
  for (const auto& record : stored) {
    if (!app_wrote_text(seen, record)) continue;
    auto found = texts.find(ascii_lower(trim_text(record.name)));
    if (found == texts.end()) continue;
    found->second.erase(skill_text_hash(record.body));
    if (found->second.empty()) texts.erase(found);
  }
}

// Skills the app itself wrote for something the user made: the member skill of each of
// the user's advisors.
std::unordered_set<std::string> member_skill_names(const store::AppStore& store) {
  std::unordered_set<std::string> names;
  for (const auto& advisor : store.advisors) {
    if (advisor.member_skill_ref && !is_blank(*advisor.member_skill_ref)) {
      names.insert(ascii_lower(trim_text(*advisor.member_skill_ref)));
    }
  }
  return names;
}

// Whether the found record comes from the stored one's place: its folder, or for a
// record stored before folders were kept, its scope (a market install's file is found
// in the user skill folder).
bool from_stored_place(const SkillRecord& found, const SkillRecord& stored) {
  if (stored.enabled_folder || stored.folder) {
    return found.folder == (stored.enabled_folder ? stored.enabled_folder : stored.folder);
  }
  const auto place = [](const std::optional<std::string>& scope) {
    return scope == "market" ? std::optional<std::string>("user") : scope;
  };
  return place(found.source_scope) == place(stored.source_scope);
}

// The first stored record of the name, trimmed and ignoring case.
const SkillRecord* stored_record_named(const std::vector<SkillRecord>& old, std::string_view name) {
  auto found = std::find_if(old.begin(), old.end(),
                            [&](const SkillRecord& o) { return same_name_ignoring_case(trim_text(o.name), name); });
  return found == old.end() ? nullptr : &*found;
}

// One record per lower-cased name out of the candidates (in precedence order: workspace,
// user, built-in). A skill already in the store stays the one from its own folder (or,
// for a record stored before folders were kept, its own scope) while that folder still
// holds it: a file dropped into another folder under the same name, which the model's
// own shell can do in the workspace, never takes its place. Only a name new to the
// store, or one whose folder is gone, goes by precedence.
std::vector<SkillRecord> pick_one_per_name(const std::vector<SkillRecord>& candidates,
                                           const std::vector<SkillRecord>& old) {
  std::vector<SkillRecord> picked;
  std::unordered_set<std::string> done;
  for (const auto& first : candidates) {
    const std::string key = ascii_lower(first.name);
    if (!done.insert(key).second) continue;
    const SkillRecord* chosen = &first;
    if (const SkillRecord* stored = stored_record_named(old, first.name)) {
      const auto from_place = std::find_if(candidates.begin(), candidates.end(), [&](const SkillRecord& c) {
        return ascii_lower(c.name) == key && from_stored_place(c, *stored);
      });
      if (from_place != candidates.end()) chosen = &*from_place;
    }
    picked.push_back(*chosen);
  }
  return picked;
}

// Turns the skill on for its present text and folder.
void bind_enabled(SkillRecord& record) {
  record.disabled = false;
  record.enabled_hash = skill_text_hash(record.body);
  record.enabled_folder = record.folder;
  record.change.reset();
  record.previous_body.reset();
}

// Steps that depend on the stored list: the skill taken from each name's own folder,
// on/off carried over and records no folder walk can find kept. The user turns a skill
// on for its text in its folder, not for its name: anyone able to write a file in a
// skill folder (the model's own shell included, in the workspace) could otherwise put
// words there that the model is then told. So a skill the folders show for the first
// time stays off until the user turns it on, unless the app wrote that text for the
// user (`written`) or it is the member skill of one of the user's advisors (`members`),
// and an enabled skill whose text or folder changed is turned off and marked with the
// change until the user turns it on again. Only a text the app itself just wrote for
// the user (`written`) moves an enabled skill to it. A record stored before texts were
// bound is bound to the text found now in its own place, so an upgrade turns nothing
// off. Run again on the list found under the lock at write time, so a change made
// meanwhile by another caller is not lost.
std::vector<SkillRecord> merge_with_stored(const std::vector<SkillRecord>& candidates,
                                           const std::vector<SkillRecord>& old,
                                           const WrittenTexts& written,
                                           const std::unordered_set<std::string>& members) {
  std::vector<SkillRecord> merged = pick_one_per_name(candidates, old);
  for (auto& record : merged) {
    const std::string key = ascii_lower(trim_text(record.name));
    const SkillRecord* previous = stored_record_named(old, record.name);
    if (is_builtin_record(record)) {
      // Built-in skills ship with the app and come back enabled.
      record.disabled = false;
      continue;
    }
    if (previous == nullptr) {
      if (app_wrote_text(written, record) || members.contains(key)) {
        bind_enabled(record);
      } else {
        record.disabled = true;
      }
      continue;
    }
    record.enabled_hash = previous->enabled_hash;
    record.enabled_folder = previous->enabled_folder;
    record.change = previous->change;
    record.previous_body = previous->previous_body;
    if (previous->change) {
      record.disabled = true;
      continue;
    }
    if (previous->disabled.value_or(false)) {
      record.disabled = true;
      continue;
    }
    if (app_wrote_text(written, record) || (!previous->enabled_hash && from_stored_place(record, *previous))) {
      bind_enabled(record);
      continue;
    }
    // A record stored before texts were bound, found only in another place now, is
    // compared with what was stored of it.
    const bool bound = previous->enabled_hash.has_value();
    const bool same_text = bound ? skill_text_hash(record.body) == *previous->enabled_hash : record.body == previous->body;
    const bool same_folder = bound ? record.folder == previous->enabled_folder : from_stored_place(record, *previous);
    if (same_text && same_folder) {
      record.disabled = false;
      continue;
    }
    record.disabled = true;
    record.change = same_folder ? "text" : "folder";
    record.previous_body = previous->body;
  }
  for (const auto& record : old) {
    const bool known = std::any_of(merged.begin(), merged.end(), [&](const SkillRecord& kept) {
      return same_name_ignoring_case(record.name, kept.name) ||
             same_name_ignoring_case(trim_text(record.name), kept.name);
    });
    if (known || record.is_builtin.value_or(false)) continue;
    if (record.source_scope == "user" || record.source_scope == "workspace" || record.source_scope == "builtin") {
      continue;
    }
    merged.push_back(record);
  }
  sort_by_lower_name(merged);
  return merged;
}

}  // namespace

std::string skill_text_hash(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

fs::path preferred_user_skill_root() {
  fs::path home = platform::dirs::home_dir();
  if (home.empty()) home = ".";
  return home / ".agents" / "skills";
}

fs::path skill_file_path_for_root(const fs::path& root, std::string_view name) {
  return root / helpers::slug_from_relative_path(name) / "SKILL.md";
}

std::optional<fs::path> resolve_skill_file_path(const SkillRecord& record, const std::optional<fs::path>& workspace) {
  fs::path root;
  if (record.source_scope == "builtin") {
    root = helpers::vantor_builtin_skills_root();
  } else if (record.source_scope == "workspace") {
    if (!workspace) return std::nullopt;
    root = *workspace / "skills";
  } else {
    root = preferred_user_skill_root();
  }
  // A skill's folder need not bear its name (a hand-made or copied skill often does not),
  // and a folder that does may hold another skill: the file is the one the skill was
  // read from. A folder outside the root (a plugin's own skill) is not written to.
  if (record.folder) {
    if (auto own = helpers::skill_loader::skill_folder_in_root(fs::path(*record.folder), root)) {
      return *own / "SKILL.md";
    }
  }
  return skill_file_path_for_root(root, record.name);
}

void note_skill_written_for_the_user(std::string_view name, std::string_view text) {
  if (is_blank(name)) return;
  std::lock_guard lock(written_for_the_user().mutex);
  written_for_the_user().texts[ascii_lower(trim_text(name))].insert(
      skill_text_hash(helpers::skill_loader::normalize_line_endings(text)));
}

void note_skill_file_written_for_the_user(std::string_view name, const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.bad()) note_skill_written_for_the_user(name, text);
}

Result<void> write_skill_record_to_path(const SkillRecord& record, const fs::path& path) {
  note_skill_written_for_the_user(record.name, record.body);
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return fail(os_error(error));
  // Through a hidden temporary sibling and a rename, synced (a link written through, the
  // mode kept): a crash or a full disk leaves the skill as it was instead of cut off, and
  // the saved skill survives a power cut.
  return workspace::write_text_file(path, record.body);
}

namespace {

// A new enabled user skill whose body opens with the given front-matter settings.
SkillRecord new_user_skill_record(std::string_view name, std::string description, std::string location,
                                  std::string_view hook_mode, std::string_view context_note,
                                  std::string_view instructions) {
  SkillRecord record;
  record.name = std::string(name);
  record.description = std::move(description);
  record.location = std::move(location);
  record.body = "---\nallowedRuntimeModes: []\nallowedTools: []\nblockedTools: []\nhookMode: " + std::string(hook_mode) +
                "\nautoActivate: false\nactivationScope: turn\ncontextNote: " + std::string(context_note) +
                "\n---\n# " + std::string(name) + "\n\n" + std::string(instructions);
  record.source_scope = "user";
  record.is_builtin = false;
  record.disabled = false;
  return record;
}

}  // namespace

SkillRecord build_user_skill_record(std::string_view name) {
  return new_user_skill_record(name, std::string(name) + " skill", "skills://" + helpers::slug_from_relative_path(name),
                               "inline", "",
                               "Describe this skill's runtime rules, prompt patches, and execution contract here.");
}

SkillRecord build_workspace_skill_record(std::string_view name) {
  SkillRecord record = build_user_skill_record(name);
  record.source_scope = "workspace";
  return record;
}

SkillRecord build_market_skill_record(std::string_view name) {
  return new_user_skill_record(
      name, "Market placeholder skill: " + std::string(name), "skills://market/" + std::string(name), "forked",
      "Registered as a market placeholder. This does not provision CLI tools or external runtimes.",
      "This skill entry was registered from the market installer as a placeholder only.\n\n"
      "It does not install upstream toolchains, npm packages, binaries, or other external runtimes.\n"
      "Use the CLI runtime control plane to provision required tools, then replace this body with the upstream "
      "skill contract or runtime modifiers.");
}

SkillRecord build_market_file_skill_record(std::string_view name) {
  SkillRecord record = build_market_skill_record(name);
  record.source_scope = "market";
  return record;
}

Result<bool> refresh_skill_store_catalog(AppState& state) {
  auto snapshot = persistence::with_store(state, [](const store::AppStore& store) {
    return std::pair{store.skills, member_skill_names(store)};
  });
  if (!snapshot) return fail(snapshot.error());
  const std::vector<SkillRecord>& old = snapshot->first;
  const std::unordered_set<std::string>& members = snapshot->second;
  const WrittenTexts written = texts_written_for_the_user();

  std::optional<fs::path> workspace;
  if (auto root = workspace::workspace_root(state)) workspace = std::move(*root);

  // Every skill found, in precedence order; the merge keeps one per name.
  std::vector<SkillRecord> candidates;
  const auto add = [&](std::vector<SkillRecord> found) {
    candidates.insert(candidates.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  };
  if (workspace) add(helpers::skill_loader::discover_skill_records_from_root(*workspace / "skills", "workspace", false));
  add(helpers::skill_loader::discover_skill_records_from_root(preferred_user_skill_root(), "user", false));
  add(helpers::skill_loader::discover_builtin_skill_records());

  // Written only when the list really changes, so that a refresh per listing causes no
  // store saves; the write merges with the list found under the lock then.
  if (merge_with_stored(candidates, old, written, members) == old) {
    forget_texts_written_for_the_user(written, old);
    return false;
  }
  auto stored = persistence::with_store_mut(state, [&](store::AppStore& store) {
    store.skills = merge_with_stored(candidates, store.skills, written, members);
    return store.skills;
  });
  if (!stored) return fail(stored.error());
  forget_texts_written_for_the_user(written, *stored);
  return true;
}

}  // namespace vantor::skills::store_sync
