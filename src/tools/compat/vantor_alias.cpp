/*
 * Translates a call made of a resource, an operation and an input object into a "workflow" action
 * or an "editor" call. normalize_vantor_call flattens the arguments, builds the payload and reads
 * its routing members once. It then looks up the resource and operation in a constant table, whose
 * row gives the action, the recorded legacy command and a rule. The rule may rename payload keys
 * or pick another action from the routing members, which keep their values while the payload is
 * edited. A pair with no row becomes the "help" command, so unknown input still yields a call.
 */
#include "tools/compat/vantor_alias.h"

#include <array>
#include <optional>
#include <span>
#include <string>

#include "base/text_helpers.h"
#include "record_io/codec.h"
#include "tools/compat/payload.h"
#include "tools/compat/voice_speech.h"

namespace vantor::tools::compat {
namespace {

// The members of an Operate input that decide where the call goes, read once; the input
// passes on to the action as it stands, which reads its own fields. Each is taken as
// given, null included, so that a member of any kind routes as before; one the input
// lacks stays discarded.
struct OperateRouting {
  // Stands in for a resource-specific key, such as "path", "docType" or "url", when the model
  // sends the general one.
  Json id = Json(Json::value_t::discarded);
  // Consulted before an "action" beside the input, and used for cli_runtime calls.
  Json action = Json(Json::value_t::discarded);
  // Selects the editor command in normalize_vantor_editor_operation.
  Json workflow = Json(Json::value_t::discarded);
  Json path = Json(Json::value_t::discarded);
  Json doc_type = Json(Json::value_t::discarded);
  Json name = Json(Json::value_t::discarded);
  // Kept apart from the snake-case spelling so that cli_get can prefer this one when both are
  // present.
  Json execution_id = Json(Json::value_t::discarded);
  Json execution_id_snake = Json(Json::value_t::discarded);
};

}  // namespace
}  // namespace vantor::tools::compat

namespace vantor {

// The quoted names are the JSON keys as the model sends them. Both spellings of the execution id
// are listed as separate members, while "docType" is read in this one spelling.
VANTOR_RECORD(tools::compat::OperateRouting, "OperateRouting",
    defaulted("id", &R::id), defaulted("action", &R::action), defaulted("workflow", &R::workflow),
    defaulted("path", &R::path), defaulted("docType", &R::doc_type), defaulted("name", &R::name),
    defaulted("executionId", &R::execution_id), defaulted("execution_id", &R::execution_id_snake));

}  // namespace vantor

