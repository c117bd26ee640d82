#pragma once

// The operations of the advisor channel: records, avatars and knowledge files, member
// skills, persona drafting, prompt optimisation and the YouTube channel. Each takes the
// request its channel read at the top of the handler (texts trimmed, a blank text as
// none) and answers a JSON value (refusals meant for the user included) or the error
// text of a failed request.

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

// A field whose presence alone decides something: `given` when the request holds the
// key, `value` absent when it was sent as null.
template <class T>
struct Sent {
  bool given = false;
  std::optional<T> value;
};

// --- the requests, by the keys of their wire form

struct AdvisorCreateRequest {
  std::optional<std::string> name;
  std::optional<std::string> avatar;
  std::optional<std::string> personality;
  std::optional<std::string> system_prompt;
  std::optional<std::string> knowledge_language;
  Sent<Json> youtube_channel;  // stored as given, null included
};

struct AdvisorUpdateRequest {
  std::optional<std::string> id;
  std::optional<std::string> name;  // these four replace the field only when not blank
  std::optional<std::string> avatar;
  Sent<std::string> personality;  // the persona keys republish the member skill when sent
  Sent<std::string> system_prompt;
  Sent<std::string> knowledge_language;
  Sent<Json> youtube_channel;
  Sent<bool> kestrix_visible;  // null clears
  Sent<std::int64_t> kestrix_order;
};

// "advisors:delete" takes the id itself as the payload, a bare text.
struct AdvisorDeleteRequest {
  std::string id;
};

// "advisors:upload-knowledge": {"advisorId", "filePaths"} or the id as a bare text. Without
// "filePaths" the user chooses the files in a dialog.
struct AdvisorKnowledgeUploadRequest {
  std::string advisor_id;
  std::optional<std::vector<std::string>> file_paths;  // as given, not trimmed
};

struct AdvisorKnowledgeDeleteRequest {
  std::optional<std::string> advisor_id;
  std::optional<std::string> file_name;
};

// The member skill channels read the advisor from "advisorId", else "id" (see
// member_skill_advisor).
struct MemberSkillRequest {
  std::optional<std::string> advisor_id;
  std::optional<std::string> id;
};

struct MemberSkillCompileRequest {
  std::optional<std::string> advisor_id;
  std::optional<std::string> id;
  std::optional<std::string> version;
  std::optional<bool> candidate;
  std::optional<std::string> target;
};

struct MemberSkillRollbackRequest {
  std::optional<std::string> advisor_id;
  std::optional<std::string> id;
  std::optional<std::string> version;
};

struct MemberSkillPromoteRequest {
  std::optional<std::string> advisor_id;
  std::optional<std::string> id;
  std::optional<std::string> candidate_version;
  std::optional<std::string> version;
};

// The advisor a member skill request names: "advisorId", else "id", else empty.
template <class R>
std::string member_skill_advisor(const R& request) {
  return request.advisor_id.value_or(request.id.value_or(""));
}

struct AdvisorPersonaRequest {
  std::optional<std::string> advisor_id;
  std::optional<std::string> channel_name;
  std::optional<std::string> channel_description;
  std::optional<std::vector<std::string>> video_titles;
  std::optional<std::string> knowledge_language;
};

struct AdvisorPromptRequest {
  std::optional<std::string> info;
};

struct AdvisorDeepPromptRequest {
  std::optional<std::string> name;
  std::optional<std::string> personality;
  std::optional<std::string> current_prompt;
};

// The YouTube channels that name at most an advisor.
struct AdvisorIdRequest {
  std::optional<std::string> advisor_id;
};

struct AdvisorVideoRequest {
  std::optional<std::string> advisor_id;
  std::optional<std::string> video_id;
};

struct YoutubeInfoRequest {
  std::optional<std::string> channel_url;
};

struct YoutubeSettingsRequest {
  std::optional<std::string> advisor_id;
  std::optional<Json> settings;  // merged into the stored channel object as given
};

struct YoutubeSubtitlesRequest {
  std::optional<std::string> advisor_id;
  std::optional<std::string> channel_url;
  std::optional<std::int64_t> video_count;
};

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

