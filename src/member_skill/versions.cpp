/*
 * Copies member skill packages between three places under one skill folder: the current package at
 * its top, saved ones in "versions" and waiting ones in "distillation_candidates". Rollback and
 * promotion share a path: locate the advisor's package, check the version, copy it over the
 * current package, record it in the store, then refresh the catalogue. Files go before the record,
 * so the store does not name a version whose copy failed. Inspection only reads, building
 * summaries and a line diff. Dropping a candidate takes two calls, the record first and its folder
 * second.
 */
#include "member_skill/versions.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "member_skill/package.h"
#include "member_skill/validation.h"
#include "persistence/store_access.h"
#include "persistence/written_files.h"
#include "skills/store_sync.h"
#include "workspace/workspace.h"

namespace vantor::member_skill {

namespace fs = std::filesystem;

namespace {

// Only these entries are copied and swapped, so "versions", "distillation_candidates" and other
// content of a skill folder stay put when its current package is replaced.
constexpr const char* kPackageFiles[] = {"SKILL.md",         "member.json",   "persona.json", "retrieval_scope.json",
                                         "tool_policy.json", "workflow.json", "heuristics.jsonl"};
constexpr const char* kPackageFolders[] = {"references", "examples", "scripts"};
constexpr std::size_t kPreviewChars = 1800;
constexpr std::size_t kDiffListed = 12;

// Looks at the entry itself, so a link whose target is gone still counts as existing. A path whose
// status can't be read counts as absent.
bool exists_no_follow(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::vector<std::string> package_entries() {
  std::vector<std::string> entries(std::begin(kPackageFiles), std::end(kPackageFiles));
  entries.insert(entries.end(), std::begin(kPackageFolders), std::end(kPackageFolders));
  return entries;
}

// Moves the staged package entries over the destination's. The old entries go to a
// holding folder first, so any failed rename puts every entry back as it was.
Result<void> swap_package_entries(const fs::path& staging, const fs::path& destination, const fs::path& holding) {
  struct Moved {
    std::string entry;
    bool had_old;
  };
  std::vector<Moved> moved;
  // Works backwards, dropping what reached the destination and bringing back the old entry if
  // there was one. It uses its own error code, so the error about to be returned is not
  // overwritten.
  auto undo = [&] {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      std::error_code ignored;
      fs::remove_all(destination / it->entry, ignored);
      if (it->had_old) fs::rename(holding / it->entry, destination / it->entry, ignored);
    }
  };
  std::error_code error;
  fs::create_directory(holding, error);
  if (error) return fail(os_error(error));
  for (const auto& entry : package_entries()) {
    const bool had_old = exists_no_follow(destination / entry);
    if (had_old) {
      fs::rename(destination / entry, holding / entry, error);
      if (error) {
        undo();
        return fail(os_error(error));
      }
    }
    // Noted before the second rename, so a failure there restores this entry too. If placing
    // persona.json fails, persona.json, member.json and SKILL.md all go back.
    moved.push_back({entry, had_old});
    fs::rename(staging / entry, destination / entry, error);
    if (error) {
      undo();
      return fail(os_error(error));
    }
  }
  return {};
}

// All seven files have to exist, or the copy fails here, before the destination's own entries are
// touched. A missing subfolder just becomes an empty one.
Result<void> copy_into_staging(const fs::path& source, const fs::path& staging) {
  std::error_code error;
  fs::create_directory(staging, error);
  if (error) return fail(os_error(error));
  for (const char* file : kPackageFiles) {
    fs::copy_file(source / file, staging / file, fs::copy_options::overwrite_existing, error);
    if (error) return fail(os_error(error));
  }
  for (const char* folder : kPackageFolders) {
    if (auto copied = copy_member_skill_subdir(source, staging, folder); !copied) return copied;
  }
  return {};
}

// Lines are trimmed and blank ones dropped, so indentation and spacing don't show up as
// differences. An unreadable SKILL.md gives no lines, which makes every line of the other side a
// difference.
std::vector<std::string> skill_lines(const fs::path& folder) {
  std::vector<std::string> lines;
  auto text = persistence::read_file_bytes(folder / "SKILL.md");
  if (!text) return lines;
  std::string_view rest = *text;
  while (true) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = trim_text(rest.substr(0, end));
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

// The lines of `from` that `other` lacks: at most kDiffListed listed, all counted.
std::pair<Json, std::size_t> lines_missing_from(const std::vector<std::string>& from,
                                               const std::vector<std::string>& other) {
  // Compares by membership, not position: a moved or repeated line is not reported as long as the
  // other side has it. With 15 new lines, 12 are listed and the count is 15.
  const std::unordered_set<std::string> known(other.begin(), other.end());
  Json listed = Json::array();
  std::size_t count = 0;
  for (const auto& line : from) {
    if (known.contains(line)) continue;
    ++count;
    if (listed.size() < kDiffListed) listed.push_back(line);
  }
  return {std::move(listed), count};
}

std::string result_language(const store::AdvisorRecord& advisor) {
  if (advisor.detected_knowledge_language) return *advisor.detected_knowledge_language;
  if (advisor.knowledge_language) return *advisor.knowledge_language;
  return "中文";
}

// Records `version` as the advisor's current, ready package.
Result<void> record_current_version(AppState& state, std::string_view advisor_id, const std::string& skill_name,
                                    const std::string& version, bool clear_candidate) {
  const std::string distilled_at = now_iso();
  return persistence::with_store_mut(state, [&](store::AppStore& store) {
    for (auto& advisor : store.advisors) {
      if (advisor.id != advisor_id) continue;
      advisor.member_skill_ref = skill_name;
      advisor.member_skill_status = "ready";
      advisor.member_skill_version = version;
      advisor.member_skill_last_distilled_at = distilled_at;
      advisor.member_skill_last_error.reset();
      // True for a promotion; a rollback leaves a waiting candidate on record.
      if (clear_candidate) clear_member_skill_candidate(advisor);
      advisor.updated_at = now_iso();
      break;
    }
  });
}

// Runs when the files and the record are already in place, so a failed refresh is returned as an
// error but undoes neither. The advisor is needed only for the language.
Result<MemberSkillPublishResult> finish_with_catalog_refresh(AppState& state, const store::AdvisorRecord& advisor,
                                                             const std::string& skill_name, const std::string& version,
                                                             const fs::path& skill_folder) {
  // The app put this version in place for the user: it stays enabled with it.
  skills::store_sync::note_skill_file_written_for_the_user(skill_name, skill_folder / "SKILL.md");
  auto refreshed = skills::store_sync::refresh_skill_store_catalog(state);
  if (!refreshed) return fail(refreshed.error());
  return MemberSkillPublishResult{skill_name, "ready", version, skill_folder.string(), result_language(advisor),
                                  *refreshed, false};
}

}  // namespace

// Copies regular files one level deep; nested folders are skipped. The target is created before
// the source is opened, so a source without this folder gives an empty one and still succeeds.
Result<void> copy_member_skill_subdir(const fs::path& source, const fs::path& destination, std::string_view name) {
  const fs::path target = destination / name;
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return fail(os_error(error));
  fs::directory_iterator entries(source / name, error);
  if (error) return {};
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    std::error_code entry_error;
    if (!entries->is_regular_file(entry_error) || entry_error) continue;
    fs::copy_file(entries->path(), target / entries->path().filename(), fs::copy_options::overwrite_existing, error);
    if (error) return fail(os_error(error));
  }
  return {};
}

// Stages the new package, swaps it in entry by entry and deletes the old one only after the last
// rename. The source may lie inside the destination, as a saved version does in its skill folder:
// since just the package entries are copied, the copy does not descend into its own work folders.
Result<void> copy_member_skill_dir(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  // Taken before the folder is created, so a failed copy can remove a destination it made itself
  // and leave one that was already there.
  const bool destination_existed = exists_no_follow(destination);
  fs::create_directories(destination, error);
  if (error) return fail(os_error(error));

  // Hidden names inside the destination keep the work out of the skill catalogue's
  // walk and on the destination's file system, where the renames cannot fail for
  // crossing devices.
  const std::string stamp = std::to_string(unique_ms());
  const fs::path staging = destination / (".member-skill-copy-" + stamp);
  const fs::path holding = destination / (".member-skill-replaced-" + stamp);
  auto cleanup = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    fs::remove_all(holding, ignored);
    if (!destination_existed) fs::remove(destination, ignored);  // only when left empty
  };

