/*
 * Turns a request, or a model's answer about that request, into an IntentRoute whose intent and
 * role come from two fixed word lists. The rule path settles the intent first and then the role,
 * and derives the capabilities, flags and reasoning from them. The model path takes an answer only
 * when its intent and role both pass the same lists, and borrows flags and confidence from the
 * rule route, which therefore has to be built first. The JSON readers under both paths turn a
 * missing or wrongly typed field into an empty result.
 */
#include "runtime/agent_engine.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text_helpers.h"

namespace vantor::runtime::agent_engine {

using runtime_records::IntentRoute;

namespace {

// The count in the type must follow the list: too many names fail to compile, while too few leave
// empty entries that a blank text would match. A new name also needs its branch in
// default_role_for_intent and runtime_required_capabilities, or it gets their defaults.
constexpr std::array<std::string_view, 12> kRuntimeIntentNames = {
    "direct_answer",      "file_operation",      "manuscript_creation", "image_creation",
    "cover_generation",   "knowledge_retrieval", "long_running_task",   "discussion",
    "memory_maintenance", "automation",          "advisor_persona",     "kestrix_orchestration",
};

// Hyphens and underscores matter because the match is exact: "image-director" and "image_agent"
// pass, "image_director" does not.
constexpr std::array<std::string_view, 23> kRuntimeRoleIds = {
    "planner",          "researcher",           "copywriter",  "image-director",
    "video-director",   "audio-director",       "reviewer",    "ops-coordinator",
    "research_agent",   "insight_agent",        "topic_agent", "note_architect_agent",
    "script_agent",     "copy_agent",           "storyboard_agent", "visual_director_agent",
    "media_agent",      "image_agent",          "layout_agent", "editor_agent",
    "publish_agent",    "compliance_agent",     "review_agent",
};

// Returns an owned copy, so the result outlives the JSON text it was read from. " discussion "
// gives "discussion"; "Discussion" and a blank text give nothing.
std::optional<std::string> normalize_against_vocabulary(std::optional<std::string_view> value,
                                             std::span<const std::string_view> vocabulary) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_text(*value);
  if (std::find(vocabulary.begin(), vocabulary.end(), trimmed) == vocabulary.end()) return std::nullopt;
  return std::string(trimmed);
}

// Direct answers, file operations and discussions fall through to the planner.
std::string_view default_role_for_intent(std::string_view intent) {
  if (intent == "manuscript_creation") return "copywriter";
  if (intent == "image_creation" || intent == "cover_generation") return "image-director";
  if (intent == "knowledge_retrieval" || intent == "advisor_persona") return "researcher";
  if (intent == "long_running_task" || intent == "memory_maintenance" || intent == "automation" ||
      intent == "kestrix_orchestration") {
    return "ops-coordinator";
  }
  return "planner";
}

// The member under `key` of an object; null when the object lacks it.
const Json* route_member(const Json* object, std::string_view key) {
  // Taking null here lets callers pass absent metadata straight in, without a check of their own.
  if (object == nullptr || !object->is_object()) return nullptr;
  auto found = object->find(key);
  // The pointer leads into the object itself, so it holds only while that JSON value lives
  // unchanged.
  return found == object->end() ? nullptr : &*found;
}

// The first key when present (usable or not), else the second.
const Json* route_first_present(const Json& object, std::string_view first, std::string_view second) {
  // With {"primary_intent": 5, "intent": "discussion"} this yields the 5, which then reads as no
  // text, so the second spelling does not rescue the answer.
  if (const Json* value = route_member(&object, first)) return value;
  return route_member(&object, second);
}

std::optional<std::string_view> route_json_text(const Json* value) {
  // The type test must come first, since get_ref throws on a value that is not text.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

std::optional<bool> route_json_bool(const Json* value) {
  // Strict on purpose of type: 1 or "true" counts as absent, and the caller's default applies.
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// Trimmed, non-empty text elements of an array, in order.
std::vector<std::string> route_trimmed_text_elements(const Json* value) {
  std::vector<std::string> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& element : *value) {
    // One bad element does not spoil the list: [" a ", 3, ""] gives just "a".
    if (!element.is_string()) continue;
    const std::string_view trimmed = trim_text(element.get_ref<const std::string&>());
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::optional<std::string> route_trimmed_text(const Json* value) {
  auto text = route_json_text(value);
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_text(*text);
  // Blank text counts as absent, so a caller's value_or default replaces it.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::span<const std::string_view> runtime_intent_names() { return kRuntimeIntentNames; }
std::span<const std::string_view> runtime_role_ids() { return kRuntimeRoleIds; }

std::optional<std::string> normalize_runtime_intent_name(std::optional<std::string_view> value) {
  return normalize_against_vocabulary(value, kRuntimeIntentNames);
}

std::optional<std::string> normalize_runtime_role_id(std::optional<std::string_view> value) {
  return normalize_against_vocabulary(value, kRuntimeRoleIds);
}

std::vector<std::string> runtime_required_capabilities(std::string_view intent) {
  if (intent == "direct_answer") return {"direct-answer"};
  if (intent == "file_operation") return {"file-read-write"};
  if (intent == "manuscript_creation") return {"planning", "writing", "artifact-save"};
  if (intent == "image_creation" || intent == "cover_generation") {
    return {"planning", "image-generation", "artifact-save"};
  }
  if (intent == "knowledge_retrieval" || intent == "advisor_persona") {
    return {"knowledge-retrieval", "evidence-synthesis"};
  }
  if (intent == "long_running_task" || intent == "automation") {
    return {"task-graph", "background-runner", "artifact-save"};
  }
  if (intent == "discussion") return {"multi-agent-discussion"};
  if (intent == "memory_maintenance") return {"memory-read", "memory-write", "profile-doc"};
  if (intent == "kestrix_orchestration") {
    return {"kestrix-task-graph", "multi-agent-creative-pipeline", "artifact-save", "memory-learning-candidates"};
  }
  return {"direct-answer"};
}

IntentRoute runtime_direct_route_record(std::string_view runtime_mode, std::string_view user_input,
                                        const std::optional<Json>& metadata) {
  // Metadata that is not an object becomes null here, which makes each lookup below read as
  // absent.
  const Json* meta = metadata && metadata->is_object() ? &*metadata : nullptr;
  const auto has_any_key = [&](std::initializer_list<std::string_view> keys) {
    // Presence alone counts: a key holding null or false still matches.
    return std::any_of(keys.begin(), keys.end(), [&](std::string_view key) { return route_member(meta, key); });
  };

  std::string intent;
  // The first matching branch wins. An unknown explicit intent is ignored, not refused, and the
  // mode decides next; mode "knowledge" with a longCycleTaskId gives knowledge_retrieval, because
  // modes are tested before those keys.
  if (auto explicit_intent = normalize_runtime_intent_name(route_json_text(route_member(meta, "intent")))) {
    intent = std::move(*explicit_intent);
  } else if (runtime_mode == "team" || runtime_mode == "chatroom" || runtime_mode == "advisor-discussion") {
    intent = "discussion";
  } else if (runtime_mode == "knowledge") {
    intent = "knowledge_retrieval";
  } else if (runtime_mode == "background-maintenance") {
    intent = "automation";
  } else if (has_any_key({"longCycleTaskId", "longCycleRound", "longCycleStep"})) {
    intent = "long_running_task";
  } else if (has_any_key({"scheduledTaskId", "automationId", "runnerReason"})) {
    intent = "automation";
  } else {
    intent = "manuscript_creation";
  }

  std::string role;
  // The role is chosen apart from the intent, and the mode outranks the intent's default: an
  // explicit "image_creation" in mode "knowledge" gets "researcher", not "image-director".
  if (auto preferred = normalize_runtime_role_id(route_json_text(route_member(meta, "preferredRole")))) {
    role = std::move(*preferred);
  } else if (runtime_mode == "team" || runtime_mode == "chatroom" || runtime_mode == "background-maintenance") {
    role = "ops-coordinator";
  } else if (runtime_mode == "knowledge" || runtime_mode == "advisor-discussion") {
    role = "researcher";
  } else {
    role = std::string(default_role_for_intent(intent));
  }

  IntentRoute route;
  const Json* subagent_roles = route_member(meta, "subagentRoles");
  // The conditions are joined by or, so forceMultiAgent set to false cannot clear what
  // subagentRoles or the intent asks for.
  route.requires_multi_agent = route_json_bool(route_member(meta, "forceMultiAgent")).value_or(false) ||
                               (subagent_roles && subagent_roles->is_array() && !subagent_roles->empty()) ||
                               intent == "advisor_persona";
  route.requires_long_running_task = runtime_mode == "background-maintenance" || intent == "long_running_task" ||
                                     intent == "automation" ||
                                     route_json_bool(route_member(meta, "forceLongRunningTask")).value_or(false);
  route.requires_human_approval = route_json_bool(route_member(meta, "requiresHumanApproval")).value_or(false);
  const std::string_view goal = trim_text(user_input);
  // Blank input gets a fixed Chinese phrase meaning "handle the current user request", so the goal
  // is never empty.
  route.goal = goal.empty() ? std::string("处理当前用户请求") : std::string(goal);
  route.required_capabilities = runtime_required_capabilities(intent);
  // The lower value needs an explicit "direct_answer" in the metadata, as no other branch above
  // picks that intent.
  route.confidence = intent == "direct_answer" ? 0.55 : 0.92;
  // Built before the two moves below, which leave intent and role unspecified.
  route.reasoning = "runtime-mode-default:" + std::string(runtime_mode) + "; intent=" + intent + "; role=" + role;
  route.source = "rule";
  route.intent = std::move(intent);
  route.recommended_role = std::move(role);
  return route;
}

std::optional<IntentRoute> runtime_route_from_llm_parsed(const Json& parsed, const IntentRoute& fallback,
                                                         std::string_view user_input) {
  if (!parsed.is_object()) return std::nullopt;
  auto intent = normalize_runtime_intent_name(route_json_text(route_first_present(parsed, "primary_intent", "intent")));
  auto role = normalize_runtime_role_id(route_json_text(route_first_present(parsed, "recommended_role", "role_id")));
  // Half an answer is not patched from the fallback: a valid intent with an unknown role is
  // refused whole.
  if (!intent || !role) return std::nullopt;

  IntentRoute route;
  if (const Json* secondary = route_first_present(parsed, "secondary_intents", "secondaryIntents");
      secondary && secondary->is_array()) {
    for (const Json& element : *secondary) {
      // Unknown names are skipped, while repeats and the primary intent itself are kept if listed.
      if (auto name = normalize_runtime_intent_name(route_json_text(&element))) route.secondary_intents.push_back(*name);
    }
  }
  route.deliverables = route_trimmed_text_elements(route_member(&parsed, "deliverables"));
  route.required_capabilities =
      route_trimmed_text_elements(route_first_present(parsed, "required_capabilities", "requiredCapabilities"));
  // Falls back to the list of the answer's own intent, not to the fallback's list, which may
  // belong to a different intent.
  if (route.required_capabilities.empty()) route.required_capabilities = runtime_required_capabilities(*intent);
  route.goal = route_trimmed_text(route_member(&parsed, "goal")).value_or(std::string(user_input));
  // Here an explicit false does override a true in the fallback, and likewise for the multi-agent
  // flag; the approval flag below follows a stricter rule.
  route.requires_long_running_task =
      route_json_bool(route_first_present(parsed, "requires_long_running_task", "requiresLongRunningTask"))
          .value_or(fallback.requires_long_running_task);
  route.requires_multi_agent = route_json_bool(route_first_present(parsed, "requires_multi_agent", "requiresMultiAgent"))
                                   .value_or(fallback.requires_multi_agent);
  // The answer may add an approval but never waive one the caller's metadata demanded:
  // the model reads the user's text, which could otherwise talk it out of the approval.
  route.requires_human_approval =
      fallback.requires_human_approval ||
      route_json_bool(route_first_present(parsed, "requires_human_approval", "requiresHumanApproval")).value_or(false);
  const Json* confidence = route_member(&parsed, "confidence");
  // Any JSON number is taken as given, so 1 becomes 1.0. The text "0.9" is not a number and leaves
  // the fallback's confidence.
  route.confidence = confidence && confidence->is_number() ? confidence->get<double>() : fallback.confidence.value;
  route.reasoning = route_trimmed_text(route_member(&parsed, "reasoning")).value_or("llm-route");
  route.source = route_trimmed_text(route_member(&parsed, "source")).value_or("llm");
  // Moved last, because the capability default above still reads the intent.
  route.intent = std::move(*intent);
  route.recommended_role = std::move(*role);
  return route;
}

}  // namespace vantor::runtime::agent_engine
