#include "profile_learning/run.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "http_utils/text.h"
#include "llm_transport/openai.h"
#include "persistence/store_access.h"
#include "profile_learning/account_files.h"
#include "profile_learning/backfill.h"
#include "profile_learning/deterministic.h"
#include "profile_learning/outputs.h"
#include "profile_learning/posts.h"
#include "profile_learning/projection.h"
#include "profile_learning/quality.h"
#include "provider_runtime/config_runtime.h"
#include "workspace/json_util.h"

namespace vantor::profile_learning {

const char* const kDistillationSystemPrompt =
    "你是一个资深内容策略师。你的任务是基于数据分析师提供的证据包，提炼一个社交媒体账号的创作风格。\n"
    "\n"
    "输出格式：严格 JSON，包含以下字段：\n"
    "{\n"
    "  \"cognitiveLayer\": {\n"
    "    \"coreBeliefs\": [\"信念1（附证据）\", ...],  // 3-8条\n"
    "    \"opinionTensions\": [\"观点张力描述\", ...],\n"
    "    \"valuePositions\": [\"价值立场\", ...],\n"
    "    \"thinkingPatterns\": [\"思维模式\", ...]\n"
    "  },\n"
    "  \"strategyLayer\": {\n"
    "    \"contentPillars\": [\"内容支柱1\", ...],\n"
    "    \"seriesOpportunities\": [\"系列化机会\", ...],\n"
    "    \"postingRhythm\": \"发布节奏描述\",\n"
    "    \"ifThenRules\": [\"If-Then 运营准则\", ...]\n"
    "  },\n"
    "  \"contentLayer\": {\n"
    "    \"titleFormulas\": [{\"name\": \"公式名\", \"template\": \"模板\", \"usageRate\": 0.0, \"examples\": [\"原始标题\"]}, ...],\n"
    "    \"openingTemplates\": [{\"name\": \"开头名\", \"template\": \"模板\", \"examples\": [\"原文示例\"]}, ...],\n"
    "    \"bodyStructure\": \"正文骨架描述\",\n"
    "    \"ctaStyle\": \"CTA 风格\",\n"
    "    \"tagStrategy\": \"标签策略\"\n"
    "  },\n"
    "  \"guardrails\": [{\"rule\": \"禁区规则\", \"evidence\": \"证据或标注缺失\"}, ...],  // 至少3条\n"
    "  \"contrastExamples\": {\n"
    "    \"genericTitle\": \"普通标题示例\",\n"
    "    \"accountStyleTitle\": \"本账号风格标题\",\n"
    "    \"genericOpening\": \"普通开头示例\",\n"
    "    \"accountStyleOpening\": \"本账号风格开头\"\n"
    "  },\n"
    "  \"memoryCandidates\": [{\"kind\": \"account_preference\", \"text\": \"...\", \"confidence\": 0.8}],\n"
    "  \"limitations\": [\"局限性说明\", ...]\n"
    "}\n"
    "\n"
    "要求：\n"
    "- 每条结论必须能追溯到证据包中的数据\n"
    "- 标题公式必须有历史标题作为示例\n"
    "- 禁区不能写成通用建议，要针对此账号\n"
    "- 超出样本范围的方向必须标注不确定\n"
    "- 如果证据不足某字段，写空数组或null，不要编造";

namespace {

constexpr std::size_t kPostLimit = 240;
constexpr std::size_t kTopPostLimit = 10;
constexpr std::size_t kEvidencePromptChars = 3000;
constexpr std::uint64_t kDistillationTimeoutSecs = 120;

std::optional<std::string> read_whole_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// The answer's "result" when ai-result.json was stored for this post count. The outer
// optional says whether the file applies at all; the inner one is the stored result.
std::optional<std::optional<Json>> stored_distillation(const std::filesystem::path& file,
                                                       std::uint64_t post_count) {
  std::optional<Json> stored = workspace::read_json_value(file);
  if (!stored) return std::nullopt;
  std::optional<std::int64_t> count = json_whole_i64(json_member(&*stored, "postCount"));
  if (!count || *count < 0 || static_cast<std::uint64_t>(*count) != post_count) return std::nullopt;
  const Json* result = json_member(&*stored, "result");
  if (result == nullptr) return std::optional<Json>{};
  return std::optional<Json>{*result};
}

std::string distillation_user_prompt(const Json& stats, const std::string& data_draft, const Json& evidence) {
  std::string prompt = "请基于以下证据包提炼账号创作风格。\n\n## 统计摘要\n";
  prompt += dump_pretty(stats);
  prompt += "\n\n## 数据底稿\n";
  prompt += data_draft;
  prompt += "\n\n## 证据包（截取前 3000 字符）\n";
  prompt += take_chars(dump_pretty(evidence), kEvidencePromptChars);
  return prompt;
}

// The whole message content as one JSON value; text around it (a code fence, a
// preface) makes it no answer.
std::optional<Json> parse_distillation_answer(const Json& response) {
  const Json* content =
      json_member(json_member(json_first_element(json_member(&response, "choices")), "message"), "content");
  if (content == nullptr || !content->is_string()) return std::nullopt;
  auto parsed = parse_json(content->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::optional<Json> settle_distillation(AppState& state, const std::filesystem::path& distillation_dir,
                                        const DistillationModel& model) {
  if (model.post_count < 10) return std::nullopt;
  if (static_cast<double>(model.content_complete_count) / static_cast<double>(model.post_count) < 0.3) {
    return std::nullopt;
  }
  const std::filesystem::path result_file = distillation_dir / "ai-result.json";
  if (auto stored = stored_distillation(result_file, model.post_count)) return std::move(*stored);

  std::optional<Json> evidence = workspace::read_json_value(distillation_dir / "evidence-pack.json");
  std::optional<Json> stats = workspace::read_json_value(distillation_dir / "stats.json");
  std::optional<std::string> data_draft = read_whole_text(distillation_dir / "data-draft.md");
  if (!evidence || !stats || !data_draft) return std::nullopt;

  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return std::nullopt;
  auto config = provider_runtime::resolve_chat_config(*settings);
  if (!config) return std::nullopt;

  Json body = Json::object();
  body["model"] = config->model_name;
  body["messages"] = Json::array({
      Json{{"role", "system"}, {"content", kDistillationSystemPrompt}},
      Json{{"role", "user"}, {"content", distillation_user_prompt(*stats, *data_draft, *evidence)}},
  });
  body["temperature"] = 0.7;
  body["max_tokens"] = 4096;
  body["response_format"] = Json{{"type", "json_object"}};
  auto response = llm_transport::openai::run_openai_json_chat_completion_transport(
      *config, body, kDistillationTimeoutSecs, true);
  if (!response) return std::nullopt;
  std::optional<Json> distillation = parse_distillation_answer(*response);
  if (!distillation) return std::nullopt;

  Json record = Json::object();
  record["generatedAt"] = http_utils::text::now_iso();
  record["postCount"] = model.post_count;
  record["result"] = *distillation;
  (void)write_json_replacing(result_file, record);
  return distillation;
}

Result<ProfileRefreshReport> refresh_own_account_profile(const std::filesystem::path& account_dir,
                                                         std::int64_t schema_version, AppState& state) {
  auto run_guard = lock_account_learning(account_dir);
  const std::string generated_at = http_utils::text::now_iso();

  Json profile = Json::object();
  {
    auto files_guard = lock_account_files(account_dir);
    if (auto read = workspace::read_json_value(account_dir / "profile.json")) profile = std::move(*read);
  }

  const std::vector<NormalizedPost> posts = evidence::load_account_posts(account_dir, kPostLimit);
  DistillationModel model;
  count_posts(model, posts);
  model.title_patterns = deterministic::detect_title_patterns(posts);
  model.opening_patterns = deterministic::detect_opening_patterns(posts);
  model.cta_patterns = deterministic::detect_cta_patterns(posts);
  model.topic_tags = deterministic::detect_topic_tags(posts);
  model.top_posts = deterministic::top_posts(posts, kTopPostLimit);
  model.opinion_candidates = deterministic::extract_opinion_candidates(posts);
  model.value_words = deterministic::extract_value_words(posts);
  model.structure_rules = deterministic::derive_structure_rules(posts);
  model.style_rules = deterministic::derive_style_rules(posts, model);
  model.media_rules = deterministic::derive_media_rules(posts);
  model.guardrails = deterministic::derive_guardrails(posts, model);
  model.opportunities = deterministic::derive_opportunities(model);
  model.memory_candidates = deterministic::derive_memory_candidates(model);
  model.quality_warnings = quality::quality_warnings(model);

  const std::filesystem::path distillation_dir = account_dir / "distillation";
  std::error_code error;
  std::filesystem::create_directories(distillation_dir, error);
  if (error) return fail(os_error(error));

  if (auto written = outputs::write_evidence_pack(distillation_dir, profile, posts, model, schema_version, generated_at);
      !written) {
    return std::unexpected(written.error());
  }
  if (auto written = outputs::write_stats(distillation_dir, model, schema_version, generated_at); !written) {
    return std::unexpected(written.error());
  }
  if (auto written = outputs::write_data_draft(distillation_dir, profile, model, generated_at); !written) {
    return std::unexpected(written.error());
  }
  if (auto written = outputs::write_ai_distillation_task(distillation_dir, profile, model, generated_at); !written) {
    return std::unexpected(written.error());
  }

  const std::optional<Json> distillation = settle_distillation(state, distillation_dir, model);

  if (auto written = outputs::write_quality_report(distillation_dir, model, schema_version, generated_at); !written) {
    return std::unexpected(written.error());
  }
  if (auto written = outputs::write_creator_profile_md(account_dir, profile, model, generated_at, distillation);
      !written) {
    return std::unexpected(written.error());
  }
  if (auto written = outputs::write_writing_style_skill(account_dir, profile, model, generated_at, distillation);
      !written) {
    return std::unexpected(written.error());
  }
  if (auto written = outputs::write_memory_candidates(account_dir, profile, model, schema_version, generated_at);
      !written) {
    return std::unexpected(written.error());
  }
  if (auto written = outputs::write_learning_summary_md(account_dir, profile, model, generated_at); !written) {
    return std::unexpected(written.error());
  }

  project_posts_to_knowledge(state, account_dir, profile, posts);
  (void)backfill_profile_json(account_dir, model, distillation, generated_at);

  return ProfileRefreshReport{generated_at, model.post_count, quality::ready_for_runtime(model)};
}

}  // namespace vantor::profile_learning
