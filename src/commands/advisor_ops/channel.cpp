#include "commands/advisor_ops/channel.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "commands/advisor_ops/advisor_ops.h"
#include "commands/advisor_ops/operations.h"
#include "record_io/payload_request.h"

namespace vantor::commands::advisor_ops {

void emit_advisors_changed(const state::AppHandle& app, std::string_view advisor_id) {
  state::emit_best_effort(app, "advisors:changed", Json{{"advisorId", std::string(advisor_id)}});
}

// A sent key is given whatever its value; null, or a value of another kind, gives it
// without a value.
template <class T>
bool read_request_value(const Json& value, Sent<T>& out, std::string_view path, std::string& error) {
  out.given = true;
  out.value.reset();
  if (value.is_null() || !record_io::payload_request_detail::of_the_kind<T>(value)) return true;
  return record_io::read_request_field(value, out.value.emplace(), path, error);
}

namespace advisor_requests {

// The upload request's object form.
struct KnowledgeUploadWire {
  std::optional<std::string> advisor_id;
  std::optional<std::vector<std::string>> file_paths;
};

}  // namespace advisor_requests

// The id as a bare text, trimmed; any other payload, or a blank text, is the empty id,
// which deletes nothing and answers success.
bool read_request_value(const Json& value, AdvisorDeleteRequest& out, std::string_view, std::string&) {
  out.id = payload_value_as_string(value).value_or("");
  return true;
}

}  // namespace vantor::commands::advisor_ops

namespace vantor {

namespace advisor_wire = commands::advisor_ops;


VANTOR_RECORD(advisor_wire::AdvisorCreateRequest, "AdvisorCreateRequest",
    optional("name", &R::name), optional("avatar", &R::avatar), optional("personality", &R::personality),
    optional("systemPrompt", &R::system_prompt), optional("knowledgeLanguage", &R::knowledge_language),
    defaulted("youtubeChannel", &R::youtube_channel));

VANTOR_RECORD(advisor_wire::AdvisorUpdateRequest, "AdvisorUpdateRequest",
    optional("id", &R::id), optional("name", &R::name), optional("avatar", &R::avatar),
    defaulted("personality", &R::personality), defaulted("systemPrompt", &R::system_prompt),
    defaulted("knowledgeLanguage", &R::knowledge_language), defaulted("youtubeChannel", &R::youtube_channel),
    defaulted("kestrixVisible", &R::kestrix_visible), defaulted("kestrixOrder", &R::kestrix_order));

VANTOR_RECORD(advisor_wire::advisor_requests::KnowledgeUploadWire, "AdvisorKnowledgeUploadRequest",
    optional("advisorId", &R::advisor_id), optional("filePaths", &R::file_paths));

VANTOR_RECORD(advisor_wire::AdvisorKnowledgeDeleteRequest, "AdvisorKnowledgeDeleteRequest",
    optional("advisorId", &R::advisor_id), optional("fileName", &R::file_name));

VANTOR_RECORD(advisor_wire::MemberSkillRequest, "MemberSkillRequest",
    optional("advisorId", &R::advisor_id), optional("id", &R::id));

VANTOR_RECORD(advisor_wire::MemberSkillCompileRequest, "MemberSkillCompileRequest",
    optional("advisorId", &R::advisor_id), optional("id", &R::id), optional("version", &R::version),
    optional("candidate", &R::candidate), optional("target", &R::target));

VANTOR_RECORD(advisor_wire::MemberSkillRollbackRequest, "MemberSkillRollbackRequest",
    optional("advisorId", &R::advisor_id), optional("id", &R::id), optional("version", &R::version));

VANTOR_RECORD(advisor_wire::MemberSkillPromoteRequest, "MemberSkillPromoteRequest",
    optional("advisorId", &R::advisor_id), optional("id", &R::id),
    optional("candidateVersion", &R::candidate_version), optional("version", &R::version));

VANTOR_RECORD(advisor_wire::AdvisorPersonaRequest, "AdvisorPersonaRequest",
    optional("advisorId", &R::advisor_id), optional("channelName", &R::channel_name),
    optional("channelDescription", &R::channel_description), optional("videoTitles", &R::video_titles),
    optional("knowledgeLanguage", &R::knowledge_language));

VANTOR_RECORD(advisor_wire::AdvisorPromptRequest, "AdvisorPromptRequest", optional("info", &R::info));

VANTOR_RECORD(advisor_wire::AdvisorDeepPromptRequest, "AdvisorDeepPromptRequest",
    optional("name", &R::name), optional("personality", &R::personality),
    optional("currentPrompt", &R::current_prompt));

VANTOR_RECORD(advisor_wire::AdvisorIdRequest, "AdvisorIdRequest", optional("advisorId", &R::advisor_id));

VANTOR_RECORD(advisor_wire::AdvisorVideoRequest, "AdvisorVideoRequest",
    optional("advisorId", &R::advisor_id), optional("videoId", &R::video_id));

VANTOR_RECORD(advisor_wire::YoutubeInfoRequest, "YoutubeInfoRequest",
    optional("channelUrl", &R::channel_url));

VANTOR_RECORD(advisor_wire::YoutubeSettingsRequest, "YoutubeSettingsRequest",
    optional("advisorId", &R::advisor_id), optional("settings", &R::settings));

VANTOR_RECORD(advisor_wire::YoutubeSubtitlesRequest, "YoutubeSubtitlesRequest",
    optional("advisorId", &R::advisor_id), optional("channelUrl", &R::channel_url),
    optional("videoCount", &R::video_count));

}  // namespace vantor

