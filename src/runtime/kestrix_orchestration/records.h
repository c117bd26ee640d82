#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // Json members of KestrixSkillProfile

#include "base/json.h"

namespace vantor::runtime::kestrix_orchestration {

// The records of one multi-agent Kestrix content run. They are built in memory by the
// agent registry, the skill catalogue, the graph builder and the planner, and only ever
// written out as JSON values: those values are what the create-run channel stores in a
// runtime task's metadata and what the sub-agent runtime and the project sync read back
// by key, so their keys and texts are a contract.

// The fifteen content agents, in their fixed order.
enum class KestrixAgentId {
  research_agent,
  insight_agent,
  topic_agent,
  note_architect_agent,
  script_agent,
  copy_agent,
  storyboard_agent,
  visual_director_agent,
  media_agent,
  image_agent,
  layout_agent,
  editor_agent,
  publish_agent,
  compliance_agent,
  review_agent,
};

enum class KestrixTaskNodeStatus { pending, running, succeeded, failed, skipped };

enum class KestrixTaskDependencyType { requires_output, requires_review, optional_context };

// The written form of each value: its snake_case name ("note_architect_agent",
// "succeeded", "optional_context").
std::string_view to_text(KestrixAgentId id);
std::string_view to_text(KestrixTaskNodeStatus status);
std::string_view to_text(KestrixTaskDependencyType type);

struct KestrixAgentSpec {
  KestrixAgentId id = KestrixAgentId::research_agent;
  std::string mission;
  std::vector<std::string> responsibilities;
  std::vector<std::string> allowed_skills;          // skill profile ids
  std::vector<std::string> allowed_tools;           // top-level agent tool names
  std::vector<std::string> readable_memory_scopes;  // memory scope names
  std::string output_schema;                        // output contract name
};

struct KestrixSkillProfile {
  std::string id;      // "<domain>.<name>", e.g. "xhs.topic_brief"
  std::string domain;  // the part of the id before the dot
  std::string version;
  std::string input_schema;   // contract name the skill consumes
  std::string output_schema;  // contract name the skill produces
  std::string instruction;
  Json input_contract;   // the contract of input_schema
  Json output_contract;  // the contract of output_schema
  std::vector<std::string> evaluation_dimensions;
};

struct KestrixTaskNode {
  std::string id;  // unique within its graph; edges name nodes by it
  std::string title;
  KestrixAgentId agent_id = KestrixAgentId::research_agent;
  std::vector<std::string> skill_ids;
  std::vector<std::string> required_artifacts;
  std::string output_schema;
  KestrixTaskNodeStatus status = KestrixTaskNodeStatus::pending;
};

struct KestrixTaskEdge {
  std::string from;  // the node whose output is depended on
  std::string to;    // the node that depends on it
  KestrixTaskDependencyType dependency_type = KestrixTaskDependencyType::requires_output;
};

struct KestrixTaskGraph {
  std::string id;
  std::string goal;
  std::optional<std::string> platform;
  std::optional<std::string> content_format;
  std::vector<KestrixTaskNode> nodes;
  std::vector<KestrixTaskEdge> edges;
  std::string created_at;
};

struct KestrixOrchestrationPlan {
  bool success = true;
  std::string run_id;
  std::string mode;
  KestrixTaskGraph graph;
  std::vector<KestrixAgentSpec> agent_specs;
  std::vector<KestrixSkillProfile> skill_profiles;
  std::vector<std::string> memory_scopes;
  std::string release_policy;
};

// JSON values of the records, keys in byte order. Every field is written, empty lists
// as [] and an absent platform or content format as null; contracts are written as
// they are held. None of them can fail.
Json to_json(KestrixAgentId id);
Json to_json(KestrixTaskNodeStatus status);
Json to_json(KestrixTaskDependencyType type);
Json to_json(const KestrixAgentSpec& agent);
Json to_json(const KestrixSkillProfile& profile);
Json to_json(const KestrixTaskNode& node);
Json to_json(const KestrixTaskEdge& edge);
Json to_json(const KestrixTaskGraph& graph);
Json to_json(const KestrixOrchestrationPlan& plan);

// A JSON array of the records' values, in list order.
Json to_json(const std::vector<KestrixAgentSpec>& agents);
Json to_json(const std::vector<KestrixSkillProfile>& profiles);

}  // namespace vantor::runtime::kestrix_orchestration
