#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/action_schemas/agent_operations.h"
#include "tools/catalog/schema_blocks.h"

// The schemas of the team, approval, Kestrix and memory actions. Every builder makes a
// new value on each call; the description texts are what the model reads to fill the
// arguments, so they are kept word for word.
namespace vantor::tools::action_schemas {
namespace {

using catalog::bool_schema;
using catalog::integer_schema;
using catalog::object_schema;
using catalog::SchemaProperty;
using catalog::string_schema;

// {"type": "array", "items": {"type": "string"}}: no description, no item bounds.
Json team_kestrix_memory_string_list() {
  return Json{{"type", "array"}, {"items", Json{{"type", "string"}}}};
}

// An object that takes any members and lists none.
Json team_kestrix_memory_any_object() { return Json{{"type", "object"}, {"additionalProperties", true}}; }

// An array of bare objects whose members are not described (artifact lists).
Json team_kestrix_memory_object_list() {
  return Json{{"type", "array"}, {"items", Json{{"type", "object"}}}};
}

// A plain {"type": "string"} without description, for the nested team plan items.
Json team_kestrix_memory_plain_string() { return Json{{"type", "string"}}; }

constexpr const char* kCollaborationSessionId = "Collaboration session id.";

// The four kestrix profile documents that can be read or replaced one at a time.
Json kestrix_doc_type_schema() {
  return Json{{"type", "string"}, {"enum", Json::array({"agent", "soul", "user", "creator_profile"})}};
}

// Durable memory confidence; both bounds are written as floating-point numbers.
Json memory_confidence_schema() { return Json{{"type", "number"}, {"minimum", 0.0}, {"maximum", 1.0}}; }

}  // namespace

// --- Team sessions and members ----------------------------------------------------------

Json team_guide_create_input_schema() {
  // The plan items are not closed: a model may add hints the handler ignores.
  Json member_item{{"type", "object"},
                   {"properties",
                    {{"capabilities", team_kestrix_memory_string_list()},
                     {"displayName", team_kestrix_memory_plain_string()},
                     {"responsibility", team_kestrix_memory_plain_string()},
                     {"roleId", team_kestrix_memory_plain_string()}}},
                   {"required", Json::array({"displayName"})}};
  Json task_item{{"type", "object"},
                 {"properties",
                  {{"description", team_kestrix_memory_plain_string()},
                   {"memberRoleId", team_kestrix_memory_plain_string()},
                   {"objective", team_kestrix_memory_plain_string()},
                   {"title", team_kestrix_memory_plain_string()}}},
                 {"required", Json::array({"title"})}};
  std::vector<SchemaProperty> p;
  p.emplace_back("autoOpen", bool_schema("Whether the Kestrix team room should open automatically."));
  p.emplace_back("members", Json{{"type", "array"}, {"items", std::move(member_item)}});
  p.emplace_back("metadata", team_kestrix_memory_any_object());
  p.emplace_back("name", string_schema("Confirmed team name."));
  p.emplace_back("summary", string_schema("Confirmed team goal, background, and initial instruction."));
  p.emplace_back("tasks", Json{{"type", "array"}, {"items", std::move(task_item)}});
  p.emplace_back("userConfirmedTeamPlan",
                 bool_schema("Must be true only after the user explicitly confirmed the proposed team "
                             "members and division of work in a previous message."));
  return object_schema(std::move(p), {"summary", "userConfirmedTeamPlan"},
                       "Create one confirmed internal Team Dezavevav with members and starter tasks. "
                       "This is the recommended team creation entrypoint after explicit user "
                       "confirmation.");
}

Json team_session_create_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("metadata", team_kestrix_memory_any_object());
  p.emplace_back("objective", string_schema("Concrete project objective for the internal team."));
  p.emplace_back("runtimeMode", string_schema("Runtime mode for the team session."));
  p.emplace_back("source", string_schema("Caller source, for example ai_coordinator."));
  p.emplace_back("title", string_schema("Collaboration project title."));
  p.emplace_back("userConfirmedTeamPlan",
                 bool_schema("Must be true only after the user has explicitly confirmed the proposed "
                             "team members and division of work in this conversation."));
  return object_schema(std::move(p), {"objective", "userConfirmedTeamPlan"},
                       "Create a Dezavevav collaboration project for internal runtime agents. Before "
                       "calling this, propose the team members and division of work to the user and "
                       "wait for explicit confirmation.");
}

