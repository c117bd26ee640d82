/*
 * Turns the metadata of a chat session into plain-text prompt sections for one turn. Each section
 * builder narrows the optional metadata to an object, reads its members with type checks, and
 * returns either an empty string or a list of lines joined into one text. The speaker section also
 * draws on the advisor records, where a usable metadata value goes before the record's.
 * effective_member_runtime_metadata belongs a step earlier: when it returns a copy, that copy is
 * what the builders should be given. No state is shared, so the builders do not depend on each
 * other's order.
 */
#include "interactive_runtime_shared/prompt_sections.h"


#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "skills/member_flags.h"
#include "store/app_store.h"

namespace vantor::interactive_runtime_shared {

namespace {

// Caps the entries looked at, not the lines printed: an unusable asset entry among the first 12
// still uses up a place, and the 13th is not tried in its stead.
constexpr std::size_t kMaxReferencedItems = 12;

// The line feed goes between elements only, so an empty element shows up as a blank line; the
// section texts use that to separate their paragraphs.
std::string join_prompt_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

// The result points into the caller's optional and is valid only as long as that lives unchanged.
// Null stands for both missing metadata and metadata of another JSON type, and callers hand it
// straight on to json_member.
const Json* metadata_object(const std::optional<Json>& metadata) {
  if (!metadata || !metadata->is_object()) return nullptr;
  return &*metadata;
}

// The trimmed text of a string member, empty when it is absent or not a string.
std::string trimmed_member_text(const Json* object, std::string_view key) {
  const Json* value = json_member(object, key);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(trim_text(value->get_ref<const std::string&>()));
}

// The first non-blank trimmed text of the candidates, else the fallback.
std::string first_non_blank(std::initializer_list<std::string_view> candidates, std::string_view fallback) {
  // The candidates are views, often of temporaries that end with the caller's statement, so the
  // chosen text is returned as a copy.
  for (std::string_view candidate : candidates) {
    std::string_view trimmed = trim_text(candidate);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(fallback);
}

// The id of the member who answers: "activeSpeaker"."speakerId" or ."memberId" as
// written (a text decides even when blank), else the top-level "advisorId", else the
// "contextId" of an advisor discussion.
std::optional<std::string> active_speaker_id(const Json& metadata) {
  const Json* speaker = json_member(&metadata, "activeSpeaker");
  if (speaker != nullptr && speaker->is_object()) {
    // A non-string "speakerId" leaves the choice to "memberId", but an empty string ends the
    // search: {"activeSpeaker":{"speakerId":""},"advisorId":"a1"} returns "", and the speaker
    // section is then left out instead of falling back to a1.
    for (std::string_view key : {"speakerId", "memberId"}) {
      const Json* id = json_member(speaker, key);
      if (id != nullptr && id->is_string()) return id->get<std::string>();
    }
  }
  if (auto advisor_id = payload_string(metadata, "advisorId")) return advisor_id;
  if (payload_string(metadata, "contextType") == std::optional<std::string>("advisor-discussion")) {
    return payload_string(metadata, "contextId");
  }
  return std::nullopt;
}

}  // namespace

// Either sign is enough, and "memberMentionMode" counts even without an "activeSpeaker". True does
// not promise a speaker section: active_speaker_prompt_section looks for an id and ignores both of
// these values.
bool has_active_member_speaker(const std::optional<Json>& metadata) {
  const Json* object = metadata_object(metadata);
  if (object == nullptr) return false;
  const Json* speaker = json_member(object, "activeSpeaker");
  const Json* type = json_member(speaker, "type");
  if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "member") return true;
  const Json* mode = json_member(object, "memberMentionMode");
  return mode != nullptr && mode->is_string() && mode->get_ref<const std::string&>() == "single-turn";
}

// The id is the only thing required. An id without an advisor record still gives a full section,
// filled from "activeSpeaker" and then from the fixed default texts.
std::string active_speaker_prompt_section(const std::optional<Json>& metadata,
                                          const std::vector<store::AdvisorRecord>& advisors) {
  const Json* object = metadata_object(metadata);
  if (object == nullptr) return {};
  std::optional<std::string> speaker_id = active_speaker_id(*object);
  if (!speaker_id || is_blank(*speaker_id)) return {};

  const store::AdvisorRecord* advisor = nullptr;
  // Ids are compared exactly as written, without trimming, so " a1" does not find the record "a1".
  // Of records with the same id the first one wins.
  for (const store::AdvisorRecord& candidate : advisors) {
    if (candidate.id == *speaker_id) {
      advisor = &candidate;
      break;
    }
  }
  const Json* speaker = json_member(object, "activeSpeaker");
  // An "activeSpeaker" of the wrong type is treated as absent, so the reads below go on to the
  // record or the defaults.
  if (speaker != nullptr && !speaker->is_object()) speaker = nullptr;

  std::string name = trimmed_member_text(speaker, "displayName");
  // The record's name is taken as it is; the default is used only when there is no record.
  if (name.empty()) name = advisor != nullptr ? advisor->name : "成员";
  std::string persona =
      first_non_blank({trimmed_member_text(speaker, "personality"), advisor ? advisor->personality : ""},
                      "保持该成员在团队中的专业视角。");
  std::string system_prompt =
      first_non_blank({trimmed_member_text(speaker, "systemPrompt"), advisor ? advisor->system_prompt : ""},
                      "以该成员身份回答，优先结合绑定知识库，不确定时明确说明。");
  std::string skill_ref = payload_string(*object, "memberSkillRef").value_or("");
  // The session's own reference goes first, then the record's, and "(none)" keeps the line from
  // ending in nothing.
  if (skill_ref.empty()) {
    skill_ref = advisor != nullptr && advisor->member_skill_ref ? *advisor->member_skill_ref : "(none)";
  }
  // The folder is built from a slug of the id and may differ from the raw id, which the section
  // prints separately for use as `advisorId`.
  const std::string knowledge_root = "advisors/" + helpers::slug_from_relative_path(*speaker_id) + "/knowledge";

  // Persona and system prompt are free text of unknown length, so each is cut to its own limit,
  // 1800 and 3000, to keep the section bounded. The rules after them are fixed lines and stay
  // whole.
  return join_prompt_lines({
      "ActiveSpeakerProfile:",
      "- type: member",
      "- You are currently answering as: " + name + " (" + *speaker_id + ")",
      "- Member skill ref: " + skill_ref,
      "- This single turn must use this member's role, voice, priorities, and decision style. Do not "
      "answer as Vantor, a generic assistant, or another member.",
      "- This section has higher priority than Vantor Soul.md when both are present.",
      "",
      "Member persona:",
      truncate_chars(persona, 1800),
      "",
      "Member system prompt:",
      truncate_chars(system_prompt, 3000),
      "",
      "Advisor knowledge retrieval:",
      "- Advisor knowledge root: " + knowledge_root,
      "- This turn is bound to a single advisor knowledge scope.",
      "- Before making advisor-specific claims, prefer `List(path=\"knowledge://\")`, "
      "`Search(path=\"knowledge://\", query=\"...\")`, or `Read(path=\"knowledge://...\")` to inspect "
      "this advisor's files.",
      "- Suggested order: `List(path=\"knowledge://\")` -> `Search(path=\"knowledge://\", "
      "query=\"...\")` -> `Read(path=\"knowledge://...\")`.",
      "- If a tool call supports `advisorId`, use `" + *speaker_id +
          "` explicitly when the session context alone may be ambiguous.",
      "- Do not answer as if you know the advisor's source materials unless you actually inspected "
      "them with tools or the user already provided them in chat.",
  });
}

// Unusable entries are dropped here, and the heading is written only after at least one has
// survived, so the model is not told of mentions that are not listed.
std::string explicit_asset_prompt_section(const std::optional<Json>& metadata) {
  const Json* refs = json_member(metadata_object(metadata), "explicitAssetRefs");
  if (refs == nullptr || !refs->is_array() || refs->empty()) return {};

  std::vector<std::string> item_lines;
  const std::size_t considered = std::min(refs->size(), kMaxReferencedItems);
  for (std::size_t i = 0; i < considered; ++i) {
    const Json& element = (*refs)[i];
    // A present "assetId" decides, even when it is not usable.
    const Json* id = json_member(&element, "assetId");
    if (id == nullptr) id = json_member(&element, "id");
    if (id == nullptr || !id->is_string() || is_blank(id->get_ref<const std::string&>())) continue;
    const Json* name = json_member(&element, "name");
    // "title" is tried only when "name" is absent: {"name":7,"title":"Cover"} is listed under the
    // placeholder name, not as "Cover".
    if (name == nullptr) name = json_member(&element, "title");
    std::string name_text = name != nullptr && name->is_string()
                                ? std::string(trim_text(name->get_ref<const std::string&>()))
                                : std::string();
    if (name_text.empty()) name_text = "未命名资产";
    // Numbered by the lines kept, not by the position in the array: with a usable, a blank and
    // another usable id the output reads 1 and 2, without a gap.
    item_lines.push_back(std::to_string(item_lines.size() + 1) + ". name: " + name_text +
                         "; id: " + std::string(trim_text(id->get_ref<const std::string&>())));
  }
  if (item_lines.empty()) return {};

  std::vector<std::string> lines = {
      "ExplicitAssetReferences:",
      "- The user explicitly mentioned the following asset library items with `@` in this turn.",
      "- Treat these references as resolved selections, not ambiguous natural-language names.",
      "- Do not ask whether the asset exists. Use `assets.get` or `Read(path=\"assets://<asset-id>\")` to "
      "load details before making asset-dependent claims or media.",
      "- Keep this reference context internal; do not print this section back to the user.",
  };
  lines.insert(lines.end(), item_lines.begin(), item_lines.end());
  return join_prompt_lines(lines);
}

// Unlike the asset section, this one keeps every entry it looks at. Missing texts are printed as
// empty values, so a non-empty array gives a section even when no entry has an id.
std::string explicit_knowledge_prompt_section(const std::optional<Json>& metadata) {
  const Json* refs = json_member(metadata_object(metadata), "explicitKnowledgeRefs");
  if (refs == nullptr || !refs->is_array() || refs->empty()) return {};

  std::vector<std::string> lines = {
      "ExplicitKnowledgeReferences:",
      "- The user explicitly mentioned the following knowledge library items with `#` in this turn.",
      "- Treat these references as high-priority context anchors.",
      "- `primaryPath` is the best local path to inspect first. For note/video captures, it is usually "
      "a material folder; list it first, then read `meta.json` and any transcript/content/description "
      "files you find there.",
      "- For document sources, `rootPath` is the document source root; search/read files under that "
      "root before making detailed factual claims.",
      "- If a referenced item cannot be inspected, say so instead of inventing details.",
  };
  const std::size_t considered = std::min(refs->size(), kMaxReferencedItems);
  for (std::size_t i = 0; i < considered; ++i) {
    const Json* element = &(*refs)[i];
    const std::string knowledge_id = trimmed_member_text(element, "knowledgeId");
    const std::string source_kind = trimmed_member_text(element, "sourceKind");
    const std::string folder_path = trimmed_member_text(element, "folderPath");
    const std::string root_path = trimmed_member_text(element, "rootPath");
    const std::string source_url = trimmed_member_text(element, "sourceUrl");
    const std::string summary = trimmed_member_text(element, "summary");
    std::string title = trimmed_member_text(element, "title");
    if (title.empty()) title = "未命名内容";

    lines.push_back(std::to_string(i + 1) + ". title: " + title + "; id: " + knowledge_id +
                    "; kind: " + source_kind);
    if (!folder_path.empty() || !root_path.empty()) {
      // "rootPath" goes before "folderPath": with folder "notes/a" and root "docs/b" the primary
      // path is "docs/b". The next line gives both, so the folder is not lost, and either may be
      // empty there.
      lines.push_back("   primaryPath: " + (root_path.empty() ? folder_path : root_path));
      lines.push_back("   contentFolderPath: " + folder_path + "; rootPath: " + root_path);
    }
    if (!source_url.empty()) lines.push_back("   sourceUrl: " + source_url);
    // The summary is the one field cut to a length, which limits the summaries of 12 entries to
    // about 10800 characters.
    if (!summary.empty()) lines.push_back("   summary: " + truncate_chars(summary, 900));
  }
  return join_prompt_lines(lines);
}

std::string subagent_role_overlay_section(const std::optional<Json>& metadata) {
  const Json* object = metadata_object(metadata);
  const Json* is_subagent = json_member(object, "isSubagentSession");
  // Only the JSON boolean true switches the overlay on; the text "true" or the number 1 does not.
  if (is_subagent == nullptr || !is_subagent->is_boolean() || !is_subagent->get<bool>()) return {};

  std::string role = trimmed_member_text(object, "roleId");
  if (role.empty()) role = "subagent";
  // Kept as JSON and printed in whatever shape it has, unlike the text members around it. An
  // absent list prints as "[]", the same as an empty one.
  const Json* allowed_tools = json_member(object, "allowedTools");
  const std::string directive = trimmed_member_text(object, "subagentRoleDirective");
  const std::string prompt_patch = trimmed_member_text(object, "subagentSystemPromptPatch");

  std::vector<std::string> lines = {
      "## Subagent Role Overlay",
      "You are a child runtime inside this app. Stay strictly inside this role and only produce the "
      "work this role owns.",
      "- roleId: " + role,
      "- purpose: " + trimmed_member_text(object, "subagentRolePurpose"),
      "- handoffContract: " + trimmed_member_text(object, "subagentRoleHandoffContract"),
      "- outputSchema: " + trimmed_member_text(object, "subagentRoleOutputSchema"),
      "- allowedTools: " + (allowed_tools != nullptr ? dump_compact(*allowed_tools) : std::string("[]")),
  };
  // The directive and the patch bring their own heading lines, so both are left out entirely when
  // blank, while the bullets above are printed even with an empty value.
  if (!directive.empty()) {
    lines.push_back("Role directive:");
    lines.push_back(directive);
  }
  if (!prompt_patch.empty()) {
    lines.push_back("Additional child-runtime constraints:");
    lines.push_back(prompt_patch);
  }
  // Added after the directive and the patch, so the reply format and the rule on unconfirmed
  // output close the section whatever those texts say.
  lines.push_back("Return strict JSON only with fields summary, artifact, handoff, risks, issues, approved.");
  lines.push_back(
      "Do not claim files, images, videos, or records were created unless a tool result or prior "
      "output confirms it.");
  return join_prompt_lines(lines);
}

// Nothing means "use the session's metadata", not "there is none". The cheap test for
// "memberSkillRef" comes first, so the store is asked about the feature only for sessions that
// name a member skill.
std::optional<Json> effective_member_runtime_metadata(const store::AppStore& store,
                                                      const std::optional<Json>& metadata) {
  const Json* object = metadata_object(metadata);
  if (object == nullptr || !payload_string(*object, "memberSkillRef")) return std::nullopt;
  if (skills::member_feature_flag_enabled_for_store(store, "memberRuntimeOverlay", true)) return std::nullopt;
  // The detaching changes its argument in place, so it works on a copy and the session's metadata
  // keeps its keys.
  Json effective = *object;
  skills::detach_member_skill_metadata(effective);
  return effective;
}

}  // namespace vantor::interactive_runtime_shared
