#include <algorithm>
#include <fmt/format.h>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "commands/advisor_ops/operations.h"
#include "diagnostics/debug_trace.h"
#include "diagnostics/metrics.h"
#include "helpers/prompt_library.h"
#include "web_search/web_search.h"
#include "persistence/store_access.h"
#include "provider_runtime/chat_model_tasks.h"
#include "workspace/loaders/advisor_loaders.h"
#include "workspace/local_files.h"
#include "workspace/markdown.h"
#include "workspace/workspace.h"

namespace vantor::commands::advisor_ops {

namespace fs = std::filesystem;

namespace advisor_persona_ops {

constexpr std::string_view kResearchSystemPath = "runtime/advisors/generate_persona_research_system.txt";
constexpr std::string_view kResearchUserPath = "runtime/advisors/generate_persona_research_user.txt";
constexpr std::string_view kFinalSystemPath = "runtime/advisors/generate_persona_final_system.txt";
constexpr std::string_view kFinalUserPath = "runtime/advisors/generate_persona_final_user.txt";

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A system prompt file rendered with the skill sections, or its fallback as it is.
std::string system_prompt(std::string_view path, std::string_view fallback, const Pairs& skill_keys) {
  auto text = helpers::load_vantor_prompt(path);
  return text ? helpers::render_vantor_prompt(*text, skill_keys) : std::string(fallback);
}

std::string user_prompt(std::string_view path, std::string_view fallback, const Pairs& keys) {
  return helpers::render_vantor_prompt(helpers::load_vantor_prompt(path).value_or(std::string(fallback)), keys);
}

// The web search of the configured provider; a failed search counts as no results.
std::vector<Json> search_web(const Json& settings, const std::string& query) {
  auto results = web_search::search_web_with_settings(settings, query);
  return results ? std::move(*results) : std::vector<Json>{};
}

std::string member_text(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object.at(key).is_string()) return {};
  return object.at(key).get<std::string>();
}

std::string search_summary(const std::vector<Json>& results) {
  if (results.empty()) return "(无外部搜索结果)";
  std::string out;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += fmt::format("Result {}\nTitle: {}\nURL: {}\nSnippet: {}", i + 1, member_text(results[i], "title"),
                       member_text(results[i], "url"), member_text(results[i], "snippet"));
  }
  return out;
}

std::string numbered_titles(const std::string& joined) {
  if (is_blank(joined)) return "(无视频标题)";
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at; (at = joined.find(" / ", start)) != std::string::npos; start = at + 3) {
    pieces.push_back(joined.substr(start, at - start));
  }
  pieces.push_back(joined.substr(start));
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += "\n";
    out += fmt::format("{}. {}", i + 1, pieces[i]);
  }
  return out;
}

// The structured call, and once more as a plain call of the user prompt alone.
Result<std::string> ask(const Json& settings, const std::string& system, const std::string& user, bool json,
                        const std::string& plain_prompt) {
  auto reply = provider_runtime::run_model_structured_task_with_settings(settings, {}, system, user, json);
  if (reply) return reply;
  return provider_runtime::run_model_text_task_with_settings(settings, {}, plain_prompt);
}

std::int64_t elapsed_since(std::int64_t start) { return std::max<std::int64_t>(0, now_ms() - start); }

}  // namespace advisor_persona_ops

skills::loader::SkillBundleSections load_skill_bundle_sections(AppState& state, std::string_view skill_name) {
  auto workspace = workspace::workspace_root(state);
  return skills::loader::load_skill_bundle_sections_from_sources(
      skill_name, workspace ? std::optional<fs::path>(*workspace) : std::nullopt);
}