Json team_session_get_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("mailboxLimit", integer_schema("Mailbox message limit.", 1, 500));
  p.emplace_back("reportLimit", integer_schema("Progress report limit.", 1, 500));
  p.emplace_back("sessionId", string_schema(kCollaborationSessionId));
  return object_schema(std::move(p), {"sessionId"});
}

Json team_member_spawn_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("capabilities", team_kestrix_memory_string_list());
  p.emplace_back("displayName", string_schema("Visible team member name."));
  p.emplace_back("metadata", team_kestrix_memory_any_object());
  p.emplace_back("roleId", string_schema("Stable internal role id."));
  p.emplace_back("sessionId", string_schema(kCollaborationSessionId));
  p.emplace_back("userConfirmedTeamPlan",
                 bool_schema("Must be true only after the user has explicitly confirmed this member and "
                             "its responsibility."));
  return object_schema(std::move(p), {"sessionId", "displayName", "userConfirmedTeamPlan"},
                       "Create one internal runtime team member. Do not create external ACP/CLI "
                       "members. Before spawning members, the user must have confirmed the member "
                       "list and responsibilities.");
}

Json team_member_match_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("description", string_schema("Optional detailed task instructions."));
  p.emplace_back("limit", integer_schema("Maximum candidates to return.", 1, 20));
  p.emplace_back("objective", string_schema("Concrete task objective used to rank members."));
  p.emplace_back("preferredTasks", team_kestrix_memory_string_list());
  p.emplace_back("requiredCapabilities", team_kestrix_memory_string_list());
  p.emplace_back("requiredToolFamilies", team_kestrix_memory_string_list());
  p.emplace_back("roleId",
                 string_schema("Optional desired role id when the caller already knows the best role."));
  p.emplace_back("sessionId", string_schema(kCollaborationSessionId));
  p.emplace_back("taskType",
                 string_schema("Optional task type such as research, image_generation, review, or planning."));
  p.emplace_back("title", string_schema("Short task title."));
  return object_schema(std::move(p), {"sessionId"},
                       "Rank existing internal runtime team members by persisted agent card, "
                       "capabilities, tool policy, and current load.");
}

Json team_member_rename_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("displayName", string_schema("New visible member name."));
  p.emplace_back("memberId", string_schema("Target member id."));
  p.emplace_back("roleId", string_schema("Optional new role id."));
  p.emplace_back("sessionId", string_schema(kCollaborationSessionId));
  return object_schema(std::move(p), {"sessionId", "memberId", "displayName"},
                       "Rename or retitle one internal runtime team member.");
}

Json team_member_shutdown_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("memberId", string_schema("Target member id."));
  p.emplace_back("reason", string_schema("Optional shutdown reason."));
  p.emplace_back("sessionId", string_schema(kCollaborationSessionId));
  p.emplace_back("status", string_schema("Final member status, usually offline or suspended."));
  return object_schema(std::move(p), {"sessionId", "memberId"},
                       "Mark one team member offline or suspended without deleting persisted history.");
}

// --- Team tasks, mailbox, reports, artifacts, blockers and approvals ----------------------

Json team_task_create_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("dependsOnTaskIds", team_kestrix_memory_string_list());
  p.emplace_back("description", string_schema("Detailed task instructions."));
  p.emplace_back("memberId", string_schema("Optional assignee member id."));
  p.emplace_back("metadata", team_kestrix_memory_any_object());
  p.emplace_back("objective", string_schema("Task objective."));
  p.emplace_back("priority", integer_schema("Task priority.", 0, 100));
  p.emplace_back("sessionId", string_schema(kCollaborationSessionId));
  p.emplace_back("status", string_schema("Initial Kanban status."));
  p.emplace_back("title", string_schema("Task title."));
  return object_schema(std::move(p), {"sessionId", "title"},
                       "Create one structured task on the team Dezavevav.");
}

Json team_task_update_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("artifacts", team_kestrix_memory_object_list());
  p.emplace_back("memberId", string_schema("New assignee member id."));
  p.emplace_back("metadata", team_kestrix_memory_any_object());
  p.emplace_back("progressPercent", integer_schema("Progress percentage.", 0, 100));
  p.emplace_back("resultSummary", string_schema("Result summary."));
  p.emplace_back("status", string_schema("New Kanban status."));
  p.emplace_back("taskId", string_schema("Team task id."));
  return object_schema(std::move(p), {"taskId"});
}

