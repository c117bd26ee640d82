/*
 * Builds the system prompt for a model turn, paired with a summary of what went into it. A request
 * without a session and with a blank message may be answered from the warm cache; other requests
 * go to the builder. The builder reads session facts from the store, adds workspace, memory and
 * account text, and then takes the first layout that applies: wander, the manuscript template, the
 * general template, or a text held in the code. A template that cannot be loaded makes control
 * fall to the next layout, so a caller gets a bundle even when the store or the prompt library
 * fails. Within a layout, the order of the append calls is the order the model reads.
 */
#include "interactive_runtime_shared/context_bundle.h"

#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/prompt_section.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/host_runtime.h"
#include "helpers/prompt_library.h"
#include "interactive_runtime_shared/runtime_prompt_notes.h"
#include "interactive_runtime_shared/session_prompt_context.h"
#include "kestrix_profile/prompt_bundle.h"
#include "memory/prompt.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "tools/registry/prompt_tool_lines.h"
#include "tools/workspace_tool_paths.h"
#include "workspace/workspace.h"

namespace vantor::interactive_runtime_shared {

namespace {

using runtime_records::build_runtime_context_bundle_summary;

constexpr std::string_view kProductName = "Vantor";
constexpr std::string_view kHostRuntimeLabel = "Vantor desktop runtime.";
// The cache lookup treats a failed lock as a miss, so this text does not reach the caller of the
// bundle functions.
constexpr std::string_view kWarmCacheLockPoisoned = "runtime warm cache lock poisoned";

// Joins the base prompt of the "kestrix" and "image-generation" modes, and so reaches the model
// through the general template layout.
constexpr std::string_view kImageDefaultsText =
    "Image generation default parameters: unless the user explicitly asks for higher quality, exact "
    "pixel size, 2K/4K, HD, final production quality, or another resolution/quality tier, call "
    "image.generate with quality=\"low\" and resolution=\"1K\". Use higher values only when the user goal "
    "clearly requires them.";

// Follows the session's prompt prefix in the wander layout, or opens the prompt when that prefix
// is blank.
constexpr std::string_view kWanderIntroduction =
    "You are the app's wander ideation runtime. The host supplies a small random material set and may "
    "preload excerpts. Follow activated skills for the synthesis workflow and quality checks. Return "
    "only the JSON shape requested by the user task. Call only visible tools, and only when the "
    "preloaded material bundle is insufficient.";

// Appends two line feeds and the trimmed section, unless the section is blank.
void append_section(std::string& prompt, std::string_view section) {
  // `trimmed` is a view into the caller's text, so `section` must not point into `prompt` itself:
  // appending the line feeds can reallocate that buffer and leave the view dangling.
  std::string_view trimmed = trim_text(section);
  if (trimmed.empty()) return;
  prompt += "\n\n";
  prompt += trimmed;
}

// Appends two line feeds and the trimmed section whenever the section exists.
void append_present_section(std::string& prompt, const std::optional<std::string>& section) {
  // Tests presence, not content: a section that exists but holds only spaces still adds its two
  // line feeds, where append_section would add nothing.
  if (!section) return;
  prompt += "\n\n";
  prompt += trim_text(*section);
}

// The trimmed prefix, two line feeds and the filled template; the template alone for
// a blank prefix.
std::string prefixed_template(std::string_view prefix, std::string filled) {
  // Only the prefix is trimmed: prefix " A " with template "B\n" gives "A\n\nB\n".
  std::string_view trimmed = trim_text(prefix);
  if (trimmed.empty()) return filled;
  return std::string(trimmed) + "\n\n" + filled;
}

// The root is shown to the model as text and is not checked here. The general template takes this
// section as `subjects_section`; the wander and manuscript layouts leave it out of the prompt but
// still pass it to the summary.
std::string asset_library_section(std::string_view assets_root) {
  return "Assets root: " + std::string(assets_root) +
         "\n"
         "Asset library is available as an on-demand tool, not as a preloaded name list.\n"
         "When the user needs a person, product, scene, prop, brand, model, voice, or visual reference, "
         "search the asset library with `assets.search` or `Search(path=\"assets://\", query=\"...\")` "
         "before inventing details.\n"
         "Use `assets.get` or `Read(path=\"assets://<asset-id>\")` for one selected asset; reference "
         "images are returned as `absoluteImagePaths` and preview URLs.";
}

// Joins the mode's own base file with the shared rules that mode needs. A mode without a branch
// here gets an empty string, which append_section later drops, so it adds no stray blank lines.
std::string agent_base_prompt(std::string_view runtime_mode) {
  std::string base;
  auto add = [&base](std::string_view text) {
    // Replaces a blank start instead of appending to it. If the "kestrix" base file is missing,
    // the image defaults become the first text, without leading line feeds.
    if (is_blank(base)) {
      base = std::string(text);
    } else {
      base += "\n\n";
      base += text;
    }
  };
  // A missing file becomes an empty string rather than an error. The returned string is a
  // temporary, which is fine because `add` copies the text before the full expression ends.
  auto base_file = [](const char* name) { return helpers::load_vantor_prompt(name).value_or(""); };
  if (runtime_mode == "kestrix") {
    add(base_file("runtime/agents/kestrix/base.txt"));
    add(kImageDefaultsText);
    add(video_generation_rules());
  } else if (runtime_mode == "image-generation") {
    add(base_file("runtime/agents/image_generation/base.txt"));
    add(kImageDefaultsText);
  } else if (runtime_mode == "video-editor") {
    add(base_file("runtime/agents/video_editor/base.txt"));
  } else if (runtime_mode == "audio-editor") {
    add(base_file("runtime/agents/audio_editor/base.txt"));
  }
  return base;
}

// The onboarding step a first-setup block shows: "stepIndex" when it is a signed
// 64-bit integer, else 0.
std::int64_t onboarding_step_index(const Json& onboarding) {
  if (!onboarding.is_object()) return 0;
  auto found = onboarding.find("stepIndex");
  if (found == onboarding.end()) return 0;
  // The JSON library counts unsigned numbers as integers too, so they are excluded here and get
  // their own range check below.
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    // The largest value that passes is 9223372036854775807; one more falls through to 0, as do a
    // float such as 2.0 and a string such as "2".
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
  }
  return 0;
}

// Decides whether the profile section carries the first-setup block. A found "completedAt" or one
// of the two named flow modes rules it out. A missing or non-string "flowMode" does not, so the
// answer then depends on whether there is bootstrap text to show.
bool onboarding_wants_first_setup(const kestrix_profile::KestrixProfilePromptBundle& profile) {
  if (payload_string(profile.onboarding_state, "completedAt")) return false;
  std::string flow_mode;
  if (profile.onboarding_state.is_object()) {
    auto found = profile.onboarding_state.find("flowMode");
    if (found != profile.onboarding_state.end() && found->is_string()) flow_mode = found->get<std::string>();
  }
  if (flow_mode == "screen-flow" || flow_mode == "style-definition-chat") return false;
  return !is_blank(profile.bootstrap_md);
}

// The result begins with its own two line feeds, so the caller adds it directly and not through
// append_section, which would trim it. Each document has its own length limit, so one long file
// cannot crowd out the others.
std::string kestrix_profile_section(const kestrix_profile::KestrixProfilePromptBundle& profile,
                                    bool active_member_speaker) {
  const std::string product(kProductName);
  std::string text;
  // The limit applies to the body alone, so the closing tag survives however long the document is.
  // An empty document still yields its pair of tags.
  auto tagged = [&text](std::string_view open, std::string_view body, std::size_t limit, std::string_view close) {
    text += open;
    text += '\n';
    text += truncate_chars(body, limit);
    text += '\n';
    text += close;
    text += '\n';
  };
  text += "\n\n## " + product + " 个性化档案（空间隔离）\n";
  text += "- ProfileRoot: " + profile.root_dir.string() + "\n";
  text += "- 档案文件: Agent.md / Soul.md / identity.md / user.md / CreatorProfile.md\n";
  tagged("<kestrix_agent_md>", profile.agent_md, 6000, "</kestrix_agent_md>");
  // The tag stays, marked as skipped, so the model is told why the persona is absent while a
  // member speaks.
  if (active_member_speaker) {
    text +=
        "<kestrix_soul_md skipped=\"active-member-speaker\">\n"
        "Soul.md belongs to the app AI's own speaking persona. It is intentionally not injected for this "
        "turn because a member is the active speaker.\n"
        "</kestrix_soul_md>\n";
  } else {
    tagged("<kestrix_soul_md>", profile.soul_md, 6000, "</kestrix_soul_md>");
  }
  tagged("<kestrix_identity_md>", profile.identity_md, 4000, "</kestrix_identity_md>");
  tagged("<kestrix_user_md>", profile.user_md, 8000, "</kestrix_user_md>");
  tagged("<kestrix_creator_profile_md>", profile.creator_profile_md, 10000, "</kestrix_creator_profile_md>");
  text += "文档职责与更新规则：\n";
  text +=
      "- 工作区相对路径：kestrix/profile/Agent.md | kestrix/profile/Soul.md | kestrix/profile/identity.md | "
      "kestrix/profile/user.md | kestrix/profile/CreatorProfile.md | memory/MEMORY.md\n";
  text +=
      "- 查询长期档案优先使用 `Operate(resource=\"profile\", operation=\"get|list\")`，不要先用 "
      "bash/find/PowerShell 按文件名盲扫。\n";
  text +=
      "- 查询长期记忆优先使用 `Operate(resource=\"memory\", operation=\"list|search|get\")`；写入/修订长期记忆使用 "
      "`Operate(resource=\"memory\", operation=\"create|update\")`；`memory/MEMORY.md` 只是自动生成摘要，不是主存储。\n";
  text += "- Agent.md：" + product + " 的工作契约、执行规则、标准流程。只有当用户明确要求修改工作方式、流程、约束、职责边界时才更新。\n";
  text += "- Soul.md：" + product + " 的协作语气、反馈风格、人格倾向。用户明确调整沟通风格、表达方式时更新。\n";
  text += "- user.md：用户稳定画像与长期事实（目标、受众、赛道、节奏、指标）。用户明确给出新的长期事实时更新。\n";
  text +=
      "- CreatorProfile.md：长期自媒体定位与策略主档案（定位、目标群体、内容风格、商业目标、运营边界）。"
      "用户明确给出这类长期变化时更新。\n";
  text += "- 一次性任务、临时实验、单篇稿件偏好，不应改写这些长期文档。\n";
  if (onboarding_wants_first_setup(profile)) {
    text += "## " + product + " 首次设定引导状态\n";
    // Can be a fixed text because onboarding_wants_first_setup has already returned false for a
    // profile with a completion mark.
    text += "- completed: false\n";
    text += "- stepIndex: " + std::to_string(onboarding_step_index(profile.onboarding_state)) + "\n";
    tagged("<kestrix_bootstrap>", profile.bootstrap_md, 3000, "</kestrix_bootstrap>");
  }
  return text;
}

// Collects the parts first and joins them at the end, so parts that are left out cost no blank
// lines. Memory and account sections have no place in this layout.
std::string wander_prompt(const SessionPromptFacts& facts) {
  std::vector<std::string> parts;
  auto add_if_not_blank = [&parts](std::string_view text) {
    std::string_view trimmed = trim_text(text);
    if (!trimmed.empty()) parts.emplace_back(trimmed);
  };
  add_if_not_blank(facts.prompt_prefix);
  parts.emplace_back(kWanderIntroduction);
  // This part and the host context after it are added even when their facts are empty; the tool
  // and skill headings below appear only with content under them.
  parts.push_back("Runtime context: " + facts.runtime_line);
  parts.push_back("Host runtime context:\n" + std::string(trim_text(facts.host_runtime_context_section)));
  add_if_not_blank(facts.subagent_role_overlay_section);
  parts.emplace_back(video_media_tools_note());
  if (!is_blank(facts.tool_lines)) parts.push_back("Available tools:\n" + facts.tool_lines);
  if (!is_blank(facts.skills_section)) {
    parts.push_back("Skill guidance:\n" + std::string(trim_text(facts.skills_section)));
  }
  add_if_not_blank(facts.explicit_knowledge_section);
  add_if_not_blank(facts.explicit_asset_section);
  add_if_not_blank(facts.active_speaker_section);
  add_if_not_blank(facts.active_media_task_section);
  // The suffix closes this prompt, whereas the two template layouts put the explicit knowledge,
  // asset, speaker and media task sections after it.
  add_if_not_blank(facts.prompt_suffix);

  std::string prompt;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Separators go between parts, so the prompt neither starts nor ends with one.
    if (i > 0) prompt += "\n\n";
    prompt += parts[i];
  }
  return prompt;
}

}  // namespace

