#include "kestrix_profile/quick_onboarding.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "provider_runtime/chat_model_tasks.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "kestrix_profile/onboarding_state.h"
#include "kestrix_profile/profile_files.h"
#include "kestrix_profile/profile_lock.h"
#include "kestrix_profile/style_axes.h"
#include "kestrix_profile/writing_style_skill.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::kestrix_profile {

namespace {

constexpr std::int64_t kFinishedStepIndex = 10;  // one beyond the last form step
constexpr std::int64_t kLastFormStep = 9;

std::string join_onboarding_lines(std::initializer_list<std::string> lines) {
  std::string text;
  bool first = true;
  for (const auto& line : lines) {
    if (!first) text += '\n';
    text += line;
    first = false;
  }
  return text;
}

std::int64_t capped_answer_score(const Json& answers, std::string_view key) {
  return std::min<std::int64_t>(read_style_score(answers, key), 100);
}

// The trimmed text of a choice; empty when missing or not a text.
std::string answer_choice(const Json& answers, std::string_view key) {
  if (!answers.is_object()) return {};
  auto member = answers.find(std::string(key));
  if (member == answers.end() || !member->is_string()) return {};
  return std::string(trim_text(member->get_ref<const std::string&>()));
}

// The answers as handed on: a copy of a non-empty object, else an empty form.
Json answers_copy(const Json& answers) {
  if (answers.is_object() && !answers.empty()) return answers;
  return Json::object();
}

std::string axis_label(StyleAxis axis, std::int64_t score) { return std::string(style_axis_label(axis, score)); }

struct ArtifactTurn {
  std::string_view kind;
  std::string_view file_name;     // empty for the skill
  std::string_view failure_name;  // as the standard error line names it
};

constexpr ArtifactTurn kArtifactTurns[] = {
    {"soul", "Soul.md", "soul"},
    {"user", "user.md", "user"},
    {"creator_profile", "CreatorProfile.md", "creator profile"},
    {"writing_style_skill", "", "writing-style"},
};

// The kind's task instructions, or nothing for a kind without any.
std::optional<std::string> artifact_instructions(std::string_view kind) {
  if (kind == "soul") {
    return join_onboarding_lines({
        "## 当前任务",
        "你现在只负责生成 `Soul.md`。",
        "职责边界：只写当前 AI 如何与用户协作、反馈、执行，不写标题策略、正文结构、CTA、禁用词等写作技法。",
        "必须突出：高执行、强结构、直接反馈、先结论后细节、给验收标准。",
        "长度要求：控制在 6 条以内的高密度规则，不写长篇说明。",
        "输出要求：只返回完整 Markdown，不要解释，不要代码围栏。",
    });
  }
  if (kind == "user") {
    return join_onboarding_lines({
        "## 当前任务",
        "你现在只负责生成 `user.md`。",
        "职责边界：只写用户稳定事实、经营重心、目标、受众、长期偏好摘要，不写逐句写作规则。",
        "必须体现：内容/商业权重、人设/品牌权重、账号角色、风格偏好摘要、转化表达强度。",
        "避免重复：不要复述 Soul.md 里的协作原则，也不要写成 CreatorProfile.md 的品牌策略版。",
        "长度要求：控制在 6 到 8 条关键事实以内。",
        "输出要求：只返回完整 Markdown，不要解释，不要代码围栏。",
    });
  }
  if (kind == "creator_profile") {
    return join_onboarding_lines({
        "## 当前任务",
        "你现在只负责生成 `CreatorProfile.md`。",
        "职责边界：只写账号定位、经营模式、品牌策略、内容方向、商业边界，不写逐句写法配方。",
        "必须体现：经营模式、经营重心、信任来源、角色姿态、内容风格、长期策略取向。",
        "避免重复：不要重复 Soul.md 的协作规则，不要重复 user.md 里已经稳定存在的用户事实，只保留品牌/账号层面的长期策略。",
        "长度要求：控制在 3 到 4 个短章节，每章 2 到 3 条要点。",
        "输出要求：只返回完整 Markdown，不要解释，不要代码围栏。",
    });
  }
  if (kind == "writing_style_skill") {
    return join_onboarding_lines({
        "## 当前任务",
        "你现在只负责生成当前空间的 `writing-style` 技能 Markdown。",
        "职责边界：只写实际写作执行规则：标题、开头、正文推进、语言、情绪、CTA、禁区、自检。",
        "必须输出合法 frontmatter，并包含 `# Writing Style` 标题。",
        "请沿用下面参考模板的结构层次和 frontmatter 形态，但内容必须按当前问卷结果重新生成，不要照抄。",
        "避免重复：不要把 Soul.md 的协作规则和 user.md 的稳定事实大段抄进 skill，只保留真正影响写作执行的规则。",
        "长度要求：这是四份资产里可以最详细的一份，但仍然只保留高价值规则，不写空话。",
        "输出要求：只返回完整 Markdown，不要解释，不要代码围栏。",
    });
  }
  return std::nullopt;
}

// Sets the members a completed form leaves in the state (an object).
void mark_form_completed(Json& onboarding, const Json& answers, const Json& summary) {
  onboarding["version"] = 2;
  onboarding["flowMode"] = "screen-flow";
  onboarding["askedFirstQuestion"] = true;
  onboarding["stepIndex"] = kFinishedStepIndex;
  onboarding["completedAt"] = now_iso();
  if (!onboarding.contains("uiFlow")) onboarding["uiFlow"] = Json::object();
  Json& ui_flow = onboarding["uiFlow"];
  if (!ui_flow.is_object()) return;
  ui_flow["version"] = "mvp-v1";
  ui_flow["draft"] = Json{{"stepIndex", kFinishedStepIndex}, {"answers", answers}, {"updatedAt", now_iso()}};
  ui_flow["summary"] = summary;
}

}  // namespace