namespace vantor::tools::compat {
namespace {

VANTOR_DEFINE_RECORD_IO(OperateRouting)

// The routing members of an input object (none of anything else).
OperateRouting routing_of(const Json& input) {
  // Input that is no object, or that fails to decode, gives a routing with every member discarded,
  // so the rules see nothing as given. Decoding works on a copy, which leaves the caller's payload
  // whole.
  if (!input.is_object()) return {};
  auto routing = record_io::from_value<OperateRouting>(Json(input));
  return routing ? std::move(*routing) : OperateRouting{};
}

// Null counts as given: {"id":null} has an id, {} has none. The rules depend on this, since a null
// in a preferred key still keeps a fallback key from being used.
bool given(const Json& member) { return !member.is_discarded(); }

// How a resource row treats its payload once it is chosen.
enum class OperateRule { none, manuscript_get, profile_get, skill_name, cli_get, cli_verify,
                         // The first three of these change the payload and keep the row's action;
                         // editor leaves the "workflow" path and returns a call of its own.
                         job_id, voice_speech, web_url, editor };

// One line of the routing table. It applies when the resource is among its resource words and the
// operation among its operation words; the action is then final unless the rule replaces it.
struct OperateRow {
  // The spans own nothing. They point at the constant arrays below, which live as long as the
  // program; a span over a temporary list would dangle.
  std::span<const std::string_view> resources;
  std::span<const std::string_view> operations;
  // Empty in the editor row alone, where normalize_vantor_editor_operation chooses the command.
  std::string_view action;
  std::string_view legacy_command;  // empty: the action itself
  OperateRule rule = OperateRule::none;
};

using Words = std::span<const std::string_view>;

// Resource words must be lower case, because operate_text lowers the model's text before the
// comparison.
constexpr std::array<std::string_view, 2> kResManuscripts = {"manuscripts", "manuscript"};
constexpr std::array<std::string_view, 5> kResProfiles = {"profile", "profiles", "kestrix.profile",
                                                       "kestrix-profiles", "kestrix_profiles"};
constexpr std::array<std::string_view, 1> kResMemory = {"memory"};
constexpr std::array<std::string_view, 4> kResAssets = {"assets", "asset", "subjects", "subject"};
constexpr std::array<std::string_view, 3> kResSession = {"session", "session.resources", "session_resources"};
constexpr std::array<std::string_view, 2> kResSkills = {"skills", "skill"};
constexpr std::array<std::string_view, 1> kResMcp = {"mcp"};
constexpr std::array<std::string_view, 1> kResRuntime = {"runtime"};
constexpr std::array<std::string_view, 1> kResCliRuntime = {"cli_runtime"};
// Dot, underscore and hyphen forms are listed one by one, as nothing converts separators before
// the lookup.
constexpr std::array<std::string_view, 3> kResTeamSession = {"team.session", "team_session", "team-session"};
constexpr std::array<std::string_view, 3> kResTeamMember = {"team.member", "team_member", "team-member"};
constexpr std::array<std::string_view, 3> kResTeamTask = {"team.task", "team_task", "team-task"};
constexpr std::array<std::string_view, 3> kResTeamMessage = {"team.message", "team_message", "team-message"};
constexpr std::array<std::string_view, 3> kResTeamReport = {"team.report", "team_report", "team-report"};
constexpr std::array<std::string_view, 3> kResTeamGuide = {"team.guide", "team_guide", "team-guide"};
constexpr std::array<std::string_view, 3> kResTeamArtifact = {"team.artifact", "team_artifact", "team-artifact"};
constexpr std::array<std::string_view, 3> kResJobs = {"jobs", "job", "generation"};
constexpr std::array<std::string_view, 1> kResImage = {"image"};
constexpr std::array<std::string_view, 1> kResVideo = {"video"};
constexpr std::array<std::string_view, 1> kResVoice = {"voice"};
constexpr std::array<std::string_view, 1> kResMedia = {"media"};
constexpr std::array<std::string_view, 1> kResWeb = {"web"};
constexpr std::array<std::string_view, 1> kResEditor = {"editor"};

constexpr std::array<std::string_view, 1> kOperateOpList = {"list"};
// "createproject" is how a model's "createProject" looks once operate_text has lowered it; a
// camel-case entry here could not match.
constexpr std::array<std::string_view, 2> kOperateOpCreateProject = {"create", "createproject"};
constexpr std::array<std::string_view, 5> kOperateOpWriteCurrent = {"update", "write", "writecurrent",
                                                             "write-current", "run"};
constexpr std::array<std::string_view, 1> kOperateOpGet = {"get"};
// The four words share one row. Whether a single document or the whole bundle is read depends on
// the payload, not on the word.
constexpr std::array<std::string_view, 4> kOperateOpProfileRead = {"list", "read", "get", "bundle"};
constexpr std::array<std::string_view, 1> kOperateOpUpdate = {"update"};
constexpr std::array<std::string_view, 3> kOperateOpComplete = {"complete", "completestyledefinition",
                                                         "complete-style-definition"};
constexpr std::array<std::string_view, 2> kOperateOpSearchGet = {"search", "get"};
constexpr std::array<std::string_view, 2> kOperateOpCreateUpdate = {"create", "update"};
constexpr std::array<std::string_view, 2> kOperateOpListSearch = {"list", "search"};
constexpr std::array<std::string_view, 2> kOperateOpCreateAdd = {"create", "add"};
constexpr std::array<std::string_view, 1> kOperateOpDelete = {"delete"};
constexpr std::array<std::string_view, 2> kOperateOpGenerateRun = {"generate", "run"};
constexpr std::array<std::string_view, 2> kOperateOpGetRead = {"get", "read"};
constexpr std::array<std::string_view, 4> kOperateOpInvoke = {"invoke", "run", "create", "confirm"};
constexpr std::array<std::string_view, 3> kOperateOpSave = {"create", "update", "install"};
constexpr std::array<std::string_view, 1> kOperateOpVerify = {"verify"};
constexpr std::array<std::string_view, 2> kOperateOpCallRun = {"call", "run"};
constexpr std::array<std::string_view, 2> kOperateOpListGet = {"list", "get"};
constexpr std::array<std::string_view, 1> kOperateOpCreate = {"create"};
constexpr std::array<std::string_view, 1> kOperateOpResume = {"resume"};
constexpr std::array<std::string_view, 1> kOperateOpCancel = {"cancel"};
constexpr std::array<std::string_view, 2> kOperateOpDiscover = {"discover", "search"};
constexpr std::array<std::string_view, 1> kOperateOpInspect = {"inspect"};
// Separate from "inspect", which has its own row, because these words also accept an execution id
// and go through the cli_get rule.
constexpr std::array<std::string_view, 3> kOperateOpPoll = {"get", "poll", "snapshot"};
constexpr std::array<std::string_view, 1> kOperateOpInstall = {"install"};
constexpr std::array<std::string_view, 1> kOperateOpRun = {"run"};
constexpr std::array<std::string_view, 1> kOperateOpDiagnose = {"diagnose"};
constexpr std::array<std::string_view, 1> kOperateOpDetect = {"detect"};
constexpr std::array<std::string_view, 3> kOperateOpSpawn = {"create", "add", "spawn"};
constexpr std::array<std::string_view, 1> kOperateOpMatch = {"match"};
constexpr std::array<std::string_view, 1> kOperateOpRename = {"rename"};
constexpr std::array<std::string_view, 1> kOperateOpShutdown = {"shutdown"};
constexpr std::array<std::string_view, 1> kOperateOpSend = {"send"};
constexpr std::array<std::string_view, 1> kOperateOpRequest = {"request"};
constexpr std::array<std::string_view, 1> kOperateOpSubmit = {"submit"};
constexpr std::array<std::string_view, 1> kOperateOpAttach = {"attach"};
constexpr std::array<std::string_view, 3> kOperateOpStatus = {"get", "status", "progress"};
constexpr std::array<std::string_view, 3> kOperateOpImage = {"generate", "create", "run"};
constexpr std::array<std::string_view, 1> kOperateOpAnalyze = {"analyze"};
constexpr std::array<std::string_view, 4> kOperateOpSpeech = {"speech", "tts", "generate", "run"};
constexpr std::array<std::string_view, 4> kOperateOpTranscribe = {"transcribe", "subtitle", "subtitles", "asr"};
constexpr std::array<std::string_view, 3> kOperateOpEdit = {"edit", "cut", "trim"};
constexpr std::array<std::string_view, 3> kOperateOpRetalk = {"retalk", "videoretalk", "video-retalk"};
constexpr std::array<std::string_view, 3> kOperateOpFetch = {"fetch", "get", "read"};
constexpr std::array<std::string_view, 4> kOperateOpEditorRun = {"run", "update", "generate", "export"};

// No resource and operation pair fits two rows, so the order has no effect now; a new row that
// overlaps an earlier one would lose to it. For example, "Subject" with "Add" is lowered to
// "subject" and "add" and gives "assets.create". An empty fourth column records the action itself
// as the legacy command. The array size must follow the number of rows.
const std::array<OperateRow, 66> kOperateOperateRows = {{
    {kResManuscripts, kOperateOpList, "manuscripts.list", "manuscript.list"},
    {kResManuscripts, kOperateOpCreateProject, "manuscripts.createProject", "manuscript.create"},
    {kResManuscripts, kOperateOpWriteCurrent, "manuscripts.writeCurrent", "manuscript.update"},
    {kResManuscripts, kOperateOpGet, "manuscripts.read", "manuscript.get", OperateRule::manuscript_get},
    {kResProfiles, kOperateOpProfileRead, "kestrix.profile.bundle", "profile.list", OperateRule::profile_get},
    {kResProfiles, kOperateOpUpdate, "kestrix.profile.update", "profile.update"},
    {kResProfiles, kOperateOpComplete, "kestrix.profile.completeStyleDefinition", "profile.completeStyleDefinition"},
    {kResMemory, kOperateOpList, "memory.list", ""},
    {kResMemory, kOperateOpSearchGet, "memory.search", ""},
    {kResMemory, kOperateOpCreateUpdate, "memory.add", ""},
    {kResAssets, kOperateOpListSearch, "assets.search", ""},
    {kResAssets, kOperateOpGet, "assets.get", ""},
    {kResAssets, kOperateOpCreateAdd, "assets.create", ""},
    {kResAssets, kOperateOpUpdate, "assets.update", ""},
    {kResAssets, kOperateOpDelete, "assets.delete", ""},
    {kResAssets, kOperateOpGenerateRun, "assets.generateCharacterCard", ""},
    {kResSession, kOperateOpListSearch, "session.resources.list", ""},
    {kResSession, kOperateOpGetRead, "session.resources.get", ""},
    {kResSkills, kOperateOpList, "skills.list", "skill.list"},
    {kResSkills, kOperateOpInvoke, "skills.invoke", "skill.invoke", OperateRule::skill_name},
    {kResMcp, kOperateOpList, "mcp.list", ""},
    {kResMcp, kOperateOpGet, "mcp.sessions", ""},
    {kResMcp, kOperateOpSave, "mcp.save", ""},
    {kResMcp, kOperateOpVerify, "mcp.test", ""},
    {kResMcp, kOperateOpCallRun, "mcp.call", ""},
    {kResRuntime, kOperateOpListGet, "runtime.query", ""},
    {kResRuntime, kOperateOpCreate, "runtime.tasks.create", "runtime.create"},
    {kResRuntime, kOperateOpResume, "runtime.tasks.resume", "runtime.resume"},
    {kResRuntime, kOperateOpCancel, "runtime.tasks.cancel", "runtime.cancel"},
    {kResCliRuntime, kOperateOpList, "cli_runtime.environment.list", "cli_runtime.list"},
    {kResCliRuntime, kOperateOpDiscover, "cli_runtime.discover", ""},
    {kResCliRuntime, kOperateOpInspect, "cli_runtime.inspect", ""},
    {kResCliRuntime, kOperateOpPoll, "cli_runtime.inspect", "cli_runtime.get", OperateRule::cli_get},
    {kResCliRuntime, kOperateOpInstall, "cli_runtime.install", ""},
    {kResCliRuntime, kOperateOpRun, "cli_runtime.execute", "cli_runtime.run"},
    {kResCliRuntime, kOperateOpVerify, "cli_runtime.verify", "cli_runtime.verify", OperateRule::cli_verify},
    {kResCliRuntime, kOperateOpDiagnose, "cli_runtime.diagnose", ""},
    {kResCliRuntime, kOperateOpDetect, "cli_runtime.detect", ""},
    {kResTeamSession, kOperateOpList, "team.session.list", ""},
    {kResTeamSession, kOperateOpGet, "team.session.get", ""},
    {kResTeamSession, kOperateOpCreate, "team.session.create", ""},
    {kResTeamMember, kOperateOpList, "team.members.list", "team.member.list"},
    {kResTeamMember, kOperateOpSpawn, "team.member.spawn", ""},
    {kResTeamMember, kOperateOpMatch, "team.member.match", ""},
    {kResTeamMember, kOperateOpRename, "team.member.rename", ""},
    {kResTeamMember, kOperateOpShutdown, "team.member.shutdown", ""},
    {kResTeamTask, kOperateOpList, "team.task.list", ""},
    {kResTeamTask, kOperateOpCreate, "team.task.create", ""},
    {kResTeamTask, kOperateOpUpdate, "team.task.update", ""},
    {kResTeamMessage, kOperateOpSend, "team.message.send", ""},
    {kResTeamReport, kOperateOpList, "team.report.list", ""},
    {kResTeamReport, kOperateOpRequest, "team.report.request", ""},
    {kResTeamReport, kOperateOpSubmit, "team.report.submit", ""},
    {kResTeamGuide, kOperateOpCreate, "team.guide.create", ""},
    {kResTeamArtifact, kOperateOpAttach, "team.artifact.attach", ""},
    {kResJobs, kOperateOpListSearch, "generation.job.list", ""},
    {kResJobs, kOperateOpStatus, "generation.job.get", "", OperateRule::job_id},
    {kResImage, kOperateOpImage, "image.generate", ""},
    {kResVideo, kOperateOpGenerateRun, "video.generate", ""},
    {kResVideo, kOperateOpAnalyze, "video.analyze", ""},
    {kResVoice, kOperateOpSpeech, "voice.speech", "", OperateRule::voice_speech},
    {kResMedia, kOperateOpTranscribe, "media.transcribe", ""},
    {kResMedia, kOperateOpEdit, "media.edit", ""},
    {kResMedia, kOperateOpRetalk, "media.videoRetalk", ""},
    {kResWeb, kOperateOpFetch, "web.fetch", "", OperateRule::web_url},
    {kResEditor, kOperateOpEditorRun, "", "editor.run", OperateRule::editor},
}};

// Whole-word equality without trimming or case folding, both of which operate_text has already
// done.
bool operate_word_in(Words words, std::string_view word) {
  for (std::string_view candidate : words) {
    if (candidate == word) return true;
  }
  return false;
}

// Empty text is in no word list, so a call that lacks its resource or operation finds no row and
// ends as "help". The pointer refers to the constant table and needs no release.
const OperateRow* find_operate_row(std::string_view resource, std::string_view operation) {
  for (const OperateRow& row : kOperateOperateRows) {
    if (operate_word_in(row.resources, resource) && operate_word_in(row.operations, operation)) return &row;
  }
  return nullptr;
}

// Folds the model's spelling for the lookup: " Team_Session " gives "team_session". A missing or
// non-string member becomes empty text, which no row accepts.
std::string operate_text(const Json& arguments, const char* key) {
  auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) return {};
  return ascii_lower(trim_text(found->get_ref<const std::string&>()));
}

// Moves "id" to `key` unless `key` is present (the "id" value is then dropped).
void move_id_to(Json& payload, const char* key) {
  if (!payload.is_object()) return;
  Json id = routing_of(payload).id;
  if (!given(id)) return;
  // The value was copied out above, so erasing first is fine. emplace doesn't overwrite, so
  // {"id":"a","url":"b"} moved to "url" ends as {"url":"b"}, and {"id":"a"} as {"url":"a"}.
  payload.erase("id");
  payload.emplace(key, std::move(id));
}

// A null pointer or a value that isn't a string gives false, so callers can pass a member of any
// kind. The prefix is compared with case and without trimming.
bool operate_text_starts_with(const Json* value, std::string_view prefix) {
  return value != nullptr && value->is_string() &&
         value->get_ref<const std::string&>().starts_with(prefix);
}

}  // namespace