Result<Json> create_advisor(const state::AppHandle& app, AppState& state, const AdvisorCreateRequest& request);
Result<Json> update_advisor(const state::AppHandle& app, AppState& state, const AdvisorUpdateRequest& request);
Result<Json> delete_advisor(const state::AppHandle& app, AppState& state, const AdvisorDeleteRequest& request);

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
Result<Json> upload_advisor_knowledge(const state::AppHandle& app, AppState& state,
                                      const AdvisorKnowledgeUploadRequest& request, ChannelCaller caller);
Result<Json> delete_advisor_knowledge(const state::AppHandle& app, AppState& state,
                                      const AdvisorKnowledgeDeleteRequest& request);
Result<Json> pick_advisor_knowledge_files();
Result<Json> pick_advisor_knowledge_folder(const AppState& state, ChannelCaller caller);

// --- member skill channels

Result<Json> run_member_skill_distillation(const state::AppHandle& app, AppState& state,
                                           const MemberSkillRequest& request);
Result<Json> evaluate_member_skill_channel(AppState& state, const MemberSkillRequest& request);
Result<Json> compile_member_skill_channel(AppState& state, const MemberSkillCompileRequest& request);
Result<Json> inspect_member_skill_channel(AppState& state, const MemberSkillRequest& request);
Result<Json> rollback_member_skill_channel(const state::AppHandle& app, AppState& state,
                                           const MemberSkillRollbackRequest& request);
Result<Json> promote_member_skill_channel(const state::AppHandle& app, AppState& state,
                                          const MemberSkillPromoteRequest& request);
Result<Json> discard_member_skill_channel(const state::AppHandle& app, AppState& state,
                                          const MemberSkillRequest& request);

// --- persona generation

Result<Json> generate_advisor_persona(AppState& state, const AdvisorPersonaRequest& request);

// The workspace's manuscripts (".md", ".txt", ".json", six levels) that contain any of
// the queries (lower-cased), best first, at most 8, each with an excerpt of at most
// 2,200 characters. Fails when the manuscripts folder cannot be resolved.
Result<std::vector<workspace::loaders::EvidenceItem>> collect_related_manuscript_evidence(AppState& state,
                                                                      const std::vector<std::string>& queries);

// The skill's prompt sections from the built-in and the current workspace's skills.
skills::loader::SkillBundleSections load_skill_bundle_sections(AppState& state, std::string_view skill_name);

// --- prompt optimisation

Result<Json> optimize_advisor_prompt(AppState& state, const AdvisorPromptRequest& request);
Result<Json> optimize_advisor_prompt_deep(AppState& state, const AdvisorDeepPromptRequest& request);

// --- YouTube channel and videos

// A YouTube channel page used when an advisor has none of its own.
inline constexpr std::string_view kDefaultYoutubeChannelUrl = "https://www.youtube.com/@vantor";
inline constexpr std::string_view kDefaultYoutubeChannelId = "vantor";

// {"success": false, "error": "成员不存在"} for an unknown advisor, else the removal text
// of the subtitle downloader; fails only with the store lock's text.
Result<Json> refresh_advisor_videos(AppState& state, std::string_view advisor_id);

Result<Json> get_advisor_videos(AppState& state, const AdvisorIdRequest& request);
Result<Json> retry_failed_advisor_videos(const state::AppHandle& app, AppState& state, const AdvisorIdRequest& request);
Result<Json> download_advisor_video(const state::AppHandle& app, AppState& state, const AdvisorVideoRequest& request);
Result<Json> fetch_youtube_info(const YoutubeInfoRequest& request);
Result<Json> youtube_runner_status(AppState& state);
Result<Json> youtube_runner_run_now(AppState& state, const AdvisorIdRequest& request);
Result<Json> update_advisor_youtube_settings(AppState& state, const YoutubeSettingsRequest& request);
Result<Json> download_youtube_subtitles(const YoutubeSubtitlesRequest& request);

}  // namespace vantor::commands::advisor_ops