QuickOnboardingAnswers read_quick_onboarding_answers(const Json& answers) {
  QuickOnboardingAnswers read;
  read.content_vs_commerce = capped_answer_score(answers, "contentVsCommerce");
  read.persona_vs_brand = capped_answer_score(answers, "personaVsBrand");
  read.consistency_vs_virality = capped_answer_score(answers, "consistencyVsVirality");
  read.authority_posture = capped_answer_score(answers, "authorityPosture");
  read.emotional_temperature = capped_answer_score(answers, "emotionalTemperature");
  read.sales_explicitness = capped_answer_score(answers, "salesExplicitness");
  read.structure_value = capped_answer_score(answers, "structureValue");

  const std::string model = answer_choice(answers, "primaryModel");
  if (model == "brand-commerce") {
    read.primary_model_id = model, read.primary_model_label = "品牌带货";
  } else if (model == "service-conversion") {
    read.primary_model_id = model, read.primary_model_label = "高客单服务转化";
  } else if (model == "persona-commerce") {
    read.primary_model_id = model, read.primary_model_label = "人设带货";
  } else {
    read.primary_model_id = "content-account", read.primary_model_label = "纯内容账号";
  }

  const std::string role = answer_choice(answers, "rolePosition");
  if (role == "founder") {
    read.role_position_id = role, read.role_position_label = "品牌主理人";
  } else if (role == "experimenter") {
    read.role_position_id = role, read.role_position_label = "真实试错者";
  } else if (role == "experienced") {
    read.role_position_id = role, read.role_position_label = "有经验的过来人";
  } else {
    read.role_position_id = "advisor", read.role_position_label = "专业顾问";
  }

  if (answer_choice(answers, "openingPreference") == "observational") {
    read.opening_style_id = "observational", read.opening_style_label = "偏观察式开头";
  } else {
    read.opening_style_id = "hook", read.opening_style_label = "偏强判断钩子";
  }
  return read;
}

std::string_view structure_preference_id(std::int64_t structure_value) {
  if (structure_value <= 40) return "story";
  if (structure_value <= 60) return "balanced";
  return "framework";
}

