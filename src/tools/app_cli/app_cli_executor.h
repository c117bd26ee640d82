#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "state/app_handle_fwd.h"
#include "tools/app_cli/authoring_target.h"
#include "tools/app_cli/cli_args.h"
#include "tools/app_cli/save_validation.h"

namespace vantor {
class AppState;
}

// The "workflow" tool: the model runs the application's own operations, either as a
// structured action with a payload or as one legacy command line, through the channel
// handlers that also serve the front end.
namespace vantor::tools::app_cli {

using Words = std::vector<std::string>;

struct ManuscriptWriteRequest;

// "approval.request": what the user is asked (a summary, else description; a body, else
// details), how the decision is offered and how long the tool waits for it. Where the
// docket comes from and which session it belongs to are the tool's, not the model's.
struct ApprovalInput {
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<std::string> body;
  std::optional<std::string> details;
  std::optional<std::string> decision_type;
  std::optional<std::string> priority;
  std::optional<std::string> risk_level;
  std::optional<std::vector<record_io::JsonObject>> options;
  std::optional<record_io::JsonObject> proposed_action;
  std::optional<std::int64_t> timeout_ms;
  std::optional<bool> wait_for_decision;
};

// The context of one call of the "workflow" tool: the interactive tool executor's
// fields, borrowed for the call.
struct AppCliExecutor {
  const ::vantor::state::AppHandle& app;
  AppState& state;
  std::string_view runtime_mode;
  std::optional<std::string_view> session_id;
  std::optional<std::string_view> call_id;

  // The whole call: normalises the arguments, checks a structured action (or the action
  // a command line maps to) against the session's allowed actions and plan, runs it and
  // wraps a value in the success envelope. Failures are error-envelope texts, the store
  // lock text, or a dispatcher's text passed on unchanged.
  Result<Json> execute(const Json& arguments) const;

  // The partial-output event of this tool call; nothing without a call id or text.
  void emit_tool_partial(std::string_view text) const;

  // Runs a channel of the application in-process, as the agent. Media channels gain the
  // call's identity members. Channels outside the tool's areas fail with
  // "workflow channel not handled: <channel>".
  Result<Json> call_channel(std::string_view channel, Json payload) const;

  // A structured action already allowed by `execute`; handler failures come back as
  // error envelopes.
  Result<Json> execute_structured_action(std::string_view action, const Json& payload) const;
  // One command line (trimmed, not blank) with the call's payload.
  Result<Json> execute_legacy_command(std::string_view command, const Json& payload) const;

  // Namespace handlers: the first word is the verb, the rest are parsed as options.
  Result<Json> handle_cli_runtime(const Words& words, const Json& payload) const;
  Result<Json> handle_work(const Words& words, const Json& payload) const;
  Result<Json> handle_runtime(const Words& words, const Json& payload) const;
  Result<Json> handle_kestrix(const Words& words, const Json& payload) const;
  Result<Json> handle_skills(const Words& words, const Json& payload) const;
  Result<Json> handle_memory(const Words& words, const Json& payload) const;
  Result<Json> handle_settings(const Words& words, const Json& payload) const;
  Result<Json> handle_subjects(const Words& words, const Json& payload) const;

  // Image actions and generated-media history.
  Result<Json> handle_image(const Words& words, const Json& payload) const;
  // One image, or a planned set of up to six, from the parsed words and the payload.
  // Inside a chat session a set needs a plan, a shared style anchor and the user's
  // confirmation (unless the session runs as an automatic generation agent); it is
  // queued as a media job whose images a follow-up posts into the chat.
  Result<Json> handle_image_generate(const CliArgs& args, const Json& payload) const;
  // {"assets": the media library's image assets in its order, "success": true}.
  Result<Json> generated_media_history() const;
  // {"asset": the image asset with this id or null, "success": whether it was found}.
  Result<Json> generated_media_history_get(std::string_view id) const;
  // The image settings without their keys' values (the "providers" and "models" verbs).
  Result<Json> image_settings_view() const;
  // Activates the "image-director" skill for the session, when it is available, and
  // reports that as a tool call of its own. Its outcome never stops the generation.
  void preflight_image_director_skill() const;
  // Whether the session's record says it runs as an automatic generation agent.
  bool session_runs_generation_agent_automatically() const;

  // Video generation.
  Result<Json> handle_video_generate(const CliArgs& args, const Json& payload) const;

