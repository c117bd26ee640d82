#include "commands/dispatcher.h"

#include <array>

#include <fmt/format.h>

#include "base/payload_depth.h"
#include "commands/accounts/accounts_channel.h"
#include "commands/advisor_ops/channel.h"
#include "commands/assistant_daemon/channel.h"
#include "commands/audio/recording_channel.h"
#include "commands/backup/channel.h"
#include "commands/brand_workspace/channel.h"
#include "commands/chat/chat_attachments.h"
#include "commands/cli_runtime/channel.h"
#include "commands/bridge/channel.h"
#include "commands/embeddings/embeddings.h"
#include "commands/file_ops/channel.h"
#include "commands/generation/generation_channel.h"
#include "commands/kestrix/channel.h"
#include "commands/library/library_channel.h"
#include "commands/llm_readiness/llm_readiness.h"
#include "commands/manuscripts/manuscripts.h"
#include "commands/mcp/mcp_elicitation.h"
#include "commands/mcp/mcp_tools.h"
#include "commands/official/channel.h"
#include "commands/plugin/plugin_channel.h"
#include "commands/media_jobs/media_jobs_channel.h"
#include "commands/runtime/runtime_channel.h"
#include "commands/state_access.h"
#include "commands/system/system.h"
#include "commands/user_only_calls.h"
#include "commands/sessions/sessions.h"
#include "commands/spaces/spaces.h"
#include "commands/subjects/subjects_channel.h"
#include "commands/skills_ai/skills_ai.h"
#include "commands/video_editor_v2/channel.h"
#include "commands/voice/voice_channel.h"
#include "commands/wechat_official/channel.h"
#include "commands/workspace_data/workspace_data_channel.h"
#include "state/app_state.h"

