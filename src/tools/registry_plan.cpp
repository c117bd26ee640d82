/*
 * Decides which tools and actions a model may see and call in a turn, from the runtime mode, the
 * session's metadata, the active skills and an optional MCP inventory. The session builders gather
 * these from the store into one input, which build_tool_registry_plan turns into a plan in steps
 * that feed each other: internal tool names, visible tools with direct and deferred actions, the
 * MCP split, the search tool, then the fingerprint. Choosing the actions is the costly part, so it
 * goes through a small process-wide memo behind a mutex, keyed by the text of what the choice
 * reads. Metadata is read leniently throughout the choice, and the input borrows its strings and
 * JSON, so both must outlive the build.
 */
#include "tools/registry_plan.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "base/siphash.h"
#include "base/text_helpers.h"
#include "mcp/tool_exposure.h"
#include "persistence/store_access.h"
#include "skills/member_flags.h"
#include "skills/runtime.h"
#include "tool_names/tool_names.h"
#include "tool_names/tool_packs.h"
#include "tools/catalog/action_tables.h"

namespace vantor::tools {
namespace {

using catalog::ActionDescriptor;
using catalog::ToolDescriptor;

// Holds when neither the input nor the metadata gives a usable cap.
constexpr std::size_t kDefaultDirectActionCap = 48;
// Bounds the cap read from metadata only; an override in the input may exceed it.
constexpr std::size_t kMaxDirectActionCap = 64;
// These two are floors for a choice by default families, not limits. They match the list lengths
// below: 38 default names, and 38 + 16 = 54 with the command-line names. Under the usual cap of 48
// the choice may thus grow to 54 with the command-line list, and stays at 48 without it.
constexpr std::size_t kDefaultFamiliesCapWithCommandLine = 54;
constexpr std::size_t kDefaultFamiliesCap = 38;

// Approving a command-line escalation is the user's decision alone; a session that lists
// it (task hints, action families, explicit lists) must not let the model approve its
// own escalation, so the action never enters a plan.
constexpr std::string_view kUserOnlyAction = "cli_runtime.escalation.approve";

// Kept here because whether it is shown depends on what a plan defers, which is known only after
// the actions and MCP tools are split.
constexpr ToolDescriptor kToolSearchDescriptor{
    "tool_search",
    "Search deferred Operate actions and MCP tools that are available to this session but not "
    "exposed directly in the current turn. Use this when a tool or action is reported as deferred.",
    catalog::ToolKind::runtime_control,
    false,
    true,
    24000};

// Compared after trimming but with case kept, so " shell " matches and "Shell" does not.
constexpr std::array<std::string_view, 9> kCommandLineIntents = {
    "cli",          "shell",       "host-cli",     "host_cli",    "terminal",
    "cli-runtime",  "cli_runtime", "computer-cli", "computer_cli"};

// Several names, such as "web.fetch" and "media.edit", are in the default list as well; the picker
// ignores a second push, so the overlap takes up no room under the cap.
constexpr std::array<std::string_view, 16> kCommandLineActions = {
    "web.fetch",        "video.analyze",          "media.edit",       "team.guide.create",
    "media.transcribe", "image.generate",         "skills.invoke",    "skills.installFromRepo",
    "skills.uninstall", "cli_runtime.execution.get", "mcp.list",     "mcp.discoverLocal",
    "mcp.add",          "mcp.get",                "mcp.remove",       "mcp.listTools"};

// The order here is the order in which the model sees the actions. The list is never cut short: it
// is used only after the cap has been raised to at least 38, and the lead action pushed before it
// is itself one of these names.
constexpr std::array<std::string_view, 38> kDefaultDirectActions = {
    "web.fetch",          "session.resources.list", "session.resources.get",
    "memory.list",        "memory.search",          "memory.recall",
    "memory.diagnostics", "kestrix.profile.bundle", "kestrix.profile.read",
    "kestrix.task.preview", "kestrix.task.list",    "kestrix.task.stats",
    "manuscripts.list",   "assets.search",          "assets.get",
    "assets.categories.list", "generation.job.list", "generation.job.get",
    "assets.categories.create", "assets.create",    "assets.update",
    "assets.generateCharacterCard", "voice.speech", "voice.list",
    "voice.get",          "team.guide.create",      "team.session.list",
    "team.session.get",   "team.members.list",      "team.task.list",
    "approval.request",   "skills.list",            "skills.invoke",
    "image.generate",     "video.generate",         "video.analyze",
    "media.edit",         "media.transcribe"};

// These five are also default direct actions, so the list changes the choice only when the
// metadata names its own action families.
constexpr std::array<std::string_view, 5> kVideoDirectorActions = {
    "assets.get", "assets.search", "voice.speech", "image.generate", "video.generate"};

// Keys whose raw values enter the fingerprint. Another key shows there only through what it
// changes in the plan: "maxDirectActions" is not listed, but a different cap can change the direct
// action names, which are hashed.
constexpr std::array<std::string_view, 13> kFingerprintMetadataKeys = {
    "allowedTools",  "allowedAppCliActions", "allowedOperateActions", "allowedWriteTargets",
    "executionProfile", "artifactType",      "writeTarget",           "requiredSkill",
    "deferredDiscovery", "teamEscalation",   "taskIntent",            "runtimeMode",
    "mcpTools"};

// ---- lenient metadata reads: a key of the wrong JSON type counts as absent ----

const Json* plan_meta_member(const Json* metadata, std::string_view key) {
  // Null and non-object input are accepted so that lookups can be chained: video_director_active
  // passes the result for "sessionSkillState" straight back in to find "active".
  if (metadata == nullptr || !metadata->is_object()) return nullptr;
  auto found = metadata->find(key);
  // Points into the metadata, so the result is good only while that JSON is alive and unchanged.
  return found == metadata->end() ? nullptr : &*found;
}

// The view borrows the metadata's own string. A task intent read this way stays in the plan input,
// so the metadata must outlive that input.
std::optional<std::string_view> plan_meta_string(const Json* metadata, std::string_view key) {
  const Json* value = plan_meta_member(metadata, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

// The string elements of an array, trimmed, blanks dropped; empty for anything else.
std::vector<std::string> plan_meta_names(const Json* metadata, std::string_view key) {
  // Order and duplicates are kept: [" Read ", "", 3, "Read"] gives "Read" twice. Callers that need
  // distinct names remove repeats themselves.
  std::vector<std::string> names;
  const Json* value = plan_meta_member(metadata, key);
  if (value == nullptr || !value->is_array()) return names;
  for (const Json& element : *value) {
    if (!element.is_string()) continue;
    std::string_view trimmed = trim_text(element.get_ref<const std::string&>());
    if (!trimmed.empty()) names.emplace_back(trimmed);
  }
  return names;
}

bool plan_contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Brings the spellings of one mode together so that the pack, the action tables and the memo key
// see a single name: " chat " and a blank mode both become "team". Case is kept, and an unknown
// mode passes through trimmed.
std::string normalize_plan_runtime_mode(std::string_view mode) {
  std::string_view trimmed = trim_text(mode);
  if (trimmed.empty() || trimmed == "chat" || trimmed == "default" || trimmed == "chatroom") {
    return "team";
  }
  if (trimmed == "image_generation") return "image-generation";
  return std::string(trimmed);
}

std::size_t direct_action_cap(const ToolRegistryPlanInput& input) {
  // The override is taken as it is, without clamping; 0 is valid and leaves the plan with no
  // direct actions.
  if (input.max_direct_actions) return *input.max_direct_actions;
  const Json* value = plan_meta_member(input.metadata, "maxDirectActions");
  if (value != nullptr && value->is_number_integer() && !value->is_number_float()) {
    // The sign is checked before the unsigned read, because a negative number would wrap to a huge
    // value and be clamped to 64. As it stands, -3, 12.0 and "12" fall back to 48, while 0 becomes
    // 1 and 500 becomes 64.
    const bool non_negative = value->is_number_unsigned() || value->get<std::int64_t>() >= 0;
    if (non_negative) {
      const std::uint64_t raw = value->get<std::uint64_t>();
      return static_cast<std::size_t>(std::clamp<std::uint64_t>(raw, 1, kMaxDirectActionCap));
    }
  }
  return kDefaultDirectActionCap;
}

// Either source is enough: a string in the "activeSkills" array, or an object with a "skillName"
// in the "active" array of "sessionSkillState". Names are trimmed and compared without regard to
// ASCII case.
bool video_director_active(const Json* metadata) {
  constexpr std::string_view kVideoDirector = "video-director";
  const Json* active_skills = plan_meta_member(metadata, "activeSkills");
  if (active_skills != nullptr && active_skills->is_array()) {
    for (const Json& skill : *active_skills) {
      if (skill.is_string() &&
          equals_ignore_ascii_case(trim_text(skill.get_ref<const std::string&>()), kVideoDirector)) {
        return true;
      }
    }
  }
  const Json* skill_state = plan_meta_member(metadata, "sessionSkillState");
  const Json* active = plan_meta_member(skill_state, "active");
  if (active != nullptr && active->is_array()) {
    for (const Json& entry : *active) {
      std::optional<std::string_view> name = plan_meta_string(&entry, "skillName");
      if (name && equals_ignore_ascii_case(trim_text(*name), kVideoDirector)) return true;
    }
  }
  return false;
}

// One object with a non-blank id is enough. {"id": "a1"} counts, whereas {"assetId": 7, "id":
// "a1"} does not.
bool has_explicit_asset_ref(const Json* metadata) {
  const Json* refs = plan_meta_member(metadata, "explicitAssetRefs");
  if (refs == nullptr || !refs->is_array()) return false;
  for (const Json& ref : *refs) {
    if (!ref.is_object()) continue;
    // An "assetId" of another type does not fall back to "id".
    const char* key = ref.contains("assetId") ? "assetId" : "id";
    std::optional<std::string_view> id = plan_meta_string(&ref, key);
    if (id && !is_blank(*id)) return true;
  }
  return false;
}

// Picks the action to put at the head of the direct list when the default families apply. The
// intent is trimmed and folded to lower case, so " TTS " leads with "voice.speech"; an intent
// without a match leads with nothing.
std::optional<std::string_view> lead_action_for_intent(std::optional<std::string_view> intent) {
  if (!intent) return std::nullopt;
  const std::string folded = ascii_lower(trim_text(*intent));
  if (folded == "tts" || folded == "speech" || folded == "voice") return "voice.speech";
  if (folded == "image" || folded == "cover" || folded == "image-generation") {
    return "image.generate";
  }
  if (folded == "video" || folded == "video-generation") return "video.generate";
  if (folded == "video_analyze" || folded == "video-analyze" || folded == "video-analysis") {
    return "video.analyze";
  }
  return std::nullopt;
}

// The intent is asked before the mode, which must already be normalized. In "team" mode the intent
// "image" turns the command-line list off, "shell" turns it on, and an intent named in neither
// check, such as "cover", leaves it to the mode, which turns it on.
bool command_line_list_chosen(std::optional<std::string_view> intent, std::string_view mode) {
  if (intent) {
    std::string_view trimmed = trim_text(*intent);
    for (std::string_view name : kCommandLineIntents) {
      if (trimmed == name) return true;
    }
    if (trimmed == "image" || trimmed == "video") return false;
  }
  return mode == "knowledge" || mode == "kestrix" || mode == "team";
}

// Collects the direct actions under a cap; once the cap is reached every later push
// reports that the selection is over.
class DirectActionPicker {
 public:
  // The picker keeps pointers into the eligible list, which must stay alive and unchanged until
  // the last push.
  DirectActionPicker(const std::vector<ActionDescriptor>& eligible, std::size_t cap)
      : cap_(cap) {
    // The eligible actions sorted by name, the first of each name kept: a plan pushes
    // dozens of names against well over a hundred eligible actions.
    by_name_.reserve(eligible.size());
    for (const ActionDescriptor& action : eligible) by_name_.push_back({action.name, &action});
    // The sort has to be stable: among equal names the first of the table stays in front, and that
    // is the one lower_bound finds in push.
    std::stable_sort(by_name_.begin(), by_name_.end(),
                     [](const Named& a, const Named& b) { return a.name < b.name; });
  }

  // Never lowers the cap: a cap of 10 raised to 38 becomes 38, but 48 stays 48.
  void raise_cap_to(std::size_t cap) { cap_ = std::max(cap_, cap); }

  // False when the cap was already reached: the caller stops selecting.
  bool push(std::string_view name) {
    if (picked_.size() >= cap_) return false;
    auto found = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                                  [](const Named& entry, std::string_view wanted) { return entry.name < wanted; });
    // A name that is unknown, not eligible in this mode or already picked is skipped without using
    // a slot, and the caller goes on with its next name.
    if (found == by_name_.end() || found->name != name || found->action == nullptr) return true;
    picked_.push_back(*found->action);
    found->action = nullptr;  // picked: a later push of the name changes nothing
    return true;
  }

  // Empties the picker, so it is called once, after the last push.
  std::vector<ActionDescriptor> take() { return std::move(picked_); }

 private:
  struct Named {
    std::string_view name;
    // Null once the action has been picked.
    const ActionDescriptor* action;
  };
  std::size_t cap_;
  std::vector<Named> by_name_;
  std::vector<ActionDescriptor> picked_;
};

// Step by step as the session asks: explicit lists win, else families with the default
// additions. Returns the direct actions in the order chosen.
std::vector<ActionDescriptor> choose_direct_actions(const ToolRegistryPlanInput& input,
                                                    const std::string& mode,
                                                    const std::vector<ActionDescriptor>& eligible,
                                                    std::size_t cap, bool artifact_manuscript) {
  std::vector<ActionDescriptor> direct;
  // Cap 0 has to be settled before the default families raise the cap, which would otherwise lift
  // it to at least 38.
  if (eligible.empty() || cap == 0) return direct;

  std::vector<std::string> explicit_list = normalized_allowed_app_cli_actions(input.metadata);
  if (!explicit_list.empty()) {
    // Only membership counts here; the position in the list has no effect, because the loop below
    // follows the order of the eligible actions.
    if (artifact_manuscript && !plan_contains(explicit_list, "team.guide.create")) {
      explicit_list.insert(explicit_list.begin(), "team.guide.create");
    }
    // An explicit list is not held to the cap, and the result follows the table's order, not the
    // list's. Listed names that are not eligible drop out; if none is left, the direct list is
    // empty and the families are not consulted.
    for (const ActionDescriptor& action : eligible) {
      if (plan_contains(explicit_list, action.name)) direct.push_back(action);
    }
    return direct;
  }

  // "directActionFamilies" replaces "allowedActionFamilies" when it holds a name; the two are
  // never merged.
  std::vector<std::string> families = plan_meta_names(input.metadata, "directActionFamilies");
  if (families.empty()) families = plan_meta_names(input.metadata, "allowedActionFamilies");
  bool default_families = false;
  if (families.empty()) {
    families = tool_names::default_direct_namespaces(mode, input.task_intent);
    default_families = true;
  }
  const bool command_line = command_line_list_chosen(input.task_intent, mode);

  DirectActionPicker picker(eligible, cap);
  auto push_all = [&picker](auto&& names) {
    for (std::string_view name : names) {
      if (!picker.push(name)) return false;
    }
    return true;
  };
  // A lambda, so that a full picker can end all remaining steps with one return while the actions
  // picked so far are still handed back below. The steps run from most to least important, since
  // the later ones lose out when the cap is reached.
  auto selection = [&]() {
    if (default_families) {
      picker.raise_cap_to(command_line ? kDefaultFamiliesCapWithCommandLine : kDefaultFamiliesCap);
      // Pushed ahead of the default list, which also holds it, so an intent of "video" moves
      // "video.generate" to the front without using a second slot.
      if (auto lead = lead_action_for_intent(input.task_intent); lead && !picker.push(*lead)) {
        return;
      }
      if (!push_all(kDefaultDirectActions)) return;
    }
    if (video_director_active(input.metadata) && !push_all(kVideoDirectorActions)) return;
    if (command_line && !push_all(kCommandLineActions)) return;
    if (has_explicit_asset_ref(input.metadata) &&
        !push_all(std::array<std::string_view, 2>{"assets.get", "assets.search"})) {
      return;
    }
    // Families are served in the order listed and their actions in table order, filling whatever
    // room the lists above left. A family named twice adds nothing the second time.
    for (const std::string& family : families) {
      for (const ActionDescriptor& action : eligible) {
        if (action.namespace_ == family && !picker.push(action.name)) return;
      }
    }
  };
  selection();
  return picker.take();
}

// The closing byte keeps neighbouring texts apart, so "ab" then "c" hashes differently from "a"
// then "bc". 0xff does not occur in valid UTF-8, so it cannot be mistaken for part of a text.
void hash_text(SipHasher& hasher, std::string_view text) {
  hasher.write(text);
  hasher.write_byte(0xff);
}

std::string metadata_digest(const Json* metadata) {
  if (metadata == nullptr || !metadata->is_object()) return {};
  std::vector<std::string_view> keys;
  for (std::string_view key : kFingerprintMetadataKeys) {
    if (metadata->contains(key)) keys.push_back(key);
  }
  // Sorting makes the digest independent of the order of the key table. Metadata with a
  // "taskIntent" of "tts" and "mcpTools" false gives mcpTools=false;taskIntent="tts".
  std::sort(keys.begin(), keys.end());
  std::string digest;
  for (std::string_view key : keys) {
    if (!digest.empty()) digest += ';';
    digest += key;
    digest += '=';
    digest += dump_compact(metadata->at(std::string(key)));
  }
  return digest;
}

// The sequence of writes is part of the value: adding, dropping or moving one gives other
// fingerprints for unchanged plans. The plan must already hold its tools, actions and MCP split
// when this is called.
std::string plan_fingerprint(const ToolRegistryPlan& plan, const ToolRegistryPlanInput& input,
                             std::span<const std::string> active_skill_names) {
  SipHasher hasher = SipHasher::sip13();
  hash_text(hasher, plan.runtime_mode);
  hash_text(hasher, input.session_id.value_or(""));
  hash_text(hasher, input.task_intent.value_or(""));
  hash_text(hasher, metadata_digest(input.metadata));
  // The count in front marks where the list ends, so internal tools a, b with no skills differ
  // from tool a with skill b.
  hasher.write_u64_le(plan.internal_tools.size());
  for (const std::string& tool : plan.internal_tools) hash_text(hasher, tool);
  hasher.write_u64_le(active_skill_names.size());
  for (const std::string& skill : active_skill_names) hash_text(hasher, skill);
  // Direct actions are hashed in order without a count, so moving one changes the value.
  for (const ActionDescriptor& action : plan.direct_app_cli_actions) hash_text(hasher, action.name);
  hasher.write_u64_le(plan.deferred_action_namespaces.size());
  for (const std::string& family : plan.deferred_action_namespaces) hash_text(hasher, family);
  hash_text(hasher, plan.mcp_inventory_fingerprint.value_or(""));
  hasher.write_u64_le(plan.direct_mcp_tools.size());
  // MCP tools enter by name only. A change to a tool's description or schema shows in the value
  // only if the inventory's own fingerprint changes with it.
  for (const mcp::McpToolInfo& tool : plan.direct_mcp_tools) hash_text(hasher, tool.name);
  hasher.write_u64_le(plan.deferred_mcp_tools.size());
  for (const mcp::McpToolInfo& tool : plan.deferred_mcp_tools) hash_text(hasher, tool.name);
  return hex16(hasher.finish());
}

// Translates the internal tools into the names the model sees. "resource" opens "Read", "List" and
// "Search" together, or each may be listed by itself; "Write" and "Operate" depend on "editor" or
// "workflow", and their own names in the list do not count. Other names must be listed themselves.
bool visible_tool_kept(std::string_view name, const std::vector<std::string>& internal_tools) {
  if (name == "Read" || name == "List" || name == "Search") {
    return plan_contains(internal_tools, "resource") || plan_contains(internal_tools, name);
  }
  if (name == "Write" || name == "Operate") {
    return plan_contains(internal_tools, "editor") || plan_contains(internal_tools, "workflow");
  }
  return plan_contains(internal_tools, name);
}

bool has_visible_tool(const std::vector<ToolDescriptor>& tools, std::string_view name) {
  return std::any_of(tools.begin(), tools.end(),
                     [name](const ToolDescriptor& tool) { return tool.name == name; });
}

// Null for no session id, an unknown session or a session without metadata. The pointer leads into
// the store, so it may be used only while the store lock is held.
const Json* session_metadata(const store::AppStore& store, std::optional<std::string_view> session_id) {
  if (!session_id) return nullptr;
  const store::ChatSessionRecord* session = store::find_session_record(store.chat_sessions, *session_id);
  return session && session->metadata ? &*session->metadata : nullptr;
}

bool has_member_skill_ref(const Json* metadata) {
  std::optional<std::string_view> ref = plan_meta_string(metadata, "memberSkillRef");
  return ref && !is_blank(*ref);
}

}  // namespace

// The pointer leads into this plan's own list and does not outlast the plan or a change to that
// list. Null when the tool is deferred or not in the plan.
const mcp::McpToolInfo* ToolRegistryPlan::direct_mcp_tool(std::string_view name) const {
  for (const mcp::McpToolInfo& tool : direct_mcp_tools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

// A tool found here was left out of the turn's direct tools; the pointer is bound to this plan as
// in direct_mcp_tool.
const mcp::McpToolInfo* ToolRegistryPlan::deferred_mcp_tool(std::string_view name) const {
  for (const mcp::McpToolInfo& tool : deferred_mcp_tools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

bool ToolRegistryPlan::has_direct_app_cli_action(std::string_view name) const {
  return std::any_of(direct_app_cli_actions.begin(), direct_app_cli_actions.end(),
                     [name](const ActionDescriptor& action) { return action.name == name; });
}

DeferredActionEntry deferred_action_entry(const ActionDescriptor& action) {
  return DeferredActionEntry{action.name, action.namespace_, action.description, action.runtime_modes,
                             action.mutating, action.concurrency_safe};
}

// Narrows the mode's pack to the metadata's "allowedTools" and never adds a tool from outside the
// pack. The result follows the pack's order without such a list, and the list's order with one.
std::vector<std::string> base_tool_names_for_metadata(std::string_view runtime_mode,
                                                      const Json* metadata) {
  const auto pack_names =
      tool_names::internal_tool_names(tool_names::pack_for_runtime_mode(runtime_mode));
  std::vector<std::string> pack(pack_names.begin(), pack_names.end());

  std::vector<std::string> allowed;
  for (const std::string& name : plan_meta_names(metadata, "allowedTools")) {
    // Names are made canonical before they are compared, so two spellings of one tool give a
    // single entry and can match the pack.
    std::string canonical(tool_names::canonical_tool_name(name));
    if (!plan_contains(allowed, canonical)) allowed.push_back(std::move(canonical));
  }
  // No usable list means no restriction. A list whose names are all outside the pack is different:
  // it gives an empty result, not the whole pack.
  if (allowed.empty()) return pack;

  std::vector<std::string> kept;
  for (std::string& name : allowed) {
    if (plan_contains(pack, name)) kept.push_back(std::move(name));
  }
  return kept;
}

// Both values must match, trimmed but with case kept. The answer hides "shell" and "Search" from
// the model and changes how an explicit action list is read.
bool metadata_is_artifact_authoring_manuscript(const Json* metadata) {
  auto profile = plan_meta_string(metadata, "executionProfile");
  auto artifact = plan_meta_string(metadata, "artifactType");
  return profile && artifact && trim_text(*profile) == "artifact-authoring" &&
         trim_text(*artifact) == "manuscript";
}

// An empty result means that no explicit list is in force: choose_direct_actions then goes by
// families, and plan_actions defers the eligible actions that were not chosen.
std::vector<std::string> normalized_allowed_app_cli_actions(const Json* metadata) {
  // An Operate list is taken as it is written; the manuscript rules apply to the older
  // list only.
  std::vector<std::string> names = plan_meta_names(metadata, "allowedOperateActions");
  if (!names.empty()) return names;
  names = plan_meta_names(metadata, "allowedAppCliActions");
  const bool artifact_manuscript = metadata_is_artifact_authoring_manuscript(metadata);
  // If this was the only name, the list ends up empty and the choice goes by families.
  if (artifact_manuscript) std::erase(names, std::string("manuscripts.writeCurrent"));
  // Outside such a manuscript session, either manuscript action brings image generation along:
  // ["manuscripts.createProject"] becomes that name followed by "image.generate".
  if (!artifact_manuscript &&
      (plan_contains(names, "manuscripts.writeCurrent") ||
       plan_contains(names, "manuscripts.createProject")) &&
      !plan_contains(names, "image.generate")) {
    names.emplace_back("image.generate");
  }
  return names;
}

namespace {

// The part of a plan that the action tables, the mode, the internal tools and a few
// metadata keys decide: the visible tools (before "tool_search"), the direct and the
// deferred actions and the deferred families. It holds views of the program's own
// tables only.
struct PlanActions {
  std::vector<ToolDescriptor> visible_tools;
  std::vector<ActionDescriptor> direct_app_cli_actions;
  // Left empty when the metadata gives an explicit action list.
  std::vector<DeferredActionEntry> deferred_actions;
  // Sorted and without duplicates.
  std::vector<std::string> deferred_action_namespaces;
};

// The metadata keys the actions are chosen by; the whole of what `plan_actions` reads
// besides the mode, the internal tools, the task intent and the cap override.
constexpr std::array<std::string_view, 11> kActionMetadataKeys = {
    "executionProfile",    "artifactType",          "teamEscalation", "maxDirectActions",
    "allowedOperateActions", "allowedAppCliActions", "directActionFamilies",
    "allowedActionFamilies", "activeSkills",         "sessionSkillState", "explicitAssetRefs"};

// Reads nothing of the input beyond what plan_actions_key writes down. A metadata key or input
// field newly read here, or in a helper called from here, must be added to that key as well, or
// the memo will hand out a choice made for other values.
PlanActions plan_actions(const ToolRegistryPlanInput& input, const std::string& mode,
                         const std::vector<std::string>& internal_tools) {
  PlanActions actions;
  const Json* metadata = input.metadata;
  const tool_names::ToolPack pack = tool_names::pack_for_runtime_mode(mode);
  for (std::string_view name : tool_names::model_facing_tool_names(pack)) {
    if (!visible_tool_kept(name, internal_tools)) continue;
    if (auto descriptor = catalog::descriptor_by_name(name)) actions.visible_tools.push_back(*descriptor);
  }

  const bool artifact_manuscript = metadata_is_artifact_authoring_manuscript(metadata);
  if (artifact_manuscript) {
    std::erase_if(actions.visible_tools, [](const ToolDescriptor& tool) {
      return tool.name == "shell" || tool.name == "Search" || tool.name == "tool_search";
    });
  }

  std::vector<ActionDescriptor> eligible;
  // Without the internal tool "workflow" nothing is eligible, so the plan has neither direct nor
  // deferred actions, even if "Operate" is visible because of "editor".
  if (plan_contains(internal_tools, "workflow")) {
    eligible = catalog::offered_actions(catalog::workflow_action_table(), mode, false);
  }
  // Removed from the eligible actions and not just from the direct ones, so that neither an
  // explicit list nor the deferred actions can bring it back.
  std::erase_if(eligible, [](const ActionDescriptor& action) { return action.name == kUserOnlyAction; });
  // With escalation disabled "team.task.list" and "kestrix.task.preview" go, while
  // "team.guide.create" and "kestrix.profile.read" stay.
  if (auto escalation = plan_meta_string(metadata, "teamEscalation");
      escalation && trim_text(*escalation) == "disabled") {
    std::erase_if(eligible, [](const ActionDescriptor& action) {
      return (action.name.starts_with("team.") && action.name != "team.guide.create") ||
             action.name.starts_with("kestrix.task.");
    });
  }

  const std::size_t cap = direct_action_cap(input);
  actions.direct_app_cli_actions = choose_direct_actions(input, mode, eligible, cap, artifact_manuscript);

  // An explicit list is complete: actions it leaves out are not deferred either, so they cannot be
  // found by searching. Otherwise each eligible action ends up either direct or deferred; with a
  // cap of 0 they are all deferred.
  if (normalized_allowed_app_cli_actions(metadata).empty()) {
    std::vector<std::string_view> direct_names;
    direct_names.reserve(actions.direct_app_cli_actions.size());
    for (const ActionDescriptor& action : actions.direct_app_cli_actions) direct_names.push_back(action.name);
    // Needed for the binary search below. The names are sorted in a list of their own so that the
    // direct actions keep the order in which they were chosen.
    std::sort(direct_names.begin(), direct_names.end());
    actions.deferred_actions.reserve(eligible.size());
    for (const ActionDescriptor& action : eligible) {
      if (!std::binary_search(direct_names.begin(), direct_names.end(), action.name)) {
        actions.deferred_actions.push_back(deferred_action_entry(action));
      }
    }
  }
  std::vector<std::string_view> deferred_namespaces;
  deferred_namespaces.reserve(actions.deferred_actions.size());
  for (const DeferredActionEntry& entry : actions.deferred_actions) deferred_namespaces.push_back(entry.namespace_);
  // unique drops only neighbouring repeats, so the sort must come first. It also makes the
  // families' order, which the fingerprint hashes, independent of the table's order.
  std::sort(deferred_namespaces.begin(), deferred_namespaces.end());
  deferred_namespaces.erase(std::unique(deferred_namespaces.begin(), deferred_namespaces.end()),
                            deferred_namespaces.end());
  actions.deferred_action_namespaces.assign(deferred_namespaces.begin(), deferred_namespaces.end());
  return actions;
}

// Appends the text with its length in front, so that no two lists of texts give the
// same key.
void append_key_text(std::string& key, std::string_view text) {
  // "a" then "bc" becomes 1:a2:bc, while "ab" then "c" becomes 2:ab1:c.
  key += std::to_string(text.size());
  key += ':';
  key += text;
}

// Everything `plan_actions` reads, in one text: two inputs with the same text choose
// the same actions. None for metadata that cannot be written as JSON (text that is not
// UTF-8): such a plan is chosen afresh.
std::optional<std::string> plan_actions_key(const ToolRegistryPlanInput& input, const std::string& mode,
                                            const std::vector<std::string>& internal_tools) {
  std::string key;
  append_key_text(key, mode);
  key += std::to_string(internal_tools.size());
  for (const std::string& tool : internal_tools) append_key_text(key, tool);
  // The sign keeps an absent value apart from a present but empty one.
  key += input.task_intent ? '+' : '-';
  if (input.task_intent) append_key_text(key, *input.task_intent);
  key += input.max_direct_actions ? '+' : '-';
  if (input.max_direct_actions) append_key_text(key, std::to_string(*input.max_direct_actions));
  // The key names need not be written: the table's order is fixed and each key adds a sign, so a
  // value's place tells which key it belongs to. An absent key gives "-", a present null gives "+"
  // and its text.
  for (std::string_view name : kActionMetadataKeys) {
    const Json* value = plan_meta_member(input.metadata, name);
    key += value ? '+' : '-';
    if (!value) continue;
    try {
      append_key_text(key, dump_compact(*value));
    } catch (const Json::exception&) {
      return std::nullopt;
    }
  }
  return key;
}

// The actions of the last few distinct inputs. A round builds the same session's plan
// several times (its prompt lines, its function schemas, each tool call), and from one
// round to the next the inputs seldom change; choosing the actions is most of a build.
// The key holds all the choice depends on, so a hit is what a new choice would give.
class KeptPlanActions {
 public:
  // Returns a copy, so the caller may move from it after the lock is released without touching the
  // kept entry.
  std::optional<PlanActions> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    for (std::size_t index = 0; index < entries_.size(); ++index) {
      if (entries_[index].first != key) continue;
      // Moves the hit to the front and shifts the entries before it back by one: a, b, c, d with a
      // hit on c becomes c, a, b, d. The entry used longest ago thus stays last, where keep drops
      // it.
      std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(index),
                  entries_.begin() + static_cast<std::ptrdiff_t>(index) + 1);
      return entries_.front().second;
    }
    return std::nullopt;
  }

  void keep(std::string key, const PlanActions& actions) {
    std::lock_guard lock(mutex_);
    // Testing for equality is enough, since each call adds one entry under the lock. Two threads
    // that miss the same key may both add it; the two entries hold the same choice, and find
    // returns the first.
    if (entries_.size() == kKept) entries_.pop_back();
    entries_.emplace(entries_.begin(), std::move(key), actions);
  }

 private:
  // Kept small because find compares whole keys one after another.
  static constexpr std::size_t kKept = 8;
  std::mutex mutex_;
  std::vector<std::pair<std::string, PlanActions>> entries_;
};

KeptPlanActions& kept_plan_actions() {
  static auto* kept = new KeptPlanActions();  // never destroyed: a plan may be built while the process exits
  return *kept;
}

PlanActions chosen_plan_actions(const ToolRegistryPlanInput& input, const std::string& mode,
                                const std::vector<std::string>& internal_tools) {
  // Without a key there is nothing to look up or keep, so the choice is made directly.
  std::optional<std::string> key = plan_actions_key(input, mode, internal_tools);
  if (!key) return plan_actions(input, mode, internal_tools);
  KeptPlanActions& kept = kept_plan_actions();
  if (auto found = kept.find(*key)) return std::move(*found);
  // Runs outside the memo's lock, so a slow choice does not hold up other threads' lookups.
  PlanActions actions = plan_actions(input, mode, internal_tools);
  kept.keep(std::move(*key), actions);
  return actions;
}

}  // namespace

ToolRegistryPlan build_tool_registry_plan(const ToolRegistryPlanInput& input) {
  ToolRegistryPlan plan;
  // Comes first because the pack, the action choice and the fingerprint all go by the normalized
  // mode.
  plan.runtime_mode = normalize_plan_runtime_mode(input.runtime_mode);
  const Json* metadata = input.metadata;

  // Names given by the caller are used as they are; "allowedTools" is not applied to them again.
  plan.internal_tools = input.base_tool_names
                            ? *input.base_tool_names
                            : base_tool_names_for_metadata(plan.runtime_mode, metadata);

  PlanActions actions = chosen_plan_actions(input, plan.runtime_mode, plan.internal_tools);
  plan.visible_tools = std::move(actions.visible_tools);
  plan.direct_app_cli_actions = std::move(actions.direct_app_cli_actions);
  plan.deferred_actions = std::move(actions.deferred_actions);
  plan.deferred_action_namespaces = std::move(actions.deferred_action_namespaces);

  // A session may be closed to MCP tools as a whole (a hook's turns, unless the user
  // allowed them for that hook).
  const Json* mcp_tools = plan_meta_member(metadata, "mcpTools");
  // Only a literal false closes the session; an absent key, null or the text "false" leaves it
  // open.
  const bool mcp_closed = mcp_tools != nullptr && mcp_tools->is_boolean() && !mcp_tools->get<bool>();
  mcp::tool_exposure::McpToolExposure exposure =
      mcp::tool_exposure::build_mcp_tool_exposure(mcp_closed ? nullptr : input.mcp_inventory, metadata);
  plan.direct_mcp_tools = std::move(exposure.direct_tools);
  plan.deferred_mcp_tools = std::move(exposure.deferred_tools);
  plan.mcp_namespaces = std::move(exposure.namespaces);
  plan.mcp_exposure_mode = std::move(exposure.exposure_mode);

  const Json* discovery = plan_meta_member(metadata, "deferredDiscovery");
  const bool discovery_off = discovery != nullptr && discovery->is_boolean() && !discovery->get<bool>();
  // Deferred actions call for the search tool only when "Operate" is visible, as they are actions
  // of that tool. Deferred MCP tools call for it on their own.
  const bool wants_tool_search =
      (!plan.deferred_actions.empty() && has_visible_tool(plan.visible_tools, "Operate")) ||
      !plan.deferred_mcp_tools.empty();
  // The last test avoids listing the tool twice when the mode's pack already shows it. Switching
  // discovery off prevents only this addition.
  if (!discovery_off && wants_tool_search && !has_visible_tool(plan.visible_tools, "tool_search")) {
    plan.visible_tools.push_back(kToolSearchDescriptor);
  }

  // Recorded even for a session closed to MCP tools, so a change of inventory still gives its plan
  // a new fingerprint.
  if (input.mcp_inventory) plan.mcp_inventory_fingerprint = input.mcp_inventory->fingerprint;
  // Must follow the steps above, because it hashes the lists they fill. The write targets set
  // below are not read from the plan; they enter through the metadata digest.
  plan.fingerprint = plan_fingerprint(plan, input, input.active_skill_names);
  plan.allowed_write_targets = plan_meta_names(metadata, "allowedWriteTargets");
  return plan;
}

// The caller holds the store lock for the whole call, as the metadata and skills are read in
// place. With no session, or one without metadata, the plan rests on the mode, the store's skills
// and the inventory.
ToolRegistryPlan build_tool_registry_plan_for_session_with_mcp(
    const store::AppStore& store, std::string_view runtime_mode,
    std::optional<std::string_view> session_id, const mcp::McpToolInventorySnapshot* inventory) {
  const Json* metadata = session_metadata(store, session_id);

  // With the member overlay switched off, the member-skill keys stay away from the turn.
  std::optional<Json> detached;
  if (has_member_skill_ref(metadata) && metadata->is_object() &&
      !skills::member_feature_flag_enabled_for_store(store, "memberRuntimeOverlay", true)) {
    // The keys are removed from a copy: the store is read-only here, and the session's record must
    // keep them for when the overlay is on again.
    detached = *metadata;
    skills::detach_member_skill_metadata(*detached);
  }
  // From here on only this pointer is used, so that tools, skills and actions are decided from the
  // same metadata.
  const Json* effective = detached ? &*detached : metadata;

  const std::vector<std::string> base = base_tool_names_for_metadata(runtime_mode, effective);
  skills::runtime::SkillRuntimeState skill_state =
      skills::runtime::build_skill_runtime_state(store.skills, runtime_mode, effective, base);
  std::vector<std::string> active_skill_names;
  for (const auto& skill : skill_state.active_skills) active_skill_names.push_back(skill.name);

  const bool member_policy_off =
      has_member_skill_ref(effective) &&
      !skills::member_feature_flag_enabled_for_store(store, "memberToolPolicy", true);
  // With the member tool policy off, the skills' effect on the tool list is dropped and the base
  // names stand; the active skill names still enter the fingerprint. The reference binds to one of
  // two locals that both outlive the input.
  const std::vector<std::string>& internal_tools = member_policy_off ? base : skill_state.allowed_tools;

  ToolRegistryPlanInput input;
  input.runtime_mode = runtime_mode;
  input.active_skill_names = active_skill_names;
  input.session_id = session_id;
  input.metadata = effective;
  input.base_tool_names = &internal_tools;
  input.task_intent = plan_meta_string(effective, "taskIntent");
  input.mcp_inventory = inventory;
  return build_tool_registry_plan(input);
}

// Passes no inventory, so the plan carries no inventory fingerprint, and its own fingerprint may
// differ from that of a plan built with one for the same session.
ToolRegistryPlan build_tool_registry_plan_for_session(const store::AppStore& store,
                                                      std::string_view runtime_mode,
                                                      std::optional<std::string_view> session_id) {
  return build_tool_registry_plan_for_session_with_mcp(store, runtime_mode, session_id, nullptr);
}

// For callers that do not hold the store lock yet. Building a plan has no error result of its own,
// so an error returned here comes from reaching the store; the plan is returned by value and can
// be used after the lock is gone.
Result<ToolRegistryPlan> build_tool_registry_plan_under_store_lock(
    const AppState& state, std::string_view runtime_mode,
    std::optional<std::string_view> session_id, const mcp::McpToolInventorySnapshot* inventory) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return build_tool_registry_plan_for_session_with_mcp(store, runtime_mode, session_id, inventory);
  });
}

}  // namespace vantor::tools