  // The "video" namespace, video projects and their lookup.
  Result<Json> handle_video_project_list() const;
  Result<Json> handle_video_project_get(const CliArgs& args) const;
  Result<Json> handle_video_project_brief(const CliArgs& args, const Json& payload) const;
  Result<Json> handle_video_project_script(const CliArgs& args, const Json& payload) const;
  Result<Json> handle_video_project_asset_add(const CliArgs& args, const Json& payload) const;
  Result<Json> handle_video(const Words& words, const Json& payload) const;
  Result<Json> handle_video_project_create(const CliArgs& args, const Json& payload) const;
  // A package path for a project locator (a package path or a bare project name).
  Result<std::string> resolve_video_project_path(std::string_view locator) const;

  // Video analysis.
  Result<Json> handle_video_analyze(const Json& payload) const;

  // Media assets and voices.
  Result<Json> handle_media(const Words& words, const Json& payload) const;
  Result<Json> handle_voice(const Words& words, const Json& payload) const;

  // Manuscripts and the session's authoring target.
  // Where a new manuscript of the session goes: the current target's folder and kind, else
  // article for an editor-bound longform package, else the session's creation hints.
  std::optional<AuthoringTargetPreference> current_authoring_target_preference() const;
  // A manuscript path placed by that preference: without one a Markdown file; inside one the
  // preference's folder, where a new target names a package folder.
  std::string normalize_manuscript_target_path(std::string_view path) const;
  // A write aimed at the editor-bound longform package, queued for review: the proposal-step
  // answer, a read or store failure, or nothing when the caller saves the text itself.
  Result<std::optional<Json>> maybe_queue_writing_manuscript_proposal(std::string_view target_path,
                                                                      std::string_view content,
                                                                      std::optional<Json> metadata) const;
  Result<Json> handle_manuscripts(const Words& words, const Json& payload) const;
  Result<Json> handle_manuscript_write_current(const Json& payload) const;
  // The request's text saved as the session's current manuscript, or queued for review
  // when the editor bound that manuscript to the session.
  Result<Json> write_current_manuscript(const ManuscriptWriteRequest& request) const;
  Result<Json> handle_manuscript_create_project(const CliArgs& args, const Json& payload) const;

  // Authoring save validation: the save rules of the session's active skills applied to
  // post or article text about to be saved. Nothing when it may be saved, else the one
  // error text naming every rule that failed. Reads skills afresh; writes nothing.
  std::optional<std::string> validate_authoring_save_content(AuthoringProjectKind kind,
                                                             std::string_view content) const;

  // The "mcp" namespace on the given application state. Saved servers are reached
  // through the MCP channels as the agent; servers the model adds, saves or asks to
  // enable are stored disabled behind a review docket for the user.
  Result<Json> handle_mcp(AppState& state, const Words& words, const Json& payload) const;

  // Single-purpose actions, given the payload.
  Result<Json> handle_approval_request(const Json& payload) const;
  // A review docket for the user, waited for unless the request says not to.
  Result<Json> request_approval(const ApprovalInput& input) const;
  Result<Json> handle_session_resources_list(const Json& payload) const;
  Result<Json> handle_session_resources_get(const Json& payload) const;
  // The resources of the session (the call's own when none is named).
  Result<Json> list_session_resources(std::optional<std::string> target, bool include_child_sessions,
                                      std::size_t limit, const std::optional<std::string>& kind,
                                      const std::optional<std::string>& query) const;
  // The payload with a category name turned into its category id (created when missing).
  Result<Json> asset_payload_with_resolved_category(const Json& payload) const;
};

// The "web" namespace: a fetch from the payload's URL.
Result<Json> handle_web(const Words& words, const Json& payload);

// Nothing when the payload (or its "metadata") says userConfirmedTeamPlan: true, else the
// TEAM_PLAN_CONFIRMATION_REQUIRED envelope text for `action`.
std::optional<std::string> require_confirmed_team_plan(std::string_view action, const Json& payload);

// How the tool reaches the application's channels: the application layer registers it
// at start-up so that every call is made as the agent. Until then call_channel fails
// with kChannelBridgeNotAvailable.
using AppCliChannelDispatcher =
    std::function<Result<Json>(const state::AppHandle& app, AppState& state, std::string_view channel, Json payload)>;
void set_app_cli_channel_dispatcher(AppCliChannelDispatcher dispatcher);

inline constexpr std::string_view kChannelBridgeNotAvailable = "workflow channel bridge is not available";

}  // namespace vantor::tools::app_cli