// Tries the cache, then builds. A session or a non-blank message is enough to bypass the cache,
// since entries are keyed by runtime mode alone and could not tell two sessions apart. A freshly
// built bundle is not stored here.
RuntimeContextBundle interactive_runtime_context_bundle(AppState& state, std::string_view runtime_mode,
                                                        std::optional<std::string_view> session_id,
                                                        std::string_view user_message) {
  // The cached prompt recalled memories for no message in particular.
  if (!session_id && is_blank(user_message)) {
    // The result has two layers: the outer one fails with the lock, the inner one is empty on a
    // miss. The bundle is copied out inside the callback, so no reference into the cache outlives
    // it.
    auto warm = state.runtime_warm_state.with(
        [&](const runtime_records::RuntimeWarmState& cache) -> std::optional<RuntimeContextBundle> {
          auto found = cache.entries.find(std::string(runtime_mode));
          // An entry whose prompt is blank counts as a miss, so a blank cached prompt is not
          // handed out.
          if (found == cache.entries.end() || is_blank(found->second.context_prompt)) return std::nullopt;
          return RuntimeContextBundle{found->second.context_prompt, found->second.context_summary};
        },
        std::string(kWarmCacheLockPoisoned));
    // A damaged cache lock counts as a miss.
    if (warm && *warm) return std::move(**warm);
  }
  return build_interactive_runtime_context_bundle(state, runtime_mode, session_id, user_message);
}