Result<std::vector<workspace::loaders::EvidenceItem>> collect_related_manuscript_evidence(AppState& state,
                                                                      const std::vector<std::string>& queries) {
  auto root = workspace::manuscripts_root(state);
  if (!root) return fail(root.error());
  std::vector<fs::path> files;
  workspace::collect_text_files_recursive(*root, 6, files);
  std::sort(files.begin(), files.end());
  std::vector<std::string> terms;
  for (const auto& query : queries) {
    std::string term = ascii_lower(trim_text(query));
    if (!term.empty()) terms.push_back(std::move(term));
  }
  std::vector<std::tuple<std::size_t, std::string, std::string>> scored;
  for (const auto& file : files) {
    const std::string text = workspace::read_file_bytes(file).value_or(std::string());
    const std::string lower = ascii_lower(text);
    const auto score = static_cast<std::size_t>(std::count_if(
        terms.begin(), terms.end(), [&](const std::string& term) { return lower.find(term) != std::string::npos; }));
    if (score == 0) continue;
    scored.emplace_back(score, file.lexically_relative(*root).generic_string(), workspace::loaders::build_excerpt_around(text, 2200));
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
    return std::get<1>(a) < std::get<1>(b);
  });
  if (scored.size() > 8) scored.resize(8);
  std::vector<workspace::loaders::EvidenceItem> items;
  for (auto& [score, path, excerpt] : scored) items.emplace_back(std::move(path), std::move(excerpt));
  return items;
}

