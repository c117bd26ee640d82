/*
 * Turns the Kestrix orchestration records and enums into JSON values. Each record has its own
 * to_json overload, which writes its fields under fixed keys and hands nested records, enums and
 * lists on to the other overloads and the local helpers. A plan thus unfolds from the top: its
 * graph, then nodes and edges, then the enum words inside them. Nothing is validated on the way,
 * and no state is kept.
 */
#include "runtime/kestrix_orchestration/records.h"

namespace vantor::runtime::kestrix_orchestration {

namespace {

// Beginning with an explicit array makes an empty list come out as [] and not as null.
Json text_array(const std::vector<std::string>& texts) {
  Json array = Json::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

// Calls the to_json overload that fits the element type, so a new record type needs such an
// overload before it can be listed here. The order of the records is kept.
template <typename Record>
Json record_array(const std::vector<Record>& records) {
  Json array = Json::array();
  for (const auto& record : records) array.push_back(to_json(record));
  return array;
}

// An absent text becomes null, so the key is still written and readers can count on finding it.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

// The words returned are string literals, so the view stays valid for the life of the program.
std::string_view to_text(KestrixAgentId id) {
  // There is no default label, which lets a compiler that checks enum switches report an
  // enumerator without a case.
  switch (id) {
    case KestrixAgentId::research_agent: return "research_agent";
    case KestrixAgentId::insight_agent: return "insight_agent";
    case KestrixAgentId::topic_agent: return "topic_agent";
    case KestrixAgentId::note_architect_agent: return "note_architect_agent";
    case KestrixAgentId::script_agent: return "script_agent";
    case KestrixAgentId::copy_agent: return "copy_agent";
    case KestrixAgentId::storyboard_agent: return "storyboard_agent";
    case KestrixAgentId::visual_director_agent: return "visual_director_agent";
    case KestrixAgentId::media_agent: return "media_agent";
    case KestrixAgentId::image_agent: return "image_agent";
    case KestrixAgentId::layout_agent: return "layout_agent";
    case KestrixAgentId::editor_agent: return "editor_agent";
    case KestrixAgentId::publish_agent: return "publish_agent";
    case KestrixAgentId::compliance_agent: return "compliance_agent";
    case KestrixAgentId::review_agent: return "review_agent";
  }
  // Reached only by a value that matches no case, such as one cast from a stray number. It then
  // reads like a real research agent, not like an error.
  return "research_agent";
}

std::string_view to_text(KestrixTaskNodeStatus status) {
  switch (status) {
    case KestrixTaskNodeStatus::pending: return "pending";
    case KestrixTaskNodeStatus::running: return "running";
    case KestrixTaskNodeStatus::succeeded: return "succeeded";
    case KestrixTaskNodeStatus::failed: return "failed";
    case KestrixTaskNodeStatus::skipped: return "skipped";
  }
  // A value outside the cases reads as "pending", the same word as a node that has not started.
  return "pending";
}

std::string_view to_text(KestrixTaskDependencyType type) {
  switch (type) {
    case KestrixTaskDependencyType::requires_output: return "requires_output";
    case KestrixTaskDependencyType::requires_review: return "requires_review";
    case KestrixTaskDependencyType::optional_context: return "optional_context";
  }
  // The fallback is a word that the switch also gives, so the text alone does not tell the two
  // apart.
  return "requires_output";
}

// The view is copied into a std::string, from which the Json value is made, so the result owns its
// text.
Json to_json(KestrixAgentId id) { return std::string(to_text(id)); }
Json to_json(KestrixTaskNodeStatus status) { return std::string(to_text(status)); }
Json to_json(KestrixTaskDependencyType type) { return std::string(to_text(type)); }

Json to_json(const KestrixAgentSpec& agent) {
  Json value = Json::object();
  value["id"] = to_json(agent.id);
  value["mission"] = agent.mission;
  value["responsibilities"] = text_array(agent.responsibilities);
  value["allowedSkills"] = text_array(agent.allowed_skills);
  value["allowedTools"] = text_array(agent.allowed_tools);
  value["readableMemoryScopes"] = text_array(agent.readable_memory_scopes);
  value["outputSchema"] = agent.output_schema;
  return value;
}

Json to_json(const KestrixSkillProfile& profile) {
  Json value = Json::object();
  value["id"] = profile.id;
  value["domain"] = profile.domain;
  value["version"] = profile.version;
  value["inputSchema"] = profile.input_schema;
  value["outputSchema"] = profile.output_schema;
  value["instruction"] = profile.instruction;
  value["inputContract"] = profile.input_contract;
  value["outputContract"] = profile.output_contract;
  value["evaluationDimensions"] = text_array(profile.evaluation_dimensions);
  return value;
}

// skill_runs_from_graph looks up "id", "agentId" and "skillIds" in the nodes of a stored graph.
// Renaming one of these keys here without changing it there would leave its runs empty or
// incomplete.
Json to_json(const KestrixTaskNode& node) {
  Json value = Json::object();
  value["id"] = node.id;
  value["title"] = node.title;
  value["agentId"] = to_json(node.agent_id);
  value["skillIds"] = text_array(node.skill_ids);
  value["requiredArtifacts"] = text_array(node.required_artifacts);
  value["outputSchema"] = node.output_schema;
  value["status"] = to_json(node.status);
  return value;
}

// The two node ids are written as they stand; whether they name nodes of the same graph is not
// checked.
Json to_json(const KestrixTaskEdge& edge) {
  Json value = Json::object();
  value["from"] = edge.from;
  value["to"] = edge.to;
  value["dependencyType"] = to_json(edge.dependency_type);
  return value;
}

Json to_json(const KestrixTaskGraph& graph) {
  Json value = Json::object();
  value["id"] = graph.id;
  value["goal"] = graph.goal;
  // A graph without a platform gives "platform": null, and the content format is treated alike.
  // The project sync reads both keys, and "nodes" as well, from the graph stored in a task's
  // metadata.
  value["platform"] = optional_text(graph.platform);
  value["contentFormat"] = optional_text(graph.content_format);
  value["nodes"] = record_array(graph.nodes);
  value["edges"] = record_array(graph.edges);
  value["createdAt"] = graph.created_at;
  return value;
}

Json to_json(const KestrixOrchestrationPlan& plan) {
  Json value = Json::object();
  value["success"] = plan.success;
  value["runId"] = plan.run_id;
  value["mode"] = plan.mode;
  // The graph is nested whole, with its own id and creation time beside the plan's run id.
  value["graph"] = to_json(plan.graph);
  value["agentSpecs"] = record_array(plan.agent_specs);
  value["skillProfiles"] = record_array(plan.skill_profiles);
  value["memoryScopes"] = text_array(plan.memory_scopes);
  value["releasePolicy"] = plan.release_policy;
  return value;
}

// record_array is local to this file, so these two overloads are what lets
// kestrix_orchestration_registry_value turn whole lists into JSON; the plan above calls the helper
// directly.
Json to_json(const std::vector<KestrixAgentSpec>& agents) { return record_array(agents); }
Json to_json(const std::vector<KestrixSkillProfile>& profiles) { return record_array(profiles); }

}  // namespace vantor::runtime::kestrix_orchestration