namespace vantor::commands {

namespace {

ChannelOutcome llm_readiness_area(const state::AppHandle& app, AppState& state,
                                  const ChannelCall& call) {
  // The handler's names all share this prefix; checking it first spares every other
  // channel the building of the handler's context.
  if (!call.channel.starts_with("llm-readiness:")) return ChannelOutcome::not_mine();
  return llm_readiness::handle_llm_readiness_channel(app, llm_readiness_context(state), call);
}

ChannelOutcome audio_area(const state::AppHandle&, AppState&, const ChannelCall& call) {
  return audio::handle_audio_channel(call.channel, call.payload);
}

ChannelOutcome generation_area(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return generation::handle_generation_channel(app, state, call);
}

ChannelOutcome media_jobs_area(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return media_jobs::handle_media_jobs_channel(app, state, call);
}

ChannelOutcome cli_runtime_area(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  // Only the person at the front end may approve an escalation; the agent and the local
  // listener are served as the agent.
  const bool from_the_user = call.caller == ChannelCaller::front_end || call.caller == ChannelCaller::internal;
  return cli_runtime::handle_cli_runtime_channel(
      app, state, call.channel, call.payload,
      from_the_user ? cli_runtime::CliChannelCaller::front_end : cli_runtime::CliChannelCaller::agent);
}

ChannelOutcome spaces_area(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return spaces::handle_spaces_channel(app, state, call.channel, call.payload);
}

ChannelOutcome brand_workspace_area(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  return brand_workspace_channel::handle_brand_workspace_channel(state, call.channel, call.payload);
}

ChannelOutcome subjects_area(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return subjects::handle_subjects_channel(app, state, call.channel, call.payload);
}

// The workspace-data area offers every channel to long-term memory first.
ChannelOutcome workspace_data_area(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return workspace_data::handle_workspace_data_channel(app, state, call.channel, call.payload);
}

ChannelOutcome library_area(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return library::handle_library_channel(app, state, call);
}

// The fixed order of the areas. An area whose handler is not part of the program yet
// is listed as a comment in its place; it goes in exactly there.
constexpr std::array kAreaHandlers = {
    AreaHandlerEntry{"system", &system::handle_system_channel},
    AreaHandlerEntry{"audio", &audio_area},
    AreaHandlerEntry{"voice", &voice::handle_voice_channel},
    AreaHandlerEntry{"official", &official::handle_official_channel},
    AreaHandlerEntry{"wechat-official", &wechat_official::handle_wechat_official_channel},
    AreaHandlerEntry{"plugins", &plugin_channel::handle_plugin_channel},
    AreaHandlerEntry{"backup", &backup_channel::handle_backup_channel},
    AreaHandlerEntry{"spaces", &spaces_area},
    AreaHandlerEntry{"embeddings", &embeddings::handle_embeddings_channel},
    AreaHandlerEntry{"brand-workspace", &brand_workspace_area},
    AreaHandlerEntry{"subjects", &subjects_area},
    AreaHandlerEntry{"file-ops", &file_ops::handle_file_ops_channel},
    AreaHandlerEntry{"assistant-daemon", &assistant_daemon::handle_assistant_daemon_channel},
    AreaHandlerEntry{"accounts", &accounts_channel::handle_accounts_channel},
    AreaHandlerEntry{"advisors", &advisor_ops::handle_advisor_channel},
    AreaHandlerEntry{"library", &library_area},
    AreaHandlerEntry{"mcp-elicitation", &mcp_elicitation::handle_mcp_elicitation_channel},
    AreaHandlerEntry{"mcp-tools", &mcp_tools::handle_mcp_tools_channel},
    AreaHandlerEntry{"skills-ai", &skills_ai::handle_skills_ai_channel},
    AreaHandlerEntry{"llm-readiness", &llm_readiness_area},
    AreaHandlerEntry{"generation", &generation_area},
    AreaHandlerEntry{"media-jobs", &media_jobs_area},
    // memory: (through long-term memory's handler), work:, archives:, youtube:save-note
    AreaHandlerEntry{"workspace-data", &workspace_data_area},
    AreaHandlerEntry{"manuscripts", &manuscripts::handle_manuscripts_channel},
    AreaHandlerEntry{"video-editor-v2", &video_editor_v2::handle_video_editor_v2_channel},
    AreaHandlerEntry{"chat-sessions-wander", &sessions::handle_chat_sessions_wander_channel},
    AreaHandlerEntry{"chat-attachments", &chat_attachments::handle_chat_attachment_channel},
    AreaHandlerEntry{"bridge", &bridge::handle_bridge_channel},
    AreaHandlerEntry{"kestrix", &kestrix::handle_kestrix_channel},
    AreaHandlerEntry{"cli-runtime", &cli_runtime_area},
    // The runtime area also takes team-runtime:, collab:, review:dockets: and task-panel:list.
    AreaHandlerEntry{"runtime", &runtime_channel::handle_runtime_channel},
};

}  // namespace

std::span<const AreaHandlerEntry> area_channel_handlers() { return kAreaHandlers; }

Error unknown_channel_error(std::string_view channel) {
  return Error(fmt::format("Vantor host does not recognize channel `{}`.", channel), ErrorKind::unknown_channel);
}

Result<Json> handle_channel(const state::AppHandle& app, ChannelCall call, AppState& state) {
  return dispatch_channel(kAreaHandlers, app, std::move(call), state);
}

Result<JsonAnswer> handle_channel_answer(const state::AppHandle& app, ChannelCall call, AppState& state) {
  return dispatch_channel_answer(kAreaHandlers, app, std::move(call), state);
}

Result<Json> dispatch_channel(std::span<const AreaHandlerEntry> areas, const state::AppHandle& app,
                              ChannelCall call, AppState& state) {
  auto answer = dispatch_channel_answer(areas, app, std::move(call), state);
  if (!answer) return fail(std::move(answer.error()));
  return std::move(*answer).into_value();
}

Result<JsonAnswer> dispatch_channel_answer(std::span<const AreaHandlerEntry> areas, const state::AppHandle& app,
                                           ChannelCall call, AppState& state) {
  // Whatever a payload brings in may be stored; refusing it here keeps every stored
  // file readable at the next start.
  if (auto depth = check_payload_depth(call.payload); !depth) return fail(std::move(depth.error()));
  if (auto text = check_payload_has_no_nul(call.payload); !text) return fail(std::move(text.error()));
  // What only the user decides is refused before any area sees the call, so no handler
  // can forget a caller.
  if (auto refused = refusal_for_caller(state, call)) return fail(std::move(*refused));
  for (const AreaHandlerEntry& entry : areas) {
    ChannelOutcome outcome = entry.handler(app, state, call);
    if (outcome.is_not_mine()) continue;
    auto answer = std::move(outcome).into_answer();
    // A handler's refusal (the settings save names the keys) does not know who asked;
    // the caller it was given to is named here.
    if (!answer && !acts_for_the_user(call.caller) && answer.error().is(ErrorKind::refused)) {
      return fail(ErrorKind::refused, naming_the_caller(answer.error().message(), call.caller));
    }
    return answer;
  }
  return fail(unknown_channel_error(call.channel));
}

}  // namespace vantor::commands
