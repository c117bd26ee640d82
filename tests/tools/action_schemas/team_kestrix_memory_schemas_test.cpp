/*
 * Pins the input and output schemas of the team, approval, Kestrix and memory actions. One table
 * of expected shapes feeds three of the tests: the first holds each row against the action
 * catalog, another checks that repeated builder calls agree, and the last sends the schemas to the
 * external validator together with samples at their limits. The remaining test compares the
 * serialised text of chosen members, which catches what the table's name lists cannot show, such
 * as bounds, nested items and number types. The tests share no changing state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/action_schemas/agent_operations.h"
#include "tools/action_schemas/schema_oracle.h"
#include "tools/catalog/action_tables.h"
#include "tools/catalog/schema_blocks.h"

namespace vantor::tools::action_schemas {
namespace {

using catalog::ActionDescriptor;
using catalog::SchemaBuilder;
using oracle::SchemaOracleCase;

// One action of the team, approval, Kestrix or memory families and what its schemas are.
struct TkmShape {
  // The catalog name, used to find the action's row and to label failures. The views in this
  // struct point at string literals, so copying a shape is cheap and leaves nothing dangling.
  std::string_view action;
  // The builder is kept instead of its result, so a test can compare which builder the catalog
  // names and can also call it repeatedly for new values.
  SchemaBuilder input;
  // Compared by its result, unlike input, so the catalog may name another builder as long as the
  // envelope is equal.
  SchemaBuilder output;
  // Compared with the names in the order the schema object yields them, which is sorted. A name
  // added out of order fails the test even if the schema offers it.
  std::vector<std::string> properties;  // in byte order
  // In the schema's own order, not sorted, because a JSON array compares by position.
  // team.member.spawn, for example, lists sessionId before displayName, although displayName comes
  // first in its properties.
  std::vector<std::string> required;    // empty: no "required" member at all
  // The schema's own description, not that of a member. No value means that the schema must not
  // contain the key, which is stricter than an empty text.
  std::optional<std::string_view> description;
};

// Holds one row for each action checked here, 41 in all, the same number the handler test for
// these families expects. A new action in these families needs a row here and a higher count
// there. Some actions share an input builder, for instance kestrix.runner.start and
// kestrix.runner.setConfig, and each still has its own row because the catalog is checked by
// action name.
std::vector<TkmShape> tkm_shapes() {
  // Short names for the three result envelopes. The team, approval, runner and Kestrix task rows
  // use files, the Kestrix profile rows use profile and the memory rows use memory.
  const SchemaBuilder files = catalog::file_system_output_schema;
  const SchemaBuilder memory = memory_output_schema;
  const SchemaBuilder profile = kestrix_profile_output_schema;
  // Shared by team.session.get, team.members.list and team.task.list, which name the same input
  // builder. A member added to that builder is therefore added here once and changes three
  // actions.
  const std::vector<std::string> session_get = {"mailboxLimit", "reportLimit", "sessionId"};
  // Rows with no_payload_schema have two empty lists: such an action takes no members and has no
  // required key. An empty required list can also stand beside real members, as for
  // kestrix.task.list, where both filters are optional.
  return {
      {"team.guide.create", team_guide_create_input_schema, files,
       {"autoOpen", "members", "metadata", "name", "summary", "tasks", "userConfirmedTeamPlan"},
       {"summary", "userConfirmedTeamPlan"},
       "Create one confirmed internal Team Dezavevav with members and starter tasks. This is the "
       "recommended team creation entrypoint after explicit user confirmation."},
      {"team.session.create", team_session_create_input_schema, files,
       {"metadata", "objective", "runtimeMode", "source", "title", "userConfirmedTeamPlan"},
       {"objective", "userConfirmedTeamPlan"},
       "Create a Dezavevav collaboration project for internal runtime agents. Before calling this, "
       "propose the team members and division of work to the user and wait for explicit confirmation."},
      {"team.session.list", no_payload_schema, files, {}, {}, std::nullopt},
      {"team.session.get", team_session_get_input_schema, files, session_get, {"sessionId"}, std::nullopt},
      {"team.member.spawn", team_member_spawn_input_schema, files,
       {"capabilities", "displayName", "metadata", "roleId", "sessionId", "userConfirmedTeamPlan"},
       {"sessionId", "displayName", "userConfirmedTeamPlan"},
       "Create one internal runtime team member. Do not create external ACP/CLI members. Before spawning "
       "members, the user must have confirmed the member list and responsibilities."},
      {"team.member.match", team_member_match_input_schema, files,
       {"description", "limit", "objective", "preferredTasks", "requiredCapabilities", "requiredToolFamilies",
        "roleId", "sessionId", "taskType", "title"},
       {"sessionId"},
       "Rank existing internal runtime team members by persisted agent card, capabilities, tool policy, "
       "and current load."},
      {"team.member.rename", team_member_rename_input_schema, files,
       {"displayName", "memberId", "roleId", "sessionId"},
       {"sessionId", "memberId", "displayName"},
       "Rename or retitle one internal runtime team member."},
      {"team.member.shutdown", team_member_shutdown_input_schema, files,
       {"memberId", "reason", "sessionId", "status"},
       {"sessionId", "memberId"},
       "Mark one team member offline or suspended without deleting persisted history."},
      {"team.members.list", team_session_get_input_schema, files, session_get, {"sessionId"}, std::nullopt},
      {"team.task.create", team_task_create_input_schema, files,
       {"dependsOnTaskIds", "description", "memberId", "metadata", "objective", "priority", "sessionId",
        "status", "title"},
       {"sessionId", "title"},
       "Create one structured task on the team Dezavevav."},
      {"team.task.update", team_task_update_input_schema, files,
       {"artifacts", "memberId", "metadata", "progressPercent", "resultSummary", "status", "taskId"},
       {"taskId"},
       std::nullopt},
      {"team.task.list", team_session_get_input_schema, files, session_get, {"sessionId"}, std::nullopt},
      {"team.message.send", team_message_send_input_schema, files,
       {"body", "fromMemberId", "messageType", "payload", "sessionId", "subject", "taskId", "toMemberId"},
       {"sessionId", "body"},
       std::nullopt},
      {"team.report.request", team_report_request_input_schema, files,
       {"body", "sessionId", "taskId", "toMemberId"},
       {"sessionId", "toMemberId"},
       std::nullopt},
      {"team.report.submit", team_report_submit_input_schema, files,
       {"artifacts", "blockers", "memberId", "nextAction", "nextSteps", "progressPercent", "reportType",
        "sessionId", "status", "summary", "taskId"},
       {"sessionId", "memberId", "summary"},
       std::nullopt},
      {"team.artifact.attach", team_artifact_attach_input_schema, files,
       {"artifact", "artifactIds", "artifacts", "memberId", "payload", "sessionId", "summary", "taskId"},
       {"sessionId", "memberId", "taskId"},
       "Attach artifact metadata to a task and submit an artifact report."},
      {"team.blocker.raise", team_blocker_raise_input_schema, files,
       {"blocker", "blockers", "memberId", "nextSteps", "sessionId", "summary", "taskId"},
       {"sessionId", "memberId", "taskId"},
       "Raise a structured blocker report for one team task."},
      {"approval.request", approval_request_input_schema, files,
       {"body", "decisionType", "options", "priority", "proposedAction", "riskLevel", "summary", "timeoutMs",
        "title", "waitForDecision"},
       {"title", "summary"},
       "Create a generic human approval request and optionally wait for the decision."},
      {"kestrix.profile.bundle", no_payload_schema, profile, {}, {}, std::nullopt},
      {"kestrix.profile.read", kestrix_profile_read_input_schema, profile, {"docType"}, {"docType"}, std::nullopt},
      {"kestrix.profile.update", kestrix_profile_update_input_schema, profile,
       {"docType", "markdown", "reason"}, {"docType", "markdown"}, std::nullopt},
      {"kestrix.profile.completeStyleDefinition", kestrix_profile_complete_style_definition_input_schema, profile,
       {"creatorProfileMarkdown", "evidenceNotes", "identityMarkdown", "soulMarkdown", "styleProfile", "summary",
        "userMarkdown", "writingStyleSkillMarkdown"},
       {"summary", "styleProfile", "soulMarkdown", "userMarkdown", "creatorProfileMarkdown",
        "writingStyleSkillMarkdown"},
       std::nullopt},
      {"kestrix.runner.status", no_payload_schema, files, {}, {}, std::nullopt},
      {"kestrix.runner.start", kestrix_runner_mutation_input_schema, files, {"config"}, {}, std::nullopt},
      {"kestrix.runner.stop", no_payload_schema, files, {}, {}, std::nullopt},
      {"kestrix.runner.setConfig", kestrix_runner_mutation_input_schema, files, {"config"}, {}, std::nullopt},
      {"kestrix.task.preview", kestrix_task_preview_input_schema, files,
       {"actionType", "cron", "goal", "intent", "kind", "metadata", "name", "objective", "ownerScope", "prompt",
        "stepPrompt"},
       {"name", "actionType", "ownerScope"},
       std::nullopt},
      {"kestrix.task.create", kestrix_task_create_input_schema, files, {"intent", "previewToken"},
       {"previewToken", "intent"}, std::nullopt},
      {"kestrix.task.confirm", kestrix_task_confirm_input_schema, files, {"confirm", "draftId"},
       {"draftId", "confirm"}, std::nullopt},
      {"kestrix.task.update", kestrix_task_update_input_schema, files, {"jobDefinitionId", "patch", "reason"},
       {"jobDefinitionId", "patch", "reason"}, std::nullopt},
      {"kestrix.task.cancel", kestrix_task_cancel_input_schema, files, {"deleteSource", "jobDefinitionId", "reason"},
       {"jobDefinitionId"}, std::nullopt},
      {"kestrix.task.list", kestrix_task_list_input_schema, files, {"includeDrafts", "ownerScope"}, {},
       std::nullopt},
      {"kestrix.task.stats", no_payload_schema, files, {}, {}, std::nullopt},
      {"memory.list", no_payload_schema, memory, {}, {}, std::nullopt},
      {"memory.search", memory_search_input_schema, memory,
       {"includeArchived", "limit", "memoryTypes", "projectId", "query", "scope", "scopes", "sessionId"},
       {"query"}, std::nullopt},
      {"memory.recall", memory_recall_input_schema, memory,
       {"includeArchived", "limit", "memoryTypes", "projectId", "query", "scope", "scopes", "sessionId"},
       {"query"}, std::nullopt},
      {"memory.add", memory_add_input_schema, memory,
       {"category", "confidence", "content", "entities", "projectId", "scope", "sessionId", "source", "spaceId",
        "tags", "type"},
       {"content"}, std::nullopt},
      {"memory.update", memory_update_input_schema, memory,
       {"confidence", "content", "entities", "id", "projectId", "reason", "scope", "sessionId", "source",
        "spaceId", "tags", "type"},
       {"id"}, std::nullopt},
      {"memory.archive", memory_archive_input_schema, memory, {"id", "reason"}, {"id"}, std::nullopt},
      {"memory.rebuildIndex", no_payload_schema, memory, {}, {}, std::nullopt},
      {"memory.diagnostics", no_payload_schema, memory, {}, {}, std::nullopt},
  };
}

// Searches the catalog in table order and returns a pointer to the entry itself, not a copy. An
// unknown name gives nullptr, so a caller must check the result or ask for a name it knows to be
// listed.
const ActionDescriptor* tkm_workflow_action(std::string_view name) {
  for (const ActionDescriptor& action : catalog::workflow_action_table()) {
    if (action.name == name) return &action;
  }
  return nullptr;
}

// Every action's table row names the builders the family gives it, and each input schema
// is a closed object with exactly its members, required list and top-level text.
TEST(TeamKestrixMemorySchemas, EveryActionOffersItsClosedSchemaAndEnvelope) {
  for (const TkmShape& shape : tkm_shapes()) {
    // Adds the action name to failures inside this iteration. Without it a failed comparison would
    // not say which of the rows it came from.
    SCOPED_TRACE(std::string(shape.action));
    const ActionDescriptor* row = tkm_workflow_action(shape.action);
    // Fatal on purpose, since the next checks read through the pointer. It ends the whole test, so
    // rows after a missing action are not checked in that run.
    ASSERT_NE(row, nullptr);
    // Compares the builders, not their results. An action pointed at another function fails here
    // even if both functions return equal schemas.
    EXPECT_EQ(row->input_schema, shape.input);
    EXPECT_EQ(row->output_schema(), shape.output());

    // One value is built and read by the checks below. It is const, so the lookups cannot add a
    // missing key by accident.
    const Json schema = shape.input();
    EXPECT_EQ(schema["type"], "object");
    // This makes the schema closed: an argument outside the listed properties is refused instead
    // of being ignored. The check is on the top level only; nested objects may be open.
    EXPECT_EQ(schema["additionalProperties"], false);
    std::vector<std::string> names;
    // Reads the properties key without testing for it, and a const nlohmann value needs the key to
    // exist. So even an action without arguments must carry an empty properties object, which
    // gives an empty list here.
    for (const auto& [name, member] : schema["properties"].items()) names.push_back(name);
    // Compares complete lists, so a member that is missing, extra or renamed fails.
    EXPECT_EQ(names, shape.properties);
    if (shape.required.empty()) {
      EXPECT_FALSE(schema.contains("required"));
    } else {
      // The vector becomes a JSON array of strings, which must equal the schema's list in length
      // and order.
      EXPECT_EQ(schema["required"], Json(shape.required));
    }
    if (shape.description) {
      // Reading with an empty default turns a missing description into an ordinary mismatch, with
      // both texts shown, instead of a lookup of an absent key.
      EXPECT_EQ(schema.value("description", ""), *shape.description);
    } else {
      EXPECT_FALSE(schema.contains("description"));
    }
  }
}

// Whole values where plain JSON (not a building block) is written: nested item schemas,
// floating-point bounds, type lists, enums and the two result envelopes.
TEST(TeamKestrixMemorySchemas, HandWrittenMembersAreExact) {
  // The checks here compare serialised text instead of values, because text also tells 1.0 from 1.
  // Keys appear sorted in that text, so the expected strings must be written in sorted order.
  const Json guide = team_guide_create_input_schema();
  // A planned member needs just a displayName. Its item schema does not set additionalProperties,
  // so unlisted keys are allowed, unlike at the top level of the same call.
  EXPECT_EQ(dump_compact(guide["properties"]["members"]),
            R"({"items":{"properties":{"capabilities":{"items":{"type":"string"},"type":"array"},)"
            R"("displayName":{"type":"string"},"responsibility":{"type":"string"},"roleId":{"type":"string"}},)"
            R"("required":["displayName"],"type":"object"},"type":"array"})");
  EXPECT_EQ(dump_compact(guide["properties"]["tasks"]),
            R"({"items":{"properties":{"description":{"type":"string"},"memberRoleId":{"type":"string"},)"
            R"("objective":{"type":"string"},"title":{"type":"string"}},"required":["title"],"type":"object"},)"
            R"("type":"array"})");
  // Adjacent literals are joined as they stand, so the space at the end of the first piece belongs
  // to the text. The type is plain boolean: the schema also admits false, and the confirmation
  // rule lives in the description.
  EXPECT_EQ(dump_compact(guide["properties"]["userConfirmedTeamPlan"]),
            R"({"description":"Must be true only after the user explicitly confirmed the proposed team )"
            R"(members and division of work in a previous message.","type":"boolean"})");

  const Json approval = approval_request_input_schema();
  // These items state additionalProperties as true. A validator treats that like leaving the key
  // out, as the team plan items do, but the serialised text differs, so the two forms are not
  // interchangeable here.
  EXPECT_EQ(dump_compact(approval["properties"]["options"]),
            R"({"description":"Optional structured decision options.",)"
            R"("items":{"additionalProperties":true,"type":"object"},"type":"array"})");
  EXPECT_EQ(dump_compact(approval["properties"]["proposedAction"]),
            R"({"additionalProperties":true,"description":"Structured action metadata to resume or route )"
            R"(after decision.","type":"object"})");
  // The range runs from 1000 to 21600000 milliseconds, that is from 1 second to 6 hours (21600
  // seconds divided by 3600). The validator samples sit right at its edges: 999 and 21600001 are
  // refused and 21600000 is accepted.
  EXPECT_EQ(dump_compact(approval["properties"]["timeoutMs"]),
            R"({"description":"Wait timeout in milliseconds.","maximum":21600000,"minimum":1000,"type":"integer"})");
  // The schema is a temporary here, and the member is serialised before the statement ends. A
  // reference to the member kept in a variable would outlive the schema it points into.
  EXPECT_EQ(dump_compact(team_task_update_input_schema()["properties"]["artifacts"]),
            R"({"items":{"type":"object"},"type":"array"})");
  EXPECT_EQ(dump_compact(team_task_create_input_schema()["properties"]["priority"]),
            R"({"description":"Task priority.","maximum":100,"minimum":0,"type":"integer"})");

  const Json style = kestrix_profile_complete_style_definition_input_schema();
  // The two type lists differ in one entry: summary may be an object or a string, while
  // evidenceNotes may also be an array. So ["calm"] is refused as a summary, but [1, "two"] passes
  // as evidence notes.
  EXPECT_EQ(dump_compact(style["properties"]["summary"]), R"({"type":["object","string"]})");
  EXPECT_EQ(dump_compact(style["properties"]["evidenceNotes"]), R"({"type":["array","object","string"]})");
  EXPECT_EQ(dump_compact(style["properties"]["styleProfile"]), R"({"additionalProperties":true,"type":"object"})");
  // Reading and updating a profile must offer the same document types, so one expected text is
  // held against both. The spelling counts: creator_profile is in the list, and creator-profile is
  // refused.
  for (const Json& schema : {kestrix_profile_read_input_schema(), kestrix_profile_update_input_schema()}) {
    EXPECT_EQ(dump_compact(schema["properties"]["docType"]),
              R"({"enum":["agent","soul","user","creator_profile"],"type":"string"})");
  }
  // The cron format is told in the description alone and is not enforced by the schema, so the
  // text is what a caller has to go by. The validator test shows this by accepting "whenever" as a
  // cron value.
  EXPECT_EQ(kestrix_task_preview_input_schema()["properties"]["cron"]["description"],
            "5-field cron, @every Xm/Xh/Xd, or @once RFC3339. For scheduled tasks, prefer explicit 5-field "
            "cron like `50 21 * * *`.");

  const Json add = memory_add_input_schema();
  // The bounds must be written as floating-point numbers, hence 1.0 and 0.0. That does not shut
  // out whole numbers in a call: for type number a validator accepts 0 and 1 as well as 0.5.
  EXPECT_EQ(dump_compact(add["properties"]["confidence"]), R"({"maximum":1.0,"minimum":0.0,"type":"number"})");
  EXPECT_EQ(dump_compact(add["properties"]["source"]), R"({"additionalProperties":true,"type":"object"})");
  // category belongs to memory.add but not to memory.update, whose closed schema refuses it.
  EXPECT_EQ(dump_compact(add["properties"]["category"]),
            R"({"description":"Backward-compatible alias for scope.","type":"string"})");
  EXPECT_EQ(dump_compact(memory_search_input_schema()["properties"]["limit"]),
            R"({"description":"Maximum results to return.","maximum":200,"minimum":1,"type":"integer"})");

  // The envelope is cut around the value of data. This works because the keys are serialised in
  // sorted order, action, data, ok, so everything before the payload is the same for both result
  // types. The piece must end directly after the colon.
  const std::string envelope_head =
      R"({"additionalProperties":false,"description":"Successful tool result envelope.","properties":{)"
      R"("action":{"description":"Canonical action id.","type":"string"},"data":)";
  // Starts with the comma that follows the payload. The required list names ok and action but not
  // data, so a result without a payload is valid.
  const std::string envelope_tail =
      R"(,"ok":{"description":"Whether the action succeeded.","type":"boolean"}},"required":["ok","action"],)"
      R"("type":"object"})";
  // Joins head, payload and tail into one expected text. The memory payload is open and requires
  // nothing, but a count, when given, must be an integer of at least 0, so -1 is refused.
  EXPECT_EQ(dump_compact(memory_output_schema()),
            envelope_head +
                R"({"additionalProperties":true,"properties":{"count":{"minimum":0,"type":"integer"},)"
                R"("item":{"type":"object"},"items":{"items":{"type":"object"},"type":"array"}},"type":"object"})" +
                envelope_tail);
  // The same envelope around the profile payload. docType is a plain string here, not the enum
  // used by the input schemas.
  EXPECT_EQ(dump_compact(kestrix_profile_output_schema()),
            envelope_head +
                R"({"additionalProperties":true,"properties":{"docType":{"type":"string"},)"
                R"("markdown":{"type":"string"},"target":{"type":"string"},"updatedAt":{"type":"string"}},)"
                R"("type":"object"})" +
                envelope_tail);
}

// Recall offers what search offers, the three session-read actions one schema, and every
// call a new value that the caller may change without touching the next one.
TEST(TeamKestrixMemorySchemas, SharedBuildersGiveEqualIndependentValues) {
  // Checks equal values, so the two may be separate functions. A change to the search arguments
  // has to reach recall too.
  EXPECT_EQ(memory_recall_input_schema(), memory_search_input_schema());
  // Goes through the catalog instead of calling the builder, so it checks what the actions really
  // offer. The pointers are used without a null check, which needs both names to be in the
  // workflow table.
  EXPECT_EQ(tkm_workflow_action("team.members.list")->input_schema(),
            tkm_workflow_action("team.session.get")->input_schema());
  EXPECT_EQ(tkm_workflow_action("team.task.list")->input_schema(),
            tkm_workflow_action("team.session.get")->input_schema());
  for (const TkmShape& shape : tkm_shapes()) {
    Json first = shape.input();
    const Json second = shape.input();
    // Edits the first value with a name that no schema in the table uses, so the write adds a
    // member and does not overwrite one.
    first["properties"]["changed"] = true;
    // A third call after the edit must still equal the untouched second value.
    EXPECT_EQ(shape.input(), second) << shape.action;
    // Proves that the edit took effect; without a real difference the check above would show
    // nothing.
    EXPECT_NE(first, second) << shape.action;
  }
}

// An independent validator judges each schema and the samples at its edges.
TEST(TeamKestrixMemorySchemas, ValidatorJudgesEdgeSamples) {
  // The three ids that the artifact and blocker schemas require, so this object is the smallest
  // valid call for both and can be sent as it is.
  const Json ids = {{"sessionId", "s1"}, {"memberId", "m1"}, {"taskId", "t1"}};
  // Takes base by value, so ids stays unchanged between uses. with(ids, {{"artifactIds", {7}}}) is
  // a complete call plus [7], and it fails just because artifact ids must be strings.
  const auto with = [](Json base, const Json& extra) {
    base.update(extra);
    return base;
  };
  // nlohmann reads a braced list as an object when each element is a pair that starts with a
  // string, and as an array otherwise. So {{"tone", "calm"}} is an object and {"calm"} is an
  // array, which several refused samples rely on. A refused sample is best kept valid in
  // everything but one point, so that the refusal proves that rule. For confidence, 0 and 1 pass
  // while -0.1 and 1.01 fail. Names are labels for messages, so rows such as "memory output" need
  // not be actions.
  std::vector<SchemaOracleCase> cases = {
      {"team.guide.create", team_guide_create_input_schema(),
       {{{"summary", "Ship it"}, {"userConfirmedTeamPlan", false}},
        {{"summary", "s"}, {"userConfirmedTeamPlan", true}, {"members", Json::array()}, {"tasks", Json::array()}},
        // Plan items are open: unlisted members pass.
        {{"summary", "s"},
         {"userConfirmedTeamPlan", true},
         {"members", {{{"displayName", "Ada"}, {"mood", "calm"}}}},
         {"tasks", {{{"title", "Draft"}, {"estimate", 3}}}}}},
       {{{"summary", "s"}},
        {{"summary", "s"}, {"userConfirmedTeamPlan", "yes"}},
        {{"summary", "s"}, {"userConfirmedTeamPlan", true}, {"members", {{{"roleId", "r"}}}}},
        {{"summary", "s"}, {"userConfirmedTeamPlan", true}, {"tasks", {{{"objective", "o"}}}}},
        {{"summary", "s"}, {"userConfirmedTeamPlan", true}, {"sessionId", "s1"}}}},
      {"team.session.create", team_session_create_input_schema(),
       {{{"objective", "o"}, {"userConfirmedTeamPlan", true}}},
       {{{"title", "t"}, {"userConfirmedTeamPlan", true}}}},
      {"team.session.get", team_session_get_input_schema(),
       {{{"sessionId", "s1"}}, {{"sessionId", "s1"}, {"mailboxLimit", 1}, {"reportLimit", 500}}},
       {Json::object(), {{"sessionId", "s1"}, {"mailboxLimit", 0}}, {{"sessionId", "s1"}, {"reportLimit", 501}},
        {{"sessionId", "s1"}, {"mailboxLimit", 2.5}}}},
      {"team.member.match", team_member_match_input_schema(),
       {{{"sessionId", "s1"}, {"limit", 20}, {"description", "d"}}},
       {{{"sessionId", "s1"}, {"limit", 21}}, {{"sessionId", "s1"}, {"requiredCapabilities", {1}}}}},
      {"team.member.shutdown", team_member_shutdown_input_schema(),
       {{{"sessionId", "s1"}, {"memberId", "m1"}, {"status", "napping"}}},
       {{{"sessionId", "s1"}}}},
      {"team.task.create", team_task_create_input_schema(),
       {{{"sessionId", "s1"}, {"title", "t"}, {"priority", 100}, {"status", "anything"}}},
       {{{"sessionId", "s1"}, {"title", "t"}, {"priority", 101}},
        {{"sessionId", "s1"}, {"title", "t"}, {"priority", "high"}}}},
      {"team.task.update", team_task_update_input_schema(),
       {{{"taskId", "t1"}, {"artifacts", {{{"path", "a.png"}}}}, {"progressPercent", 0}}},
       {{{"taskId", "t1"}, {"sessionId", "s1"}}, {{"taskId", "t1"}, {"blockers", {"b"}}},
        {{"taskId", "t1"}, {"progressPercent", 100.5}}}},
      {"team.message.send", team_message_send_input_schema(),
       {{{"sessionId", "s1"}, {"body", "hi"}}},
       {{{"sessionId", "s1"}, {"toMemberId", "m2"}}}},
      {"team.report.request", team_report_request_input_schema(),
       {{{"sessionId", "s1"}, {"toMemberId", "m2"}}},
       {{{"sessionId", "s1"}, {"body", "report please"}}}},
      {"team.report.submit", team_report_submit_input_schema(),
       {{{"sessionId", "s1"}, {"memberId", "m1"}, {"summary", "done"}, {"nextSteps", Json::array()}}},
       {{{"sessionId", "s1"}, {"memberId", "m1"}}}},
      {"team.artifact.attach", team_artifact_attach_input_schema(), {ids},
       {{{"sessionId", "s1"}, {"memberId", "m1"}}, with(ids, {{"artifactIds", {7}}})}},
      {"team.blocker.raise", team_blocker_raise_input_schema(), {ids}, {with(ids, {{"blocker", {"b"}}})}},
      {"approval.request", approval_request_input_schema(),
       {{{"title", "t"}, {"summary", "s"}, {"priority", "whenever"}, {"timeoutMs", 21600000},
         {"options", {{{"id", "a"}, {"label", "A"}}}}, {"proposedAction", {{"action", "image.generate"}}}}},
       {{{"title", "t"}}, {{"title", "t"}, {"summary", "s"}, {"timeoutMs", 999}},
        {{"title", "t"}, {"summary", "s"}, {"timeoutMs", 21600001}},
        {{"title", "t"}, {"summary", "s"}, {"sessionId", "s1"}}}},
      {"kestrix.profile.read", kestrix_profile_read_input_schema(),
       {{{"docType", "creator_profile"}}},
       {{{"docType", "identity"}}, {{"docType", "creator-profile"}}, Json::object()}},
      {"kestrix.profile.completeStyleDefinition", kestrix_profile_complete_style_definition_input_schema(),
       {{{"summary", "calm"}, {"styleProfile", Json::object()}, {"soulMarkdown", ""}, {"userMarkdown", ""},
         {"creatorProfileMarkdown", ""}, {"writingStyleSkillMarkdown", ""}},
        {{"summary", {{"tone", "calm"}}}, {"styleProfile", {{"x", 1}}}, {"soulMarkdown", ""}, {"userMarkdown", ""},
         {"creatorProfileMarkdown", ""}, {"writingStyleSkillMarkdown", ""}, {"evidenceNotes", {1, "two"}}}},
       {{{"summary", {"calm"}}, {"styleProfile", Json::object()}, {"soulMarkdown", ""}, {"userMarkdown", ""},
         {"creatorProfileMarkdown", ""}, {"writingStyleSkillMarkdown", ""}},
        {{"summary", "calm"}, {"styleProfile", Json::object()}, {"soulMarkdown", ""}, {"userMarkdown", ""},
         {"creatorProfileMarkdown", ""}, {"writingStyleSkillMarkdown", ""}, {"evidenceNotes", 3}},
        {{"summary", "calm"}, {"styleProfile", Json::object()}, {"soulMarkdown", ""}, {"userMarkdown", ""},
         {"creatorProfileMarkdown", ""}, {"writingStyleSkillMarkdown", ""}, {"agentMarkdown", ""}}}},
      {"kestrix.runner.start", kestrix_runner_mutation_input_schema(),
       {Json::object(), {{"config", {{"intervalMinutes", 5}}}}},
       {{{"intervalMinutes", 5}}}},
      // The handler refuses a long-cycle preview without objective and stepPrompt; the
      // schema only tells so in those members' descriptions, so it lets this one through.
      {"kestrix.task.preview", kestrix_task_preview_input_schema(),
       {{{"name", "n"}, {"actionType", "greeting"}, {"ownerScope", "manual:kestrix"}},
        {{"name", "n"}, {"actionType", "a"}, {"ownerScope", "o"}, {"kind", "long_cycle"}},
        {{"name", "n"}, {"actionType", "a"}, {"ownerScope", "o"}, {"kind", "hourly"}, {"cron", "whenever"}}},
       {{{"name", "n"}, {"actionType", "a"}}, {{"name", "n"}, {"actionType", "a"}, {"ownerScope", "o"},
                                                {"intent", {{"ref", "x"}}}}}},
      {"kestrix.task.create", kestrix_task_create_input_schema(),
       {{{"previewToken", "p"}, {"intent", Json::object()}}},
       {{{"previewToken", "p"}, {"intent", "daily"}}}},
      {"kestrix.task.confirm", kestrix_task_confirm_input_schema(),
       {{{"draftId", "d"}, {"confirm", false}}},
       {{{"draftId", "d"}}, {{"draftId", "d"}, {"confirm", "true"}}}},
      {"kestrix.task.update", kestrix_task_update_input_schema(),
       {{{"jobDefinitionId", "j"}, {"patch", Json::object()}, {"reason", "r"}}},
       {{{"jobDefinitionId", "j"}, {"patch", Json::object()}}}},
      {"kestrix.task.cancel", kestrix_task_cancel_input_schema(),
       {{{"jobDefinitionId", "j"}}, {{"jobDefinitionId", "j"}, {"deleteSource", true}}},
       {{{"draftId", "d"}}}},
      {"kestrix.task.list", kestrix_task_list_input_schema(), {Json::object()}, {{{"includeDrafts", "yes"}}}},
      {"memory.add", memory_add_input_schema(),
       {{{"content", "c"}}, {{"content", "c"}, {"confidence", 0}, {"source", {{"from", "chat"}}}},
        {{"content", "c"}, {"confidence", 1}, {"category", "user"}, {"tags", Json::array()}}},
       {{{"content", "c"}, {"confidence", 1.01}}, {{"content", "c"}, {"confidence", -0.1}},
        {{"content", "c"}, {"reason", "r"}}, {{"content", "c"}, {"entities", "e"}}}},
      {"memory.update", memory_update_input_schema(),
       {{{"id", "m"}, {"confidence", 0.5}, {"reason", "r"}}},
       {{{"id", "m"}, {"category", "user"}}, {{"content", "c"}}}},
      {"memory.archive", memory_archive_input_schema(), {{{"id", "m"}}}, {Json::object()}},
      {"memory.search", memory_search_input_schema(),
       {{{"query", "q"}, {"limit", 200}, {"scopes", Json::array()}, {"memoryTypes", Json::array()}}},
       {{{"query", "q"}, {"limit", 0}}, {{"query", "q"}, {"limit", 201}}, {{"query", "q"}, {"type", "fact"}}}},
      {"memory output", memory_output_schema(),
       {{{"ok", true}, {"action", "memory.list"}},
        {{"ok", true}, {"action", "memory.list"}, {"data", {{"count", 0}, {"items", {{{"any", 1}}}}, {"more", 1}}}}},
       {{{"ok", true}, {"action", "memory.list"}, {"data", {{"count", -1}}}},
        {{"ok", true}, {"action", "memory.list"}, {"data", {{"item", "x"}}}}, {{"ok", true}}}},
      {"kestrix profile output", kestrix_profile_output_schema(),
       {{{"ok", true}, {"action", "kestrix.profile.read"}}},
       {{{"ok", true}, {"action", "kestrix.profile.read"}, {"data", {{"markdown", 5}}}}}},
  };
  // Every remaining schema at least passes the validator's own check.
  for (const TkmShape& shape : tkm_shapes()) cases.push_back({std::string(shape.action), shape.input()});
  // By now the list holds the sampled rows and one row without samples for each shape. A row
  // without samples still has its schema checked for validity, and a schema present in both groups
  // is simply checked twice.
  EXPECT_TRUE(oracle::schema_oracle_check(cases));
}

}  // namespace
}  // namespace vantor::tools::action_schemas
