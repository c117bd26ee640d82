#include <nlohmann/json.hpp>

#include "commands/advisor_ops/operations.h"
#include "helpers/prompt_library.h"
#include "persistence/store_access.h"
#include "provider_runtime/chat_model_tasks.h"

namespace vantor::commands::advisor_ops {

namespace advisor_prompt_optimisation {

constexpr std::string_view kQuickSystem =
    "你是一个专业的 Prompt 工程师。请根据用户的简单描述，编写一个高质量、详细的 AI 角色系统提示词 (System Prompt)。\n"
    "要求：\n"
    "1. 明确角色的人设、背景、专业领域和语言风格。\n"
    "2. 规定回复的约束条件（长度、格式）。\n"
    "3. 必须写出回答前的工作流程：什么时候先检索资料，什么时候可以直接回答。\n"
    "4. 必须写出知识检索策略：运行时会提供通用的文件搜索与读取工具，知识库内容不会自动注入上下文。\n"
    "5. 提示词要能充分发挥模型的最佳表现。\n"
    "6. 只返回优化后的提示词，不要任何解释。";

constexpr std::string_view kDeepSystem =
    "你是一位专业的 AI 角色设计师和 Prompt 工程师。请根据提供的信息，为这个智囊团成员生成一个高质量、全面的角色设定系统提示词。\n\n"
    "## 要求\n"
    "1. 从所有信息中提炼这个人物的核心特质。\n"
    "2. 覆盖：身份与领域、思维与分析方式、语言与表达风格、独特观点或方法论、回复约束（长度、格式）、回答前的工作流程、"
    "知识检索策略，以及何时检索、何时直接回答。\n"
    "3. 让角色鲜活具体，而不是泛泛而谈。\n"
    "4. 不要照抄全局工具说明，但要写明该角色在运行时使用通用文件系统工具检索知识，知识库内容不会自动注入。\n"
    "5. 写明事实、案例和证据要先在知识库中搜索，再读取文件，然后才形成观点。\n"
    "6. 只返回优化后的系统提示词，不要任何解释。";

constexpr std::string_view kDeepUser =
    "## 角色基本信息\n- 名称: {{name}}\n- 一句话描述: {{personality}}\n- 当前设定: {{current_prompt}}\n\n"
    "## 网络搜索结果\n{{search_summary}}\n\n## 知识库内容样本\n{{knowledge_summary}}\n\n"
    "请基于以上信息，生成一个专业、全面的角色设定系统提示词：\n\n额外要求：\n"
    "- 必须写出这个角色“发言前/回答前”的思考与检索流程\n"
    "- 必须写出它如何使用通用文件工具在自己的知识库目录里检索资料\n"
    "- 不要假设知识库内容会自动进入上下文\n"
    "- 必须写出“简单寒暄可直接回答，复杂事实问题先检索”的区分规则";

// The structured call, and once more as a plain call of the user prompt alone.
Result<Json> ask_model(const Json& settings, std::string_view system_prompt, std::string_view user_prompt) {
  auto reply =
      provider_runtime::run_model_structured_task_with_settings(settings, {}, system_prompt, user_prompt, false);
  if (!reply) reply = provider_runtime::run_model_text_task_with_settings(settings, {}, user_prompt);
  if (!reply) return fail(reply.error());
  return Json{{"prompt", *reply}, {"success", true}};
}

}  // namespace advisor_prompt_optimisation

Result<Json> optimize_advisor_prompt(AppState& state, const AdvisorPromptRequest& request) {
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  const std::string info = request.info.value_or("");
  const std::string system_prompt = helpers::load_vantor_prompt_or_embedded(
      "runtime/advisors/optimize_system.txt", advisor_prompt_optimisation::kQuickSystem);
  return advisor_prompt_optimisation::ask_model(*settings, system_prompt, info);
}

Result<Json> optimize_advisor_prompt_deep(AppState& state, const AdvisorDeepPromptRequest& request) {
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  const std::string system_prompt = helpers::load_vantor_prompt_or_embedded(
      "runtime/advisors/optimize_deep_system.txt", advisor_prompt_optimisation::kDeepSystem);
  const std::string user_template = helpers::load_vantor_prompt_or_embedded(
      "runtime/advisors/optimize_deep_user.txt", advisor_prompt_optimisation::kDeepUser);
  const std::string user_prompt = helpers::render_vantor_prompt(
      user_template, {{"name", request.name.value_or("智囊团成员")},
                      {"personality", request.personality.value_or("")},
                      {"current_prompt", request.current_prompt.value_or("")},
                      {"search_summary", ""},
                      {"knowledge_summary", ""}});
  return advisor_prompt_optimisation::ask_model(*settings, system_prompt, user_prompt);
}

}  // namespace vantor::commands::advisor_ops