Json build_quick_onboarding_style_profile(const QuickOnboardingAnswers& a, std::string_view now) {
  return Json{
      {"workspaceMission", {{"contentVsCommerce", a.content_vs_commerce}}},
      {"businessModel",
       {{"personaVsBrand", a.persona_vs_brand},
        {"primaryModel", a.primary_model_id},
        {"primaryModelLabel", a.primary_model_label}}},
      {"audienceModel",
       {{"authorityPosture", a.authority_posture},
        {"rolePosition", a.role_position_id},
        {"rolePositionLabel", a.role_position_label}}},
      {"brandStrategy", {{"consistencyVsVirality", a.consistency_vs_virality}}},
      {"writingPreferences",
       {{"emotionalTemperature", a.emotional_temperature},
        {"salesExplicitness", a.sales_explicitness},
        {"ctaIntensity", a.sales_explicitness},
        {"structurePreference", std::string(structure_preference_id(a.structure_value))},
        {"structureValue", a.structure_value},
        {"storyRatio", 100 - a.structure_value},
        {"hookStrength", a.opening_style_id == "hook" ? 78 : 42},
        {"openingStyle", a.opening_style_id},
        {"openingStyleLabel", a.opening_style_label},
        {"authorityLevel", a.authority_posture}}},
      {"collaborationPreferences", {{"executionStyle", "high_execution_structured_direct"}}},
      {"metadata",
       {{"version", "mvp-v1"}, {"updatedAt", std::string(now)}, {"generatedSkill", generated_writing_style_skill_value()}}},
  };
}

QuickOnboardingDocuments build_quick_onboarding_fallback_documents(const QuickOnboardingAnswers& a,
                                                                  std::string_view now) {
  const std::string stamp(now);
  const std::string authority = axis_label(StyleAxis::authority_posture, a.authority_posture);
  const std::string emotional = axis_label(StyleAxis::emotional_temperature, a.emotional_temperature);
  const std::string structure = axis_label(StyleAxis::structure_value, a.structure_value);
  const std::string sales = axis_label(StyleAxis::sales_explicitness, a.sales_explicitness);
  QuickOnboardingDocuments documents;
  documents.identity = join_onboarding_lines({
      "# identity.md",
      "",
      "- Name: Vantor",
      "- Role: 多平台内容创作自动化 Agent",
      "- Vibe: " + authority,
      "- Signature: Vantor",
      "- UpdatedAt: " + stamp,
  });
  documents.soul = join_onboarding_lines({
      "# Soul.md",
      "",
      "## 当前人格与协作偏好",
      "- 协作风格: 高执行 + 强结构 + 直接反馈",
      "- 反馈方式: 先结论，后细节；必要时直接指出问题。",
      "- 执行姿态: 先拆目标，再给动作和验收点。",
      "- 用户未明确要求改动协作方式时，默认保持高执行、强结构、直接反馈。",
      "- UpdatedAt: " + stamp,
  });
  documents.user = join_onboarding_lines({
      "# user.md",
      "",
      "## 用户创作档案",
      "- 空间经营重心: " + style_split_chip("内容", "商业", a.content_vs_commerce),
      "- 长期信任来源: " + style_split_chip("品牌", "人设", a.persona_vs_brand),
      "- 账号角色: " + a.role_position_label,
      "- 风格偏好摘要: " + authority + "、" + emotional + "、" + structure + "、" + a.opening_style_label,
      "- 转化表达强度: " + sales,
      "- 当用户明确给出新的长期偏好时，及时覆盖旧偏好。",
      "- 单次任务中的临时要求，不默认升格为长期规则。",
  });
  documents.creator_profile = join_onboarding_lines({
      "# CreatorProfile.md",
      "",
      "## 定位总览",
      "- 经营模式: " + a.primary_model_label,
      "- 经营重心: " + axis_label(StyleAxis::content_vs_commerce, a.content_vs_commerce),
      "- 信任来源: " + axis_label(StyleAxis::persona_vs_brand, a.persona_vs_brand),
      "",
      "## 账号角色",
      "- 对外角色: " + a.role_position_label,
      "- 账号气质: " + authority,
      "",
      "## 内容风格",
      "- 情绪温度: " + emotional,
      "- 转化表达: " + sales,
      "- 正文组织: " + structure,
      "- 开头方式: " + a.opening_style_label,
      "",
      "## 运营策略",
      "- 长期策略取向: " + axis_label(StyleAxis::consistency_vs_virality, a.consistency_vs_virality),
      "- UpdatedAt: " + stamp,
  });
  return documents;
}