  auto staged = copy_into_staging(source, staging);
  if (staged) staged = swap_package_entries(staging, destination, holding);
  if (!staged) {
    cleanup();
    return staged;
  }
  // Staging is empty by now, and holding has the replaced package. Failing to delete them does not
  // turn a finished copy into an error.
  std::error_code ignored;
  fs::remove_all(staging, ignored);
  fs::remove_all(holding, ignored);
  return {};
}

// Values in member.json win over the fallbacks, but only as strings: a numeric version gives way
// to the fallback, or to null without one. Unreadable or malformed files still produce a summary,
// with an empty preview if SKILL.md can't be read.
Json read_member_skill_version_summary(const fs::path& package_folder, const std::optional<std::string>& fallback_version,
                                       const std::optional<std::string>& fallback_time) {
  Json member = Json::object();
  if (auto text = persistence::read_file_bytes(package_folder / "member.json")) {
    if (auto parsed = parse_json(*text)) member = std::move(*parsed);
  }
  auto text_member = [&](const char* key, const std::optional<std::string>& fallback) -> Json {
    if (const Json* value = json_member(&member, key); value != nullptr && value->is_string()) return *value;
    return fallback ? Json(*fallback) : Json(nullptr);
  };
  const std::string skill_text = persistence::read_file_bytes(package_folder / "SKILL.md").value_or(std::string());
  return Json{
      {"path", package_folder.string()},
      {"skillPreview", std::string(take_chars(skill_text, kPreviewChars))},
      {"updatedAt", text_member("updatedAt", fallback_time)},
      {"version", text_member("version", fallback_version)},
  };
}