// Works on a copy and returns an object even for other input: {"id":"j1"} with key "jobId" gives
// {"jobId":"j1"}, and null gives {}.
Json normalize_id_payload(const Json& payload, std::string_view key) {
  Json object = payload.is_object() ? payload : Json::object();
  move_id_to(object, std::string(key).c_str());
  return object;
}

// Chooses the editor command from the operation first and the payload's "workflow" text second.
// Anything unrecognized falls back to "project_read", which is also the result when "workflow" is
// missing or no string. The operation is expected in lower case, as operate_text delivers it.
NormalizedToolCall normalize_vantor_editor_operation(std::string_view operation, const Json& payload) {
  std::string token;
  if (const Json workflow = routing_of(payload).workflow; workflow.is_string()) {
    token = trim_text(workflow.get_ref<const std::string&>());
    // Hyphens become underscores but dots stay, so "ffmpeg-edit" matches "ffmpeg_edit" below while
    // "ffmpeg.edit" needs its own comparison. Case isn't folded: "Script.Update" ends as
    // "project_read".
    std::ranges::replace(token, '-', '_');
  }
  std::string_view command = "project_read";
  // An export ignores "workflow" entirely, so {"workflow":"script.update"} with the operation
  // "export" still gives "export".
  if (operation == "export") {
    command = "export";
  } else if (token == "script.confirm" || token == "script_confirm") {
    command = "script_confirm";
  } else if (token == "script.update" || token == "script_update") {
    command = "script_update";
  } else if (token == "ffmpeg.edit" || token == "ffmpeg_edit") {
    command = "ffmpeg_edit";
  }
  // The payload is laid over the command, so an "action" inside it replaces the one chosen here,
  // while "__compat" still names the chosen one.
  return {"editor", with_action_payload(command, payload.is_object() ? payload : Json::object(),
                                        "Operate", "editor.run")};
}