namespace vantor::commands::advisor_ops {

namespace advisor_requests {

// The channels have always read their texts trimmed, a blank text as none.
inline void tidy(std::optional<std::string>& text) { text = normalize_optional_string(std::move(text)); }
inline void tidy(Sent<std::string>& text) { text.value = normalize_optional_string(std::move(text.value)); }
template <class T>
void tidy(T&) {}

template <class R>
void tidy_texts(R& request) {
  if constexpr (requires { record_io::Schema<R>::fields; }) {
    std::apply([&](const auto&... field) { (tidy(request.*(field.member)), ...); }, record_io::Schema<R>::fields);
  }
}

// The payload as the request R, its keys read one by one as the payload accessors read
// them: a value of another kind counts as missing, as does every key of a payload that is
// no object. Requests with a reader of their own (a bare id) are read by it.
template <class R>
Result<R> read(const Json& payload) {
  Result<R> request = [&] {
    if constexpr (requires { record_io::Schema<R>::fields; }) {
      return record_io::read_payload_request<R>(payload);
    } else {
      return record_io::read_request<R>(payload);
    }
  }();
  if (request) tidy_texts(*request);
  return request;
}

// The operation run with the request read from the payload, or the refusal as the
// channel's error.
template <class R, class Run>
Result<Json> with(const Json& payload, Run run) {
  auto request = read<R>(payload);
  if (!request) return fail(std::move(request.error()));
  return run(*request);
}

}  // namespace advisor_requests

// {"advisorId", "filePaths"}, or the id itself as a bare text, trimmed.
bool read_request_value(const Json& value, AdvisorKnowledgeUploadRequest& out, std::string_view,
                        std::string& error) {
  if (value.is_string()) {
    out.advisor_id = payload_value_as_string(value).value_or("");
    return true;
  }
  auto read = record_io::read_payload_request<advisor_requests::KnowledgeUploadWire>(value);
  if (!read) {
    error = read.error().message();
    return false;
  }
  advisor_requests::KnowledgeUploadWire wire = std::move(*read);
  out.advisor_id = normalize_optional_string(std::move(wire.advisor_id)).value_or("");
  out.file_paths = std::move(wire.file_paths);
  return true;
}

namespace advisor_channel_routing {

using Operation = Result<Json> (*)(const state::AppHandle&, AppState&, const ChannelCall&);

// A channel that takes no request: whatever the payload holds is not read.
template <class Run>
Result<Json> none(const ChannelCall&, Run run) {
  return run();
}

// The operations that several names share.
Result<Json> distill(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return advisor_requests::with<MemberSkillRequest>(
      call.payload, [&](const auto& request) { return run_member_skill_distillation(app, state, request); });
}

Result<Json> inspect(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  return advisor_requests::with<MemberSkillRequest>(
      call.payload, [&](const auto& request) { return inspect_member_skill_channel(state, request); });
}

Result<Json> rollback(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return advisor_requests::with<MemberSkillRollbackRequest>(
      call.payload, [&](const auto& request) { return rollback_member_skill_channel(app, state, request); });
}

Result<Json> promote(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return advisor_requests::with<MemberSkillPromoteRequest>(
      call.payload, [&](const auto& request) { return promote_member_skill_channel(app, state, request); });
}

const std::unordered_map<std::string_view, Operation>& operations() {
  using advisor_requests::with;
  using A = const state::AppHandle&;
  using C = const ChannelCall&;
  static const std::unordered_map<std::string_view, Operation> table = {
      {"advisors:list", [](A, AppState& s, C c) { return none(c, [&] { return list_advisors(s); }); }},
      {"advisors:create",
       [](A a, AppState& s, C c) {
         return with<AdvisorCreateRequest>(c.payload, [&](const auto& r) { return create_advisor(a, s, r); });
       }},
      {"advisors:update",
       [](A a, AppState& s, C c) {
         return with<AdvisorUpdateRequest>(c.payload, [&](const auto& r) { return update_advisor(a, s, r); });
       }},
      {"advisors:delete",
       [](A a, AppState& s, C c) {
         return with<AdvisorDeleteRequest>(c.payload, [&](const auto& r) { return delete_advisor(a, s, r); });
       }},
      {"advisors:list-templates", [](A, AppState&, C c) { return none(c, [] { return advisors_list_templates_value(); }); }},
      {"advisors:select-avatar", [](A, AppState& s, C c) { return none(c, [&] { return select_advisor_avatar(s); }); }},
      {"advisors:upload-knowledge",
       [](A a, AppState& s, C c) {
         return with<AdvisorKnowledgeUploadRequest>(
             c.payload, [&](const auto& r) { return upload_advisor_knowledge(a, s, r, c.caller); });
       }},
      {"advisors:delete-knowledge",
       [](A a, AppState& s, C c) {
         return with<AdvisorKnowledgeDeleteRequest>(c.payload,
                                                    [&](const auto& r) { return delete_advisor_knowledge(a, s, r); });
       }},
      {"advisors:pick-knowledge-files",
       [](A, AppState&, C c) { return none(c, [] { return pick_advisor_knowledge_files(); }); }},
      {"advisors:pick-knowledge-folder",
       [](A, AppState& s, C c) { return none(c, [&] { return pick_advisor_knowledge_folder(s, c.caller); }); }},
      {"advisors:fetch-youtube-info",
       [](A, AppState&, C c) {
         return with<YoutubeInfoRequest>(c.payload, [&](const auto& r) { return fetch_youtube_info(r); });
       }},
      {"advisors:get-videos",
       [](A, AppState& s, C c) {
         return with<AdvisorIdRequest>(c.payload, [&](const auto& r) { return get_advisor_videos(s, r); });
       }},
      {"advisors:refresh-videos",
       [](A, AppState& s, C c) {
         return with<AdvisorIdRequest>(
             c.payload, [&](const auto& r) { return refresh_advisor_videos(s, r.advisor_id.value_or("")); });
       }},
      {"advisors:download-video",
       [](A a, AppState& s, C c) {
         return with<AdvisorVideoRequest>(c.payload, [&](const auto& r) { return download_advisor_video(a, s, r); });
       }},
      {"advisors:retry-failed",
       [](A a, AppState& s, C c) {
         return with<AdvisorIdRequest>(c.payload,
                                       [&](const auto& r) { return retry_failed_advisor_videos(a, s, r); });
       }},
      {"advisors:download-youtube-subtitles",
       [](A, AppState&, C c) {
         return with<YoutubeSubtitlesRequest>(c.payload, [&](const auto& r) { return download_youtube_subtitles(r); });
       }},
      {"advisors:update-youtube-settings",
       [](A, AppState& s, C c) {
         return with<YoutubeSettingsRequest>(c.payload,
                                             [&](const auto& r) { return update_advisor_youtube_settings(s, r); });
       }},
      {"advisors:youtube-runner-status",
       [](A, AppState& s, C c) { return none(c, [&] { return youtube_runner_status(s); }); }},
      {"advisors:youtube-runner-run-now",
       [](A, AppState& s, C c) {
         return with<AdvisorIdRequest>(c.payload, [&](const auto& r) { return youtube_runner_run_now(s, r); });
       }},
      {"advisors:generate-persona",
       [](A, AppState& s, C c) {
         return with<AdvisorPersonaRequest>(c.payload, [&](const auto& r) { return generate_advisor_persona(s, r); });
       }},
      {"advisors:optimize-prompt",
       [](A, AppState& s, C c) {
         return with<AdvisorPromptRequest>(c.payload, [&](const auto& r) { return optimize_advisor_prompt(s, r); });
       }},
      {"advisors:optimize-prompt-deep",
       [](A, AppState& s, C c) {
         return with<AdvisorDeepPromptRequest>(c.payload,
                                               [&](const auto& r) { return optimize_advisor_prompt_deep(s, r); });
       }},
      {"members:distill-skill", &distill},
      {"members:enqueue-distillation", &distill},
      {"members:evaluate-skill",
       [](A, AppState& s, C c) {
         return with<MemberSkillRequest>(c.payload, [&](const auto& r) { return evaluate_member_skill_channel(s, r); });
       }},
      {"members:compile-skill-package",
       [](A, AppState& s, C c) {
         return with<MemberSkillCompileRequest>(c.payload,
                                                [&](const auto& r) { return compile_member_skill_channel(s, r); });
       }},
      {"members:preview-distillation", &inspect},
      {"members:list-distillation-candidates", &inspect},
      {"advisors:inspect-member-skill", &inspect},
      {"members:rollback-skill-version", &rollback},
      {"advisors:rollback-member-skill-version", &rollback},
      {"members:approve-distillation", &promote},
      {"members:publish-skill-version", &promote},
      {"advisors:promote-member-skill-candidate", &promote},
      {"advisors:discard-member-skill-candidate",
       [](A a, AppState& s, C c) {
         return with<MemberSkillRequest>(c.payload,
                                         [&](const auto& r) { return discard_member_skill_channel(a, s, r); });
       }},
  };
  return table;
}

}  // namespace advisor_channel_routing

std::vector<std::string_view> advisor_channel_names() {
  std::vector<std::string_view> names;
  for (const auto& entry : advisor_channel_routing::operations()) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

ChannelOutcome handle_advisor_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  // The shortest name has 13 bytes, the longest 39.
  if (call.channel.size() < 13 || call.channel.size() > 39) return ChannelOutcome::not_mine();
  const auto& table = advisor_channel_routing::operations();
  const auto found = table.find(call.channel);
  if (found == table.end()) return ChannelOutcome::not_mine();
  return ChannelOutcome::from(found->second(app, state, call));
}

}  // namespace vantor::commands::advisor_ops