Json diff_member_skill_dirs(const fs::path& base, const fs::path& other) {
  const auto base_lines = skill_lines(base);
  const auto other_lines = skill_lines(other);
  // With base lines a, b and other lines b, c, the first call finds c as added and the second
  // finds a as removed.
  auto [added, added_count] = lines_missing_from(other_lines, base_lines);
  auto [removed, removed_count] = lines_missing_from(base_lines, other_lines);
  return Json{
      {"added", std::move(added)},
      {"addedCount", added_count},
      {"removed", std::move(removed)},
      {"removedCount", removed_count},
  };
}

Result<Json> inspect_member_skill_versions(const AppState& state, std::string_view advisor_id) {
  auto owner = locate_member_skill(state, advisor_id);
  if (!owner) return fail(owner.error());
  const store::AdvisorRecord* advisor = &owner->advisor;
  const std::string& skill_name = owner->skill_name;
  const fs::path& skill_folder = owner->skill_folder;

  Json current = read_member_skill_version_summary(skill_folder, advisor->member_skill_version,
                                                   advisor->member_skill_last_distilled_at);

  Json candidate = nullptr;
  // A recorded name that fails the check, or a folder without SKILL.md, leaves the candidate null
  // instead of failing the whole answer.
  if (const auto& version = advisor->member_skill_candidate_version;
      version && check_member_skill_version_name(*version)) {
    const fs::path folder = skill_folder / "distillation_candidates" / *version;
    if (is_package_file(folder / "SKILL.md")) {
      candidate = read_member_skill_version_summary(folder, version, advisor->member_skill_candidate_created_at);
      candidate["sourceEvent"] = advisor->member_skill_candidate_source_event.value_or("knowledge-update");
      // The current package is the base, so "added" holds the lines a promotion would bring in.
      candidate["diff"] = diff_member_skill_dirs(skill_folder, folder);
    }
  }

  std::vector<Json> versions;
  const fs::path versions_folder = skill_folder / "versions";
  std::error_code error;
  // No versions folder means an empty list; one that exists but can't be opened is an error.
  const auto status = fs::status(versions_folder, error);
  if (!error && status.type() != fs::file_type::not_found) {
    fs::directory_iterator entries(versions_folder, error);
    if (error) return fail(os_error(error));
    for (fs::directory_iterator end; entries != end; entries.increment(error)) {
      if (error) return fail(os_error(error));
      std::error_code entry_error;
      if (!entries->is_directory(entry_error) || !is_package_file(entries->path() / "SKILL.md")) continue;
      std::string name = entries->path().filename().string();
      // The folder name is only a fallback for the version in member.json. Saved versions get no
      // fallback time, so "updatedAt" is null unless member.json has it.
      if (!is_valid_utf8(name)) name.clear();
      versions.push_back(read_member_skill_version_summary(entries->path(), name, std::nullopt));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops without
    // entering its body and the error is picked up here.
    if (error) return fail(os_error(error));
  }
  auto version_text = [](const Json& summary) {
    const Json& version = summary["version"];
    return version.is_string() ? version.get<std::string>() : std::string();
  };
  // Descending text order. A null version compares as empty text and sorts last; equal versions
  // keep the order in which they were listed.
  std::stable_sort(versions.begin(), versions.end(),
                   [&](const Json& a, const Json& b) { return version_text(a) > version_text(b); });

  return Json{
      {"candidate", std::move(candidate)},
      {"current", std::move(current)},
      {"packagePath", skill_folder.string()},
      {"skillName", skill_name},
      {"success", true},
      {"versions", std::move(versions)},
  };
}

Result<MemberSkillPublishResult> rollback_member_skill_version(AppState& state, std::string_view advisor_id,
                                                               std::string_view version) {
  auto owner = locate_member_skill(state, advisor_id);
  if (!owner) return fail(owner.error());
  const std::string& skill_name = owner->skill_name;
  const fs::path& skill_folder = owner->skill_folder;
  const std::string wanted(trim_text(version));
  if (wanted.empty()) return fail("缺少要回滚的成员技能版本");
  if (auto checked = check_member_skill_version_name(wanted); !checked) return fail(checked.error());
  const fs::path saved = skill_folder / "versions" / wanted;
  if (!is_package_file(saved / "SKILL.md")) return fail("成员技能历史版本不存在：" + saved.string());

  if (auto copied = copy_member_skill_dir(saved, skill_folder); !copied) return fail(copied.error());
  if (auto recorded = record_current_version(state, advisor_id, skill_name, wanted, false); !recorded) {
    return fail(recorded.error());
  }
  return finish_with_catalog_refresh(state, owner->advisor, skill_name, wanted, skill_folder);
}

// Takes the named candidate, or the recorded one when the name is absent or blank. The package
// ends up both as the current one and under "versions", where a later rollback finds it. The
// candidate folder stays on disk; only its record is cleared.
Result<MemberSkillPublishResult> promote_member_skill_candidate(AppState& state, std::string_view advisor_id,
                                                                const std::optional<std::string>& candidate_version) {
  auto owner = locate_member_skill(state, advisor_id);
  if (!owner) return fail(owner.error());
  const std::string& skill_name = owner->skill_name;
  const fs::path& skill_folder = owner->skill_folder;
  std::optional<std::string> version;
  if (candidate_version && !is_blank(*candidate_version)) {
    version = std::string(trim_text(*candidate_version));
  } else {
    version = owner->advisor.member_skill_candidate_version;
  }
  if (!version) return fail("没有可发布的成员技能候选版本");
  if (auto checked = check_member_skill_version_name(*version); !checked) return fail(checked.error());
  const fs::path candidate = skill_folder / "distillation_candidates" / *version;
  if (!is_package_file(candidate / "SKILL.md")) return fail("成员技能候选不存在：" + candidate.string());

  // Stricter than a rollback, which does not validate. An unfit candidate is turned away before
  // any copy, so the current package and the record stay as they were, and the error text carries
  // the report.
  const Json report = validate_member_skill_dir(candidate);
  if (!(report["valid"].is_boolean() && report["valid"].get<bool>())) {
    return fail("成员技能候选校验失败：" + dump_compact(report));
  }
  if (auto copied = copy_member_skill_dir(candidate, skill_folder); !copied) return fail(copied.error());
  if (auto copied = copy_member_skill_dir(candidate, skill_folder / "versions" / *version); !copied) {
    return fail(copied.error());
  }
  if (auto recorded = record_current_version(state, advisor_id, skill_name, *version, true); !recorded) {
    return fail(recorded.error());
  }
  return finish_with_catalog_refresh(state, owner->advisor, skill_name, *version, skill_folder);
}

// Returns the folder left to delete, or nothing when no path is recorded or nothing exists there;
// the record is cleared either way. A path outside the candidate folder fails before the store is
// changed, so the record then stays.
Result<std::optional<fs::path>> clear_member_skill_candidate_record(AppState& state, std::string_view advisor_id) {
  auto advisor = find_member_advisor(state, advisor_id);
  if (!advisor) return fail(advisor.error());

  std::optional<fs::path> folder;
  if (const auto& recorded = advisor->member_skill_candidate_path; recorded && exists_no_follow(*recorded)) {
    // The path comes from the record, which any store edit can change: only an entry of
    // this advisor's candidate folder is ever deleted.
    auto workspace = workspace::workspace_root(state);
    if (!workspace) return fail(workspace.error());
    const fs::path candidates = member_skill_folder(*workspace, advisor_skill_name(*advisor)) / "distillation_candidates";
    // Resolves ".." parts first: distillation_candidates/v2/../../versions becomes the "versions"
    // folder, whose parent is the skill folder and not the candidate folder, so it is refused.
    const fs::path path = fs::path(*recorded).lexically_normal();
    std::error_code error;
    // Links are followed for the parent only. The last part stays as recorded, so if it is itself
    // a link, deleting it removes the link and not its target.
    const fs::path parent = fs::weakly_canonical(path.parent_path(), error);
    std::error_code root_error;
    const fs::path root = fs::weakly_canonical(candidates, root_error);
    const bool inside = !error && !root_error && parent == root &&
                        check_member_skill_version_name(path.filename().string()).has_value();
    if (!inside) return fail("成员技能候选路径不在候选目录内：" + *recorded);
    folder = path;
  }

  auto cleared = persistence::with_store_mut(state, [&](store::AppStore& store) {
    for (auto& record : store.advisors) {
      if (record.id != advisor_id) continue;
      clear_member_skill_candidate(record);
      record.updated_at = now_iso();
      break;
    }
  });
  if (!cleared) return fail(cleared.error());
  return folder;
}

// Checks nothing about the path, so it should get only a folder returned by
// clear_member_skill_candidate_record, after that call has succeeded. A folder that is already
// gone is no problem.
void remove_member_skill_candidate_folder(const fs::path& folder) {
  // The record no longer names the folder: one left behind is never read again.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace vantor::member_skill