Json team_message_send_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("body", string_schema("Message body."));
  p.emplace_back("fromMemberId", string_schema("Sender member id."));
  p.emplace_back("messageType", string_schema("Message type."));
  p.emplace_back("payload", team_kestrix_memory_any_object());
  p.emplace_back("sessionId", string_schema(kCollaborationSessionId));
  p.emplace_back("subject", string_schema("Message subject."));
  p.emplace_back("taskId", string_schema("Related task id."));
  p.emplace_back("toMemberId", string_schema("Recipient member id."));
  return object_schema(std::move(p), {"sessionId", "body"});
}

Json team_report_request_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("body", string_schema("Report request message."));
  p.emplace_back("sessionId", string_schema(kCollaborationSessionId));
  p.emplace_back("taskId", string_schema("Related task id."));
  p.emplace_back("toMemberId", string_schema("Member id to request a report from."));
  return object_schema(std::move(p), {"sessionId", "toMemberId"});
}

Json team_report_submit_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("artifacts", team_kestrix_memory_object_list());
  p.emplace_back("blockers", team_kestrix_memory_string_list());
  p.emplace_back("memberId", string_schema("Reporting member id."));
  p.emplace_back("nextAction", string_schema("Immediate next action."));
  p.emplace_back("nextSteps", team_kestrix_memory_string_list());
  p.emplace_back("progressPercent", integer_schema("Progress percentage.", 0, 100));
  p.emplace_back("reportType", string_schema("Report type."));
  p.emplace_back("sessionId", string_schema(kCollaborationSessionId));
  p.emplace_back("status", string_schema("Report status."));
  p.emplace_back("summary", string_schema("Progress summary."));
  p.emplace_back("taskId", string_schema("Related task id."));
  return object_schema(std::move(p), {"sessionId", "memberId", "summary"});
}

Json team_artifact_attach_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("artifact", team_kestrix_memory_any_object());
  p.emplace_back("artifactIds", team_kestrix_memory_string_list());
  p.emplace_back("artifacts", team_kestrix_memory_object_list());
  p.emplace_back("memberId", string_schema("Reporting member id."));
  p.emplace_back("payload", team_kestrix_memory_any_object());
  p.emplace_back("sessionId", string_schema(kCollaborationSessionId));
  p.emplace_back("summary", string_schema("Artifact report summary."));
  p.emplace_back("taskId", string_schema("Target task id."));
  return object_schema(std::move(p), {"sessionId", "memberId", "taskId"},
                       "Attach artifact metadata to a task and submit an artifact report.");
}

Json team_blocker_raise_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("blocker", string_schema("Primary blocker summary."));
  p.emplace_back("blockers", team_kestrix_memory_string_list());
  p.emplace_back("memberId", string_schema("Reporting member id."));
  p.emplace_back("nextSteps", team_kestrix_memory_string_list());
  p.emplace_back("sessionId", string_schema(kCollaborationSessionId));
  p.emplace_back("summary", string_schema("Optional detailed blocker summary."));
  p.emplace_back("taskId", string_schema("Blocked task id."));
  return object_schema(std::move(p), {"sessionId", "memberId", "taskId"},
                       "Raise a structured blocker report for one team task.");
}

Json approval_request_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("body", string_schema("Optional detailed approval context, risks, or evidence."));
  p.emplace_back("decisionType",
                 string_schema("Optional decision type, such as approve_reject, choose_option, or "
                               "review_changes."));
  p.emplace_back("options", Json{{"type", "array"},
                                 {"description", "Optional structured decision options."},
                                 {"items", team_kestrix_memory_any_object()}});
  p.emplace_back("priority", string_schema("Optional priority: low, normal, high, or urgent."));
  Json proposed_action = team_kestrix_memory_any_object();
  proposed_action["description"] = "Structured action metadata to resume or route after decision.";
  p.emplace_back("proposedAction", std::move(proposed_action));
  p.emplace_back("riskLevel", string_schema("Optional risk level: low, medium, or high."));
  p.emplace_back("summary", string_schema("One-sentence summary of what the agent needs approved."));
  p.emplace_back("timeoutMs", integer_schema("Wait timeout in milliseconds.", 1000, 21600000));
  p.emplace_back("title", string_schema("Short user-visible approval title."));
  p.emplace_back("waitForDecision",
                 bool_schema("Whether the tool should wait for the user's decision before returning."));
  return object_schema(std::move(p), {"title", "summary"},
                       "Create a generic human approval request and optionally wait for the decision.");
}

