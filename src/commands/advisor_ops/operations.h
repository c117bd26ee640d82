#pragma once

// The operations of the advisor channel: records, avatars and knowledge files, member
// skills, persona drafting, prompt optimisation and the YouTube channel. Each takes the
// call as the channel handler received it and answers a JSON value (refusals meant for
// the user included) or the error text of a failed request.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "skills/bundle_sections.h"
#include "state/app_handle.h"
#include "workspace/loaders/advisor_context.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::advisor_ops {

// Sends "advisors:changed" with {"advisorId": id}; a failure to send is ignored.
void emit_advisors_changed(const state::AppHandle& app, std::string_view advisor_id);

// --- member skill publish after an advisor change

// Publishes the advisor's member skill unless "memberSkillDistillation" is off. Never
// fails: {"error", "status": "failed"} (the advisor marked failed when the build
// failed), {"reason", "skipped": true, "status": "fallback"} or the member skill value.
Json publish_member_skill_if_enabled(AppState& state, std::string_view advisor_id, std::string_view reason);

// Marks the first advisor with the id: memberSkillStatus "failed", memberSkillLastError
// the text, updatedAt now. An unknown id or a damaged store lock changes nothing.
void mark_member_skill_failed(AppState& state, std::string_view advisor_id, std::string_view error);

// --- records

Result<Json> create_advisor(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> update_advisor(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> delete_advisor(const state::AppHandle& app, AppState& state, const Json& payload);

// --- avatars and knowledge files

// Where a knowledge import may read from. Paths are checked after every link in them is
// resolved, so a link cannot lead around the check.
struct KnowledgeSourceLimits {
  // Nothing at or below these folders is imported (the app's own configuration folder,
  // which holds the store and its keys).
  std::vector<std::filesystem::path> refused_roots;
  // When set, only files at or below these folders are imported (calls of the agent,
  // which may read only the workspace).
  std::optional<std::vector<std::filesystem::path>> allowed_roots;
  // Folders inside a refused root that are still importable (the workspace, should it
  // lie inside the configuration folder).
  std::vector<std::filesystem::path> exempt_roots;
};

// The regular files of the given paths: files as given, folders walked to any depth
// with links followed (each folder entered once, so link cycles end), sorted by path
// component by component, repeats dropped. Paths outside the limits are skipped.
// Fails with "读取文件夹失败 <folder>: <error>" or an entry's error.
Result<std::vector<std::filesystem::path>> collect_advisor_knowledge_files(
    const std::vector<std::string>& paths, const KnowledgeSourceLimits& limits = {});

// The folders already walked, by (device, inode).
using VisitedFolders = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// Adds what one path holds to `files` (unsorted).
Result<void> collect_advisor_knowledge_files_from_path(const std::filesystem::path& path,
                                                       std::vector<std::filesystem::path>& files,
                                                       const KnowledgeSourceLimits& limits,
                                                       VisitedFolders& visited);

// The limits that apply to a call from `caller`.
Result<KnowledgeSourceLimits> knowledge_source_limits(const AppState& state, ChannelCaller caller);

Result<Json> select_advisor_avatar(AppState& state);
Result<Json> upload_advisor_knowledge(const state::AppHandle& app, AppState& state, const ChannelCall& call);
Result<Json> delete_advisor_knowledge(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> pick_advisor_knowledge_files();
Result<Json> pick_advisor_knowledge_folder(const AppState& state, ChannelCaller caller);

// --- member skill channels

Result<Json> run_member_skill_distillation(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> evaluate_member_skill_channel(AppState& state, const Json& payload);
Result<Json> compile_member_skill_channel(AppState& state, const Json& payload);
Result<Json> inspect_member_skill_channel(AppState& state, const Json& payload);
Result<Json> rollback_member_skill_channel(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> promote_member_skill_channel(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> discard_member_skill_channel(const state::AppHandle& app, AppState& state, const Json& payload);

// --- persona generation

Result<Json> generate_advisor_persona(AppState& state, const Json& payload);

// The workspace's manuscripts (".md", ".txt", ".json", six levels) that contain any of
// the queries (lower-cased), best first, at most 8, each with an excerpt of at most
// 2,200 characters. Fails when the manuscripts folder cannot be resolved.
Result<std::vector<EvidenceItem>> collect_related_manuscript_evidence(AppState& state,
                                                                      const std::vector<std::string>& queries);

// The skill's prompt sections from the built-in and the current workspace's skills.
skills::loader::SkillBundleSections load_skill_bundle_sections(AppState& state, std::string_view skill_name);

// --- prompt optimisation

Result<Json> optimize_advisor_prompt(AppState& state, const Json& payload);
Result<Json> optimize_advisor_prompt_deep(AppState& state, const Json& payload);

// --- YouTube channel and videos

// A YouTube channel page used when an advisor has none of its own.
inline constexpr std::string_view kDefaultYoutubeChannelUrl = "https://www.youtube.com/@vantor";
inline constexpr std::string_view kDefaultYoutubeChannelId = "vantor";

// {"success": false, "error": "成员不存在"} for an unknown advisor, else the removal text
// of the subtitle downloader; fails only with the store lock's text.
Result<Json> refresh_advisor_videos(AppState& state, std::string_view advisor_id);

Result<Json> get_advisor_videos(AppState& state, const Json& payload);
Result<Json> retry_failed_advisor_videos(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> refresh_advisor_videos_channel(AppState& state, const Json& payload);
Result<Json> download_advisor_video(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> fetch_youtube_info(const Json& payload);
Result<Json> youtube_runner_status(AppState& state);
Result<Json> youtube_runner_run_now(AppState& state, const Json& payload);
Result<Json> update_advisor_youtube_settings(AppState& state, const Json& payload);
Result<Json> download_youtube_subtitles(const Json& payload);

}  // namespace vantor::commands::advisor_ops