Result<Json> save_kestrix_mvp_onboarding_progress(AppState& state, std::int64_t step_index, const Json& answers) {
  auto lock = lock_kestrix_profile(state);
  if (!lock) return fail(lock.error());
  if (auto made = ensure_kestrix_profile_files(state); !made) return fail(made.error());
  auto loaded = load_kestrix_onboarding_state(state);
  if (!loaded) return fail(loaded.error());
  Json onboarding = std::move(*loaded);
  if (onboarding.is_object()) {
    onboarding["version"] = 2;
    onboarding["flowMode"] = "screen-flow";
    auto started = onboarding.find("startedAt");
    if (started == onboarding.end() || !started->is_string() || is_blank(started->get_ref<const std::string&>())) {
      onboarding["startedAt"] = now_iso();
    }
    if (!onboarding.contains("uiFlow")) onboarding["uiFlow"] = default_ui_flow_value();
    Json& ui_flow = onboarding["uiFlow"];
    if (ui_flow.is_object()) {
      ui_flow["version"] = "mvp-v1";
      ui_flow["draft"] = Json{{"stepIndex", std::clamp<std::int64_t>(step_index, 0, kLastFormStep)},
                              {"answers", answers_copy(answers)},
                              {"updatedAt", now_iso()}};
    }
  }
  if (auto saved = save_kestrix_onboarding_state(state, onboarding); !saved) return fail(saved.error());
  return onboarding;
}

Result<std::string> build_kestrix_initialization_prompt(std::string_view kind, const Json& answers,
                                                        const Json& style_profile, std::string_view skill_template,
                                                        const std::vector<UpstreamProfileDocument>& upstream) {
  auto instructions = artifact_instructions(kind);
  if (!instructions) return fail(fmt::format("unsupported onboarding artifact kind: {}", kind));
  std::string upstream_entries;
  for (const auto& [file_name, text] : upstream) {
    const std::string_view trimmed = trim_text(text);
    if (trimmed.empty()) continue;
    if (!upstream_entries.empty()) upstream_entries += "\n\n";
    upstream_entries += fmt::format("### {}\n{}", file_name, trimmed);
  }
  std::string upstream_section;
  if (!upstream_entries.empty()) upstream_section = "## 已生成的上游文档\n" + upstream_entries + "\n\n";

  std::string prompt;
  auto line = [&prompt](std::string_view text) {
    prompt += text;
    prompt += '\n';
  };
  line("你是 Vantor。当前正在执行空间风格初始化后的内部档案更新任务。");
  line("这不是和用户闲聊，也不是让你解释过程。你只需要生成目标文件的最终内容。");
  line("");
  line(*instructions);
  line("");
  line("## 问卷原始答案");
  line(dump_pretty(answers));
  line("");
  line("## 结构化风格画像");
  line(dump_pretty(style_profile));
  line("");
  prompt += upstream_section;
  line("## 写作技能参考模板");
  line(skill_template);
  line("");
  line("## 通用约束");
  line("- 全部使用中文。");
  line("- 不要编造经历、用户背景、案例、数据。");
  line("- 只基于给定问卷结果和结构化画像推导。");
  line("- 如果上游文档已经覆盖某个信息点，当前文档不要重复大段复述。");
  line("- 文本要具体、可执行、可长期遵守，不能空泛。");
  return prompt;
}

Result<std::string> generate_kestrix_initialization_artifact_via_agent(
    AppState& state, std::string_view kind, const Json& answers, const Json& style_profile,
    std::string_view skill_template, const std::vector<UpstreamProfileDocument>& upstream) {
  auto workspace = workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  auto prompt = build_kestrix_initialization_prompt(kind, answers, style_profile, skill_template, upstream);
  if (!prompt) return fail(prompt.error());
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  // One model call without tools: the turn only writes a document from the form's
  // answers, and it runs while the creator confirms a form, with no chat on screen
  // where a shell command or a file change the model asked for could be seen or
  // refused. The route is the Kestrix one the documents are written for.
  ai_model_manager::ModelOverrides overrides;
  overrides.runtime_mode = "kestrix";
  return provider_runtime::run_model_text_task_with_settings(*settings, overrides, *prompt);
}