// The steps depend on each other: the id joins the payload before the routing is read, and the
// cli_runtime shortcut is tried before the table. Arguments that are no object count as empty and
// so lead to "help".
NormalizedToolCall normalize_vantor_call(const Json& arguments) {
  // Flattening lets the model wrap the whole call in "payload": a resource, operation or input
  // found there is used when the top level lacks it.
  const Json flattened = arguments.is_object() ? flatten_payload_fields(arguments) : Json::object();
  const std::string resource = operate_text(flattened, "resource");
  const std::string operation = operate_text(flattened, "operation");

  auto input = flattened.find("input");
  // The payload is the input alone. Other top-level members, apart from the id added next, aren't
  // carried into it, and an input that is no object becomes an empty one.
  Json payload = input != flattened.end() && input->is_object() ? *input : Json::object();
  // emplace keeps an id the input already has; the outer one merely fills a gap. This must come
  // before routing_of, or the rules would miss an id sent beside the input.
  if (auto id = flattened.find("id"); id != flattened.end()) payload.emplace("id", *id);
  // A copy taken before the rules edit the payload, so they can still test "id" after move_id_to
  // has removed it.
  OperateRouting routing = routing_of(payload);

  std::optional<std::string> action_token;
  Json action_value = routing.action;
  // The outer action is a fallback for an absent inner one. An inner null counts as present, so it
  // blocks the outer action and leaves no token.
  if (!given(action_value)) {
    if (auto outer = flattened.find("action"); outer != flattened.end()) action_value = *outer;
  }
  if (action_value.is_string()) action_token = normalize_action_token(action_value.get_ref<const std::string&>());

  // A full "cli_runtime." action overrides the operation, even one the table doesn't know. With
  // operation "run" and input action "cli_runtime.install", the call is "cli_runtime.install" and
  // the legacy command "cli_runtime.run".
  if (resource == "cli_runtime" && action_token && action_token->starts_with("cli_runtime.")) {
    // The action now stands at the top of the call, so it is taken out of the payload to avoid
    // sending it twice.
    payload.erase("action");
    // Held in a named string because the builder receives a view of it, which must stay valid
    // throughout the call.
    const std::string legacy = "cli_runtime." + operation;
    return app_cli_action_call(*action_token, payload, "Operate", legacy);
  }

  const OperateRow* row = find_operate_row(resource, operation);
  if (row == nullptr) {
    // The help payload shows the resource and operation as they were looked up, trimmed and
    // lowered, beside the untouched input. Either is empty text if the model left it out.
    Json help = {{"input", payload}, {"operation", operation}, {"resource", resource}};
    return app_cli_legacy_command_call("help", help, "Operate", "unknown");
  }

  std::string_view action = row->action;
  // Rows such as "image.generate" have no separate legacy name and record their action. This is
  // settled before the rules run, so a later change of action leaves the legacy name alone unless
  // the rule sets it too.
  std::string_view legacy = row->legacy_command.empty() ? row->action : row->legacy_command;
  switch (row->rule) {
    case OperateRule::none:
      break;
    case OperateRule::manuscript_get: {
      // The path, else the id that stands for it.
      const Json& path = given(routing.path) ? routing.path : routing.id;
      // Tested on the routing copy, so an id works like a path: {"id":"current"} gives
      // "manuscripts.readCurrent" with the payload {"path":"current"}. Another path, or none,
      // gives "manuscripts.read".
      const bool current = path.is_string() && path == "current";
      move_id_to(payload, "path");
      action = current ? "manuscripts.readCurrent" : "manuscripts.read";
      break;
    }
    case OperateRule::profile_get:
      // A document type or an id asks for one document; with neither, the row's bundle action
      // stays, even for the operation "get". So {"id":"x"} becomes "kestrix.profile.read" with
      // {"docType":"x"}.
      if (given(routing.doc_type) || given(routing.id)) {
        move_id_to(payload, "docType");
        action = "kestrix.profile.read";
        legacy = "profile.get";
      }
      break;
    case OperateRule::skill_name:
      // The id is copied, not moved, so the payload keeps both keys: {"id":"draft"} becomes
      // {"id":"draft","name":"draft"}. A name that is present, even as null, is left alone, and an
      // id that is no string isn't used.
      if (!given(routing.name) && routing.id.is_string()) payload["name"] = routing.id;
      break;
    case OperateRule::cli_get: {
      // The first key present decides, even if its value is null or no string: "executionId", then
      // "execution_id", then "id". The value "cli-exec-7" leads to "cli_runtime.execution.get",
      // while "tool-7" leads to "cli_runtime.inspect". The payload's keys stay as they were sent.
      const Json& execution = given(routing.execution_id)         ? routing.execution_id
                              : given(routing.execution_id_snake) ? routing.execution_id_snake
                                                                  : routing.id;
      action = operate_text_starts_with(&execution, "cli-exec-") ? "cli_runtime.execution.get" : "cli_runtime.inspect";
      break;
    }
    case OperateRule::cli_verify:
      // Verification needs an execution id under one of its own keys. A plain "id" doesn't count,
      // so {"id":"cli-exec-7"} gives "cli_runtime.diagnose", with "cli_runtime.verify" still
      // recorded as the legacy command.
      action = given(routing.execution_id) || given(routing.execution_id_snake) ? "cli_runtime.verify"
                                                                                 : "cli_runtime.diagnose";
      break;
    case OperateRule::job_id:
      // An existing "jobId" wins over "id", which is dropped in either case.
      payload = normalize_id_payload(payload, "jobId");
      break;
    case OperateRule::voice_speech:
      payload = normalize_voice_speech_payload(payload);
      break;
    case OperateRule::web_url:
      // Lets the address arrive as the id. If "url" is present too, it is kept and the id
      // discarded.
      move_id_to(payload, "url");
      break;
    case OperateRule::editor:
      // Returns at once, because the shared ending below builds a "workflow" call and this row has
      // no action to give it.
      return normalize_vantor_editor_operation(operation, payload);
  }
  // Shared ending of the other rules. The payload is an object by now, so the call includes it
  // even when empty.
  return app_cli_action_call(action, payload, "Operate", legacy);
}

}  // namespace vantor::tools::compat