// Builds without looking at the warm cache, so a caller that needs current facts can use it
// directly. Failed lookups leave their section out or fall back to a default instead of failing
// the whole build.
RuntimeContextBundle build_interactive_runtime_context_bundle(AppState& state, std::string_view runtime_mode,
                                                              std::optional<std::string_view> session_id,
                                                              std::string_view user_message) {
  auto gathered = persistence::with_store(
      state, [&](const store::AppStore& store) { return gather_session_prompt_facts(store, session_id, runtime_mode); });
  SessionPromptFacts facts;
  if (gathered) {
    facts = std::move(*gathered);
  } else {
    // Without the store, the tool lines, runtime line and host section can still be derived from
    // the mode and the host. The remaining facts stay as constructed, so their sections drop out.
    const helpers::HostRuntimeFacts host = helpers::default_host_runtime_facts();
    facts.tool_lines = tools::registry::prompt_tool_lines_for_runtime_mode(runtime_mode);
    facts.runtime_line = base_runtime_context_line(runtime_mode, host);
    facts.host_runtime_context_section = helpers::render_host_runtime_context_section(host);
  }

  std::string workspace_text;
  if (auto root = workspace::workspace_root(state)) workspace_text = root->string();
  std::string working_directory = workspace_text;
  if (session_id) {
    // The session's own folder replaces the workspace root only when the read succeeds and yields
    // a folder; the outer test covers the read, the inner one the folder.
    auto folder = persistence::with_store(
        state, [&](const store::AppStore& store) { return tools::session_working_directory(store, *session_id); });
    if (folder && *folder) working_directory = **folder;
  }
  // With root "/w" this gives "/w/assets"; without a root it is the relative "assets".
  const std::string assets_root = is_blank(workspace_text) ? std::string("assets") : workspace_text + "/assets";
  const std::string asset_section = asset_library_section(assets_root);

  std::optional<std::string> memory_text;
  std::optional<std::string> account_section;
  // Wander turns skip both lookups, so its summary receives no memory text. For other modes the
  // user's message is passed along, which is why a prompt built for one message does not suit
  // another.
  if (runtime_mode != "wander") {
    if (auto memory = memory::prompt::build_memory_prompt_section(state, runtime_mode, session_id, 8, user_message)) {
      memory_text = std::move(memory->content);
    }
    account_section = accounts::build_account_prompt_section(state);
  }
  const std::string base_prompt = agent_base_prompt(runtime_mode);

  // Captures by reference, so `facts`, `memory_text` and `asset_section` must not be moved from
  // before it is called. Call it on the finished prompt, after the last append.
  auto summary_of = [&](const std::string& prompt) {
    return build_runtime_context_bundle_summary(
        runtime_mode, facts.tool_lines, facts.active_skill_count, facts.runtime_line,
        facts.host_runtime_context_section, facts.active_speaker_section, memory_text, asset_section,
        facts.prompt_prefix, facts.prompt_suffix, prompt);
  };

  if (runtime_mode == "wander") {
    std::string prompt = wander_prompt(facts);
    // Must stay a separate step before the return: braced initialisers run left to right, so
    // calling it inside the braces would summarise a prompt already moved from.
    auto summary = summary_of(prompt);
    return {std::move(prompt), std::move(summary)};
  }

  if (runtime_mode == "manuscript-editor") {
    // If this template cannot be loaded, the mode continues to the general template below, where
    // its base prompt is empty and adds nothing.
    if (auto tmpl = helpers::load_vantor_prompt("runtime/pi/manuscript_editor.txt")) {
      const std::vector<std::pair<std::string, std::string>> values = {
          {"available_tools", facts.tool_lines},
          {"project_context", facts.runtime_line},
          {"host_runtime_context", facts.host_runtime_context_section},
          {"skills_section", facts.skills_section},
          {"current_date", now_iso()},
      };
      std::string prompt = prefixed_template(facts.prompt_prefix, helpers::render_vantor_prompt(*tmpl, values));
      append_section(prompt, facts.subagent_role_overlay_section);
      append_section(prompt, facts.prompt_suffix);
      append_section(prompt, facts.explicit_knowledge_section);
      append_section(prompt, facts.explicit_asset_section);
      append_present_section(prompt, account_section);
      append_section(prompt, facts.active_speaker_section);
      append_section(prompt, facts.active_media_task_section);
      auto summary = summary_of(prompt);
      return {std::move(prompt), std::move(summary)};
    }
  }

  if (auto tmpl = helpers::load_vantor_prompt("runtime/pi/system_base.txt")) {
    // The folders are plain text joined to the root: "/w" gives "/w/knowledge/redbook". Note that
    // `subjects_path` points at the assets folder, in line with the asset section above.
    const std::string& ws = workspace_text;
    const std::vector<std::pair<std::string, std::string>> values = {
        {"available_tools", facts.tool_lines},
        {"workspace_root", ws},
        {"current_space_root", ws},
        {"skills_path", ws + "/skills"},
        {"knowledge_path", ws + "/knowledge"},
        {"knowledge_redbook_path", ws + "/knowledge/redbook"},
        {"knowledge_youtube_path", ws + "/knowledge/youtube"},
        {"advisors_path", ws + "/advisors"},
        {"manuscripts_path", ws + "/manuscripts"},
        {"media_path", ws + "/media"},
        {"subjects_path", ws + "/assets"},
        {"kestrix_path", ws + "/kestrix"},
        {"kestrix_profile_path", ws + "/kestrix/profile"},
        {"memory_path", ws + "/memory"},
        {"project_context", facts.runtime_line},
        {"host_runtime_context", facts.host_runtime_context_section},
        {"skills_section", facts.skills_section},
        {"memory_section", memory_text.value_or("")},
        {"subjects_section", asset_section},
        {"current_date", now_iso()},
        {"current_working_directory", working_directory},
        {"pi_documentation", std::string(kHostRuntimeLabel)},
    };
    // Rendering comes before the appends, so text in a section added later that happens to look
    // like a placeholder is left as it is.
    std::string prompt = prefixed_template(facts.prompt_prefix, helpers::render_vantor_prompt(*tmpl, values));
    append_section(prompt, base_prompt);
    prompt += "\n\n";
    prompt += video_media_tools_note();
    append_section(prompt, facts.subagent_role_overlay_section);
    append_present_section(prompt, memory_text);
    append_present_section(prompt, account_section);
    if (runtime_mode == "kestrix") {
      // A profile that cannot be loaded just leaves its section out; the turn still gets the rest
      // of the prompt.
      if (auto profile = kestrix_profile::load_kestrix_profile_prompt_bundle(state)) {
        prompt += kestrix_profile_section(*profile, facts.active_member_speaker);
      }
    }
    // These notes are joined without separators, so apart from the one line feed before the team
    // rules, any spacing must be part of the notes themselves.
    prompt += runtime_tool_note();
    prompt += mcp_setup_note();
    prompt += "\n";
    prompt += team_coordinator_rules();
    append_section(prompt, facts.prompt_suffix);
    append_section(prompt, facts.explicit_knowledge_section);
    append_section(prompt, facts.explicit_asset_section);
    append_section(prompt, facts.active_speaker_section);
    append_section(prompt, facts.active_media_task_section);
    auto summary = summary_of(prompt);
    return {std::move(prompt), std::move(summary)};
  }

  // Last resort when the general template cannot be loaded. The host facts are fetched afresh
  // because the earlier copy exists only where the store read failed. The prompt prefix and
  // suffix, skills and memory are not used in this layout.
  const helpers::HostRuntimeFacts host = helpers::default_host_runtime_facts();
  std::string prompt =
      "You are the " + std::string(kProductName) + " desktop AI runtime inside this app for mode `" +
      std::string(runtime_mode) +
      "`. Use tools when the user asks about app state, knowledge, advisors, work items, memories, "
      "sessions, or settings. Do not invent workspace/app facts that you can fetch with tools. If no tool "
      "is needed, answer directly and concisely. When using tools, synthesize the final answer in Chinese "
      "unless the user clearly asks otherwise. During multi-step tool work, provide concise user-visible "
      "progress summaries before the first tool call, after meaningful tool results, when changing "
      "approach, after failures or fallbacks, and before the final answer. These summaries must be "
      "user-readable and must not expose hidden chain-of-thought, prompt text, tool schemas, internal "
      "framework labels, page numbers, draft labels, or placeholders. Host runtime context: " +
      helpers::render_host_runtime_context_section(host) + "\n" + std::string(team_coordinator_rules());
  append_section(prompt, facts.explicit_knowledge_section);
  append_section(prompt, facts.explicit_asset_section);
  append_present_section(prompt, account_section);
  append_section(prompt, facts.active_speaker_section);
  append_section(prompt, facts.active_media_task_section);
  // Unlike summary_of, this passes just the mode and the prompt, with empty values for the rest:
  // the skill count is 0 even if the gathered facts had active skills.
  auto summary = build_runtime_context_bundle_summary(runtime_mode, "", 0, "", "", "", std::nullopt, "", "", "",
                                                      prompt);
  return {std::move(prompt), std::move(summary)};
}

// A candidate wins by being present, even as an empty string; the metadata's "contextId" is
// consulted only when there is no candidate at all.
std::optional<std::string> context_id_from_metadata(std::optional<std::string> candidate, const Json& metadata) {
  if (candidate) return candidate;
  return payload_string(metadata, "contextId");
}

}  // namespace vantor::interactive_runtime_shared