Result<Json> complete_kestrix_mvp_onboarding(const state::AppHandle& /*app*/, AppState& state, const Json& answers) {
  if (auto made = ensure_kestrix_profile_files(state); !made) return fail(made.error());
  const Json form = answers_copy(answers);
  const QuickOnboardingAnswers read = read_quick_onboarding_answers(form);
  Json style_profile = build_quick_onboarding_style_profile(read, now_iso());
  const Json summary = build_mvp_style_summary(style_profile);
  const std::string structure_label = axis_label(StyleAxis::structure_value, read.structure_value);
  const std::string skill_template = build_space_writing_style_skill(
      read.content_vs_commerce, read.persona_vs_brand, read.consistency_vs_virality, read.authority_posture,
      read.emotional_temperature, read.sales_explicitness, read.structure_value, read.primary_model_label,
      read.role_position_label, structure_label, read.opening_style_id, read.opening_style_label);
  const QuickOnboardingDocuments fallback = build_quick_onboarding_fallback_documents(read, now_iso());

  // The turns run one after another with no lock held: each needs the final texts of
  // the ones before it, and a turn may take minutes.
  const std::string* fallback_texts[] = {&fallback.soul, &fallback.user, &fallback.creator_profile,
                                         &skill_template};
  std::vector<UpstreamProfileDocument> upstream;
  std::string skill_text;
  Json errors = Json::array();
  for (std::size_t i = 0; i < std::size(kArtifactTurns); ++i) {
    const ArtifactTurn& turn = kArtifactTurns[i];
    auto reply = generate_kestrix_initialization_artifact_via_agent(state, turn.kind, form, style_profile,
                                                                   skill_template, upstream);
    std::string final_text;
    if (!reply) {
      fmt::print(stderr, "[kestrix][onboarding] {} agent generation failed: {}\n", turn.failure_name, reply.error());
      std::fflush(stderr);
      errors.push_back(fmt::format("{}:{}", turn.kind, reply.error()));
      final_text = *fallback_texts[i];
    } else if (turn.file_name.empty()) {
      auto accepted = normalize_generated_skill_markdown(*reply);
      if (!accepted) return fail(accepted.error());
      final_text = std::move(*accepted);
    } else {
      auto normalized = normalize_profile_doc_markdown(turn.file_name, strip_optional_code_fence(*reply));
      if (!normalized) return fail(normalized.error());
      final_text = std::move(*normalized);
    }
    if (turn.file_name.empty()) {
      skill_text = std::move(final_text);
    } else {
      upstream.emplace_back(std::string(turn.file_name), std::move(final_text));
    }
  }

  Json& metadata = style_profile["metadata"];
  metadata["generationMode"] = errors.empty() ? "agent-sequential" : "agent-sequential-with-fallback";
  metadata["generatedAt"] = now_iso();
  metadata["generationStrategy"] = "kestrix-agent-sequential-artifact-generation";
  if (!errors.empty()) {
    metadata["generationFallbackReason"] = "agent_error";
    metadata["generationErrors"] = errors;
  }

  // From here on the profile is written; the lock keeps a progress save or another
  // flow from interleaving with the writes and the final state change.
  auto lock = lock_kestrix_profile(state);
  if (!lock) return fail(lock.error());
  auto root = kestrix_profile_root(state);
  if (!root) return fail(root.error());
  const std::pair<std::string_view, const std::string*> documents[] = {
      {"identity.md", &fallback.identity},
      {"Soul.md", &upstream[0].second},
      {"user.md", &upstream[1].second},
      {"CreatorProfile.md", &upstream[2].second},
  };
  for (const auto& [file_name, text] : documents) {
    if (auto written = replace_profile_file(*root / file_name, *text); !written) return fail(written.error());
  }
  if (auto saved = save_kestrix_style_profile(state, style_profile); !saved) return fail(saved.error());
  auto skill_path = write_kestrix_space_writing_style_skill(state, skill_text);
  if (!skill_path) return fail(skill_path.error());

  auto loaded = load_kestrix_onboarding_state(state);
  if (!loaded) return fail(loaded.error());
  Json onboarding = std::move(*loaded);
  if (onboarding.is_object()) mark_form_completed(onboarding, form, summary);
  if (auto saved = save_kestrix_onboarding_state(state, onboarding); !saved) return fail(saved.error());
  // Only once the state says completed: loading it ensures the default files, which
  // brings BOOTSTRAP.md back while onboarding is still open.
  std::error_code ignored;
  std::filesystem::remove(*root / "BOOTSTRAP.md", ignored);

  return Json{{"success", true},
              {"summary", summary},
              {"styleProfile", style_profile},
              {"skill", {{"name", std::string(kWritingStyleSkillName)}, {"path", skill_path->string()}}},
              {"onboardingState", onboarding}};
}

}  // namespace vantor::kestrix_profile