// --- Kestrix profile, runner and tasks --------------------------------------------------

Json kestrix_profile_bundle_input_schema() { return no_payload_schema(); }
Json kestrix_runner_status_input_schema() { return no_payload_schema(); }

Json kestrix_profile_read_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("docType", kestrix_doc_type_schema());
  return object_schema(std::move(p), {"docType"});
}

Json kestrix_profile_update_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("docType", kestrix_doc_type_schema());
  p.emplace_back("markdown", string_schema("Replacement Markdown content."));
  p.emplace_back("reason", string_schema("Optional update rationale."));
  return object_schema(std::move(p), {"docType", "markdown"});
}

Json kestrix_profile_complete_style_definition_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("creatorProfileMarkdown", string_schema("Replacement CreatorProfile.md Markdown."));
  p.emplace_back("evidenceNotes", Json{{"type", Json::array({"array", "object", "string"})}});
  p.emplace_back("identityMarkdown", string_schema("Optional replacement identity.md Markdown."));
  p.emplace_back("soulMarkdown", string_schema("Replacement Soul.md Markdown."));
  p.emplace_back("styleProfile", team_kestrix_memory_any_object());
  p.emplace_back("summary", Json{{"type", Json::array({"object", "string"})}});
  p.emplace_back("userMarkdown", string_schema("Replacement user.md Markdown."));
  p.emplace_back("writingStyleSkillMarkdown",
                 string_schema("Complete replacement writing-style SKILL.md Markdown."));
  return object_schema(std::move(p), {"summary", "styleProfile", "soulMarkdown", "userMarkdown",
                                      "creatorProfileMarkdown", "writingStyleSkillMarkdown"});
}

Json kestrix_profile_output_schema() {
  Json data{{"type", "object"},
            {"additionalProperties", true},
            {"properties",
             {{"docType", team_kestrix_memory_plain_string()},
              {"markdown", team_kestrix_memory_plain_string()},
              {"target", team_kestrix_memory_plain_string()},
              {"updatedAt", team_kestrix_memory_plain_string()}}}};
  return catalog::ok_output_schema(std::move(data));
}

Json kestrix_runner_mutation_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("config", team_kestrix_memory_any_object());
  return object_schema(std::move(p));
}

Json kestrix_task_preview_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("actionType", string_schema("Typed action id for policy evaluation, such as greeting."));
  p.emplace_back("cron", string_schema("5-field cron, @every Xm/Xh/Xd, or @once RFC3339. For scheduled "
                                       "tasks, prefer explicit 5-field cron like `50 21 * * *`."));
  p.emplace_back("goal", string_schema("Optional user-facing task goal. Scheduled tasks require prompt or goal."));
  p.emplace_back("intent", string_schema("Stable agent intent ref."));
  p.emplace_back("kind", string_schema("Task kind: scheduled or long_cycle. Omit to infer scheduled unless "
                                       "objective/stepPrompt are present."));
  p.emplace_back("metadata", team_kestrix_memory_any_object());
  p.emplace_back("name", string_schema("Task title."));
  p.emplace_back("objective", string_schema("Objective for long-cycle tasks. Required for long_cycle."));
  p.emplace_back("ownerScope",
                 string_schema("Conversation or owner scope for dedupe, such as manual:kestrix."));
  p.emplace_back("prompt", string_schema("Prompt for scheduled tasks. Scheduled tasks require prompt or goal."));
  p.emplace_back("stepPrompt",
                 string_schema("Per-round instruction for long-cycle tasks. Required for long_cycle."));
  return object_schema(std::move(p), {"name", "actionType", "ownerScope"});
}

Json kestrix_task_create_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("intent", team_kestrix_memory_any_object());
  p.emplace_back("previewToken", string_schema("Preview token returned by kestrix.task.preview."));
  return object_schema(std::move(p), {"previewToken", "intent"});
}

Json kestrix_task_confirm_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("confirm", bool_schema("Whether to activate the draft."));
  p.emplace_back("draftId", string_schema("Draft id returned by kestrix.task.create."));
  return object_schema(std::move(p), {"draftId", "confirm"});
}

