/*
 * Runs one action by name: the name is normalized to a key, the key finds a table row, and the
 * row's target selects a namespace handler or a direct channel call. Failures from all branches
 * meet at the end, where plain messages are wrapped into a JSON error envelope. Failures marked as
 * early and those that already are envelopes leave unwrapped.
 */
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "record_io/payload_request.h"
#include "tools/app_cli/action_ids.h"
#include "tools/app_cli/action_table.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/authoring_target.h"
#include "tools/app_cli/envelopes.h"
#include "tools/app_cli/payload_helpers.h"

namespace vantor::tools::app_cli {

namespace {

// Drops the empty entries of a row, so handlers see only real words, with the first one in front
// as handle_skills expects for its verb.
Words row_words(const ActionRow& row) {
  Words words;
  for (std::string_view word : row.words) {
    if (!word.empty()) words.emplace_back(word);
  }
  return words;
}

// A failure the dispatcher raises before any target runs: passed on as it stands.
struct EarlyFailure {
  // The final step tests only whether a failure was recorded; the caller gets this same text
  // through the returned error.
  std::string text;
};

// "manuscripts.read": the manuscript's path, as "path" or "filePath".
struct ManuscriptReadInput {
  // Tried before filePath when both are given.
  std::optional<std::string> path;
  std::optional<std::string> file_path;
};

}  // namespace
}  // namespace vantor::tools::app_cli

namespace vantor {

VANTOR_RECORD(tools::app_cli::ManuscriptReadInput, "ManuscriptReadInput", optional("path", &R::path),
    optional("filePath", &R::file_path));

}  // namespace vantor