Result<Json> generate_advisor_persona(AppState& state, const AdvisorPersonaRequest& request) {
  using namespace advisor_persona_ops;
  const std::int64_t started = now_ms();
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());

  const std::string advisor_id = request.advisor_id.value_or("");
  const std::string channel_name = request.channel_name.value_or("YouTube 频道");
  const std::string description = request.channel_description.value_or("");
  const std::string language = request.knowledge_language.value_or("中文");
  std::string joined_titles;
  for (const std::string& title : request.video_titles.value_or(std::vector<std::string>{})) {
    if (!joined_titles.empty()) joined_titles += " / ";
    joined_titles += title;
  }

  auto existing = persistence::with_store(
      state, [&](const store::AppStore& store) { return workspace::loaders::load_advisor_existing_context(store, advisor_id); });
  if (!existing) return fail(existing.error());
  auto knowledge = workspace::loaders::collect_advisor_knowledge_evidence(state, advisor_id);
  if (!knowledge) return fail(knowledge.error());
  auto manuscripts = collect_related_manuscript_evidence(state, {channel_name});
  if (!manuscripts) return fail(manuscripts.error());

  const std::int64_t search_started = now_ms();
  const std::vector<Json> results =
      search_web(*settings, fmt::format("{} YouTube 博主 创作者 频道定位 内容风格", channel_name));
  const std::int64_t search_elapsed = elapsed_since(search_started);

  const auto skill = load_skill_bundle_sections(state, "agent-persona-creator");
  const Pairs skill_keys = {{"skill_name", skill.skill_name},
                            {"skill_body", skill.skill_markdown},
                            {"skill_references", skill.references},
                            {"skill_scripts", skill.scripts}};
  const std::string summary = search_summary(results);
  const std::string knowledge_corpus =
      workspace::loaders::render_named_corpus("Knowledge Evidence", *knowledge, "(无 advisor 知识文件)");
  const std::string manuscript_corpus =
      workspace::loaders::render_named_corpus("Manuscript Evidence", *manuscripts, "(无关联稿件命中)");

  const Pairs research_keys = {{"channel_name", channel_name},
                               {"knowledge_language", language},
                               {"channel_description", is_blank(description) ? "(无频道描述)" : description},
                               {"video_titles", numbered_titles(joined_titles)},
                               {"search_summary", summary},
                               {"existing_context", *existing},
                               {"advisor_knowledge_corpus", knowledge_corpus},
                               {"manuscript_corpus", manuscript_corpus}};
  auto research_reply = ask(
      *settings,
      system_prompt(kResearchSystemPath, "你是 Vantor 内部的智囊团角色研究代理，负责做角色研究并输出严格 JSON。",
                    skill_keys),
      user_prompt(kResearchUserPath, "请根据证据做角色研究并输出严格 JSON。", research_keys), true,
      fmt::format("请为一个基于 YouTube 频道创建的智囊团成员生成研究 JSON。频道名：{}，频道简介：{}，视频标题：{}",
                  channel_name, description, joined_titles));
  if (!research_reply) return fail(research_reply.error());
  const Json research = workspace::parse_json_value_from_text(*research_reply).value_or(Json::object());

  std::string research_json = "{}";
  try {
    research_json = research.dump(2);
  } catch (const Json::exception&) {
  }
  const Pairs final_keys = {{"channel_name", channel_name},
                            {"knowledge_language", language},
                            {"research_json", research_json},
                            {"search_summary", summary},
                            {"advisor_knowledge_corpus", knowledge_corpus},
                            {"manuscript_corpus", manuscript_corpus}};
  const std::string final_user = user_prompt(kFinalUserPath, "请根据研究结果输出最终智囊团角色文档。", final_keys);
  auto final_reply = ask(
      *settings,
      system_prompt(kFinalSystemPath, "你是 Vantor 内部的智囊团角色文档生成代理，只输出最终 Markdown 文档。",
                    skill_keys),
      final_user, false, final_user);
  if (!final_reply) return fail(final_reply.error());

  std::string system_prompt_text = *final_reply;
  if (const std::string prompt = member_text(research, "prompt"); !is_blank(prompt)) {
    system_prompt_text = prompt;
  } else if (research.is_object() && research.contains("description") && research.at("description").is_string()) {
    system_prompt_text = research.at("description").get<std::string>();
  }
  std::string personality = fmt::format("模仿 {} 的内容风格与表达方式", channel_name);
  if (const std::string text = member_text(research, "personality"); !is_blank(text)) {
    personality = text;
  } else if (research.is_object() && research.contains("personality_summary") &&
             research.at("personality_summary").is_string()) {
    personality = research.at("personality_summary").get<std::string>();
  }

  auto file_count = persistence::with_store(state, [&](const store::AppStore& store) -> std::size_t {
    for (const auto& advisor : store.advisors) {
      if (advisor.id == advisor_id) return advisor.knowledge_files.size();
    }
    return 0;
  });
  if (!file_count) return fail(file_count.error());
  auto name = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<std::string> {
    for (const auto& advisor : store.advisors) {
      if (advisor.id == advisor_id) return advisor.name;
    }
    return std::nullopt;
  });
  if (!name) return fail(name.error());

  diagnostics::AdvisorPersonaMetric metric;
  metric.advisor_id = advisor_id;
  metric.session_advisor_name = *name;
  metric.knowledge_language = std::string(trim_text(language));
  metric.elapsed_ms = elapsed_since(started);
  metric.search_elapsed_ms = search_elapsed;
  metric.search_hit_count = static_cast<std::int64_t>(results.size());
  metric.advisor_knowledge_hit_count = static_cast<std::int64_t>(knowledge->size());
  metric.manuscript_hit_count = static_cast<std::int64_t>(manuscripts->size());
  metric.knowledge_file_count = static_cast<std::int64_t>(*file_count);
  metric.created_at = now_i64();
  (void)diagnostics::record_advisor_persona_metric(state, std::move(metric));
  log_timing_event(state, "advisor", "advisors:generate-persona:" + advisor_id, "advisors:generate-persona",
                   static_cast<std::uint64_t>(started),
                   fmt::format("searchHits={} advisorKnowledgeHits={} manuscriptHits={} searchElapsedMs={}",
                               results.size(), knowledge->size(), manuscripts->size(), search_elapsed));

  return Json{{"personality", personality},
              {"prompt", *final_reply},
              {"research", research},
              {"success", true},
              {"systemPrompt", system_prompt_text}};
}

}  // namespace vantor::commands::advisor_ops