Json kestrix_task_update_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("jobDefinitionId", string_schema("Target job definition id."));
  p.emplace_back("patch", team_kestrix_memory_any_object());
  p.emplace_back("reason", string_schema("Required reason for the update."));
  return object_schema(std::move(p), {"jobDefinitionId", "patch", "reason"});
}

Json kestrix_task_cancel_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("deleteSource", bool_schema("Set true to remove the underlying scheduled or long-cycle "
                                             "task instead of only disabling it."));
  p.emplace_back("jobDefinitionId", string_schema("Target job definition id."));
  p.emplace_back("reason", string_schema("Optional cancellation reason."));
  return object_schema(std::move(p), {"jobDefinitionId"});
}

Json kestrix_task_list_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("includeDrafts", bool_schema("Whether to include pending drafts."));
  p.emplace_back("ownerScope", string_schema("Optional owner scope filter."));
  return object_schema(std::move(p));
}

// --- Durable memory -----------------------------------------------------------------------

Json memory_list_input_schema() { return no_payload_schema(); }
Json memory_rebuild_index_input_schema() { return no_payload_schema(); }
Json memory_diagnostics_input_schema() { return no_payload_schema(); }

Json memory_add_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("category", string_schema("Backward-compatible alias for scope."));
  p.emplace_back("confidence", memory_confidence_schema());
  p.emplace_back("content", string_schema("Memory text to persist."));
  p.emplace_back("entities", team_kestrix_memory_string_list());
  p.emplace_back("projectId", string_schema("Optional project id."));
  p.emplace_back("scope",
                 string_schema("Memory scope, such as user, workspace, project, kestrix, advisor, or session."));
  p.emplace_back("sessionId", string_schema("Optional session id."));
  p.emplace_back("source", team_kestrix_memory_any_object());
  p.emplace_back("spaceId", string_schema("Optional space id."));
  p.emplace_back("tags", team_kestrix_memory_string_list());
  p.emplace_back("type", string_schema("Memory type, such as fact, preference, constraint, goal, or project."));
  return object_schema(std::move(p), {"content"});
}

Json memory_update_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("confidence", memory_confidence_schema());
  p.emplace_back("content", string_schema("Updated memory text."));
  p.emplace_back("entities", team_kestrix_memory_string_list());
  p.emplace_back("id", string_schema("Memory id to update."));
  p.emplace_back("projectId", string_schema("Optional project id."));
  p.emplace_back("reason", string_schema("Optional update reason."));
  p.emplace_back("scope", string_schema("Updated memory scope."));
  p.emplace_back("sessionId", string_schema("Optional session id."));
  p.emplace_back("source", team_kestrix_memory_any_object());
  p.emplace_back("spaceId", string_schema("Optional space id."));
  p.emplace_back("tags", team_kestrix_memory_string_list());
  p.emplace_back("type", string_schema("Updated memory type."));
  return object_schema(std::move(p), {"id"});
}

Json memory_archive_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("id", string_schema("Memory id to archive."));
  p.emplace_back("reason", string_schema("Archive reason."));
  return object_schema(std::move(p), {"id"});
}

Json memory_search_input_schema() {
  std::vector<SchemaProperty> p;
  p.emplace_back("includeArchived", bool_schema("Whether archived memories should be included."));
  p.emplace_back("limit", integer_schema("Maximum results to return.", 1, 200));
  p.emplace_back("memoryTypes", team_kestrix_memory_string_list());
  p.emplace_back("projectId", string_schema("Optional project id filter."));
  p.emplace_back("query", string_schema("Free-text search query for durable memory."));
  p.emplace_back("scope", string_schema("Optional memory scope filter."));
  p.emplace_back("scopes", team_kestrix_memory_string_list());
  p.emplace_back("sessionId", string_schema("Optional session id filter."));
  return object_schema(std::move(p), {"query"});
}

// Recall offers exactly what search offers.
Json memory_recall_input_schema() { return memory_search_input_schema(); }

Json memory_output_schema() {
  Json data{{"type", "object"},
            {"additionalProperties", true},
            {"properties",
             {{"count", Json{{"type", "integer"}, {"minimum", 0}}},
              {"item", Json{{"type", "object"}}},
              {"items", team_kestrix_memory_object_list()}}}};
  return catalog::ok_output_schema(std::move(data));
}

}  // namespace vantor::tools::action_schemas