namespace vantor::tools::app_cli {

// Success returns the target's answer unchanged. The envelopes name the action as the caller
// spelled it, while the unsupported-action message shows the normalized key that was looked up.
Result<Json> AppCliExecutor::execute_structured_action(std::string_view action, const Json& payload) const {
  const std::string key = action_lookup_key(action);
  const ActionRow* row = find_action_row(key);
  if (!row) {
    return fail(app_cli_error_json(action, "UNSUPPORTED_ACTION", "unsupported structured Operate action: " + key, false));
  }
  const Words words = row_words(*row);
  // Declared outside the lambda, which fills it by reference, because it is read after the lambda
  // has returned.
  std::optional<EarlyFailure> early;
  // The lambda lets each case return directly and still pass through the shared failure handling
  // below it.
  Result<Json> outcome = [&]() -> Result<Json> {
    // There is no default, so a compiler can warn when a new target has no case.
    switch (row->target) {
      case ActionTarget::runtime:
        return handle_runtime(words, payload);
      case ActionTarget::cli_runtime:
        return handle_cli_runtime(words, payload);
      case ActionTarget::kestrix:
        return handle_kestrix(words, payload);
      case ActionTarget::skills:
        return handle_skills(words, payload);
      case ActionTarget::memory:
        return handle_memory(words, payload);
      case ActionTarget::mcp:
        return handle_mcp(state, words, payload);
      case ActionTarget::subjects:
        return handle_subjects(words, payload);
      case ActionTarget::voice:
        return handle_voice(words, payload);
      case ActionTarget::media:
        return handle_media(words, payload);
      case ActionTarget::image:
        return handle_image(words, payload);
      case ActionTarget::video:
        return handle_video(words, payload);
      case ActionTarget::manuscripts:
        return handle_manuscripts(words, payload);
      case ActionTarget::web_fetch:
        return handle_web({"fetch"}, payload);
      case ActionTarget::session_resources_list:
        return handle_session_resources_list(payload);
      case ActionTarget::session_resources_get:
        return handle_session_resources_get(payload);
      case ActionTarget::approval_request:
        return handle_approval_request(payload);
      case ActionTarget::manuscripts_create_project:
        // A structured action has no command-line options, so the handler gets empty ones and
        // works from the payload.
        return handle_manuscript_create_project(CliArgs{}, payload);
      case ActionTarget::manuscripts_write_current:
        return handle_manuscript_write_current(payload);
      case ActionTarget::manuscripts_read: {
        auto input = record_io::read_payload_request<ManuscriptReadInput>(payload);
        // A payload that does not decode is treated like one without a path and gives the same
        // message.
        auto path = input ? first_given_text({input->path, input->file_path}) : std::nullopt;
        if (!path) {
          // Recording the failure as well as returning it is what keeps it from being wrapped
          // below; returning alone would turn it into an ACTION_FAILED envelope.
          early = EarlyFailure{"manuscripts.read requires payload.path"};
          return fail(early->text);
        }
        return handle_manuscripts({"read", *path}, payload);
      }
      case ActionTarget::manuscripts_read_current: {
        constexpr std::string_view kNoProject = "manuscripts read-current requires an active authoring project";
        // Not recorded as early, so a missing session or project reaches the caller inside an
        // envelope.
        if (!session_id) return fail(std::string(kNoProject));
        auto target = current_authoring_target(state, *session_id);
        // A failed lookup and a lookup that finds no target are reported alike.
        if (!target || !*target) return fail(std::string(kNoProject));
        return call_channel("manuscripts:read", Json((*target)->project_path));
      }
      case ActionTarget::assets_create:
      case ActionTarget::assets_update: {
        auto completed = asset_payload_with_resolved_category(payload);
        if (!completed) {
          early = EarlyFailure{completed.error().message()};
          return fail(early->text);
        }
        // Passes on the completed payload, not the one received, so the resolved category reaches
        // the handler.
        return handle_subjects({row->target == ActionTarget::assets_create ? "create" : "update"}, *completed);
      }
      case ActionTarget::categories_list:
        return call_channel("subjects:categories:list", Json::object());
      case ActionTarget::categories_create:
        return call_channel("subjects:categories:create", payload);
      case ActionTarget::generate_character_card: {
        auto id = subject_id_in(payload);
        if (!id) {
          early = EarlyFailure{"assets.generateCharacterCard requires id"};
          return fail(early->text);
        }
        // Only the id is sent; the other payload members are dropped.
        return call_channel("subjects:generate-character-card", Json{{"id", *id}});
      }
      case ActionTarget::team_guide_create:
        // Checked before the channel call, so a refused plan creates nothing.
        if (auto refusal = require_confirmed_team_plan("team.guide.create", payload)) {
          early = EarlyFailure{*refusal};
          return fail(early->text);
        }
        return call_channel("team-runtime:guide-create", payload);
      case ActionTarget::team_member_match:
        // This channel serves several tools and tells them apart by the inner action name, so the
        // caller's payload is nested under its own key.
        return call_channel("team-runtime:execute-tool", Json{{"action", "team.member.match"}, {"payload", payload}});
      case ActionTarget::team_artifact_attach:
        return call_channel("team-runtime:execute-tool",
                            Json{{"action", "team.artifact.attach"}, {"payload", payload}});
      case ActionTarget::generation_job_list:
        return call_channel("generation:list-jobs", payload);
      case ActionTarget::generation_job_get: {
        auto job_id = job_id_in(payload);
        if (!job_id) {
          early = EarlyFailure{"generation.job.get requires jobId"};
          return fail(early->text);
        }
        // Sends the job id alone, whereas the list request above forwards the payload whole.
        return call_channel("generation:get-job", Json{{"jobId", *job_id}});
      }
      case ActionTarget::video_analyze:
        return handle_video_analyze(payload);
      case ActionTarget::video_project_create:
        return handle_video_project_create(CliArgs{}, payload);
    }
    // Reached only for a target value that none of the cases covers.
    return fail(std::string(kChannelBridgeNotAvailable));
  }();
  // Success has to be ruled out here, because the lines below read the error.
  if (outcome || early) return outcome;
  // Keeps an envelope built further down from being nested inside a second one.
  if (is_error_envelope(outcome.error().message())) return outcome;
  return fail(app_cli_error_json(action, "ACTION_FAILED", outcome.error().message(), false));
}

}  // namespace vantor::tools::app_cli
