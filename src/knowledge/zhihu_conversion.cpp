#include "knowledge/zhihu_conversion.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "knowledge/entry_dispatch.h"
#include "knowledge/note_text.h"

namespace vantor::knowledge {

namespace {

std::optional<std::string> zhihu_trimmed(const std::optional<std::string>& value) {
  return normalize_optional_string(value);
}

std::optional<std::string> zhihu_trimmed(const std::string& value) { return normalize_optional_string(value); }

Json zhihu_text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json zhihu_count_or_null(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

template <class Stats>
Json zhihu_stats_json(const Stats& stats) {
  return Json{{"collects", zhihu_count_or_null(stats.collects)},
              {"comments", zhihu_count_or_null(stats.comments)},
              {"likes", zhihu_count_or_null(stats.likes)},
              {"upvotes", zhihu_count_or_null(stats.upvotes)}};
}

template <class Stats>
KnowledgeEntryStatsInput zhihu_entry_stats(const Stats& stats) {
  return KnowledgeEntryStatsInput{stats.upvotes ? stats.upvotes : stats.likes, stats.collects};
}

// A copy of the source with the id, domain and links filled in where they are absent
// (a present value, even a blank one, stays as sent).
KnowledgeSourceInput zhihu_source(KnowledgeSourceInput source, const std::string& id, std::string_view domain,
                                  const std::optional<std::string>& entry_url) {
  if (!source.external_id) source.external_id = id;
  if (!source.source_domain) source.source_domain = std::string(domain);
  if (!source.source_link && entry_url) source.source_link = entry_url;
  if (!source.source_url && entry_url) source.source_url = entry_url;
  return source;
}

void fill_zhihu_author(KnowledgeEntryContentInput& content, const ZhihuAuthorInput& author) {
  content.author = zhihu_trimmed(author.name);
  content.author_id = zhihu_trimmed(author.id);
  content.author_url = zhihu_trimmed(author.url);
  content.author_profile_url = content.author_url;
  content.author_avatar_url = zhihu_trimmed(author.avatar_url);
  content.author_description = zhihu_trimmed(author.headline);
}

std::optional<std::string> zhihu_excerpt(const std::optional<std::string>& excerpt, const std::optional<std::string>& text) {
  auto source = zhihu_trimmed(excerpt);
  if (!source) source = zhihu_trimmed(text);
  if (!source) return std::nullopt;
  return truncated_plain_text(*source, 180);
}

}  // namespace

Result<KnowledgeEntryIngestRequest> zhihu_answer_to_entry_request(const ZhihuAnswerIngestRequest& request) {
  const ZhihuAnswerInput& answer = request.answer;
  const ZhihuQuestionInput& question = request.question;
  const std::optional<std::string> answer_id = zhihu_trimmed(answer.id);
  if (!answer_id) return fail("zhihu answer 缺少 answer.id");
  const std::optional<std::string> title = zhihu_trimmed(question.title);
  if (!title) return fail("zhihu answer 缺少 question.title");
  std::optional<std::string> body = zhihu_trimmed(answer.text);
  if (!body) body = zhihu_trimmed(answer.excerpt);
  const std::optional<std::string> html = zhihu_trimmed(answer.html);
  if (!body && !html) return fail("zhihu answer 缺少 answer.text 或 answer.html");
  const std::optional<std::string> question_id = zhihu_trimmed(question.id);

  std::optional<std::string> entry_url = zhihu_trimmed(answer.url);
  if (!entry_url) entry_url = zhihu_trimmed(request.source.source_link);
  if (!entry_url) entry_url = zhihu_trimmed(request.source.source_url);
  if (!entry_url && question_id) {
    entry_url = fmt::format("https://{}/question/{}/answer/{}", kZhihuWebHost, *question_id, *answer_id);
  }
  std::optional<std::string> question_url = zhihu_trimmed(question.url);
  if (!question_url && question_id) question_url = fmt::format("https://{}/question/{}", kZhihuWebHost, *question_id);

  std::vector<std::string> topics;
  for (const std::string& topic : question.topics) {
    if (auto trimmed = zhihu_trimmed(topic)) topics.push_back(std::move(*trimmed));
  }
  const std::optional<std::string> detail = zhihu_trimmed(question.detail);

  KnowledgeEntryIngestRequest entry;
  entry.space_id = request.space_id;
  entry.kind = "zhihu-answer";
  entry.source = zhihu_source(request.source, *answer_id, kZhihuWebHost, entry_url);
  KnowledgeEntryContentInput& content = entry.content;
  content.title = *title;
  fill_zhihu_author(content, answer.author);
  std::string text = "# " + *title;
  if (detail) text += "\n\n## 问题描述\n" + *detail;
  text += "\n\n## 最高赞回答\n" + body.value_or("");
  content.text = std::move(text);
  content.excerpt = zhihu_excerpt(answer.excerpt, answer.text);
  content.html = html;
  content.description = detail;
  content.site_name = "知乎";
  content.tags = {"知乎", "知乎回答"};
  content.tags.insert(content.tags.end(), topics.begin(), topics.end());
  content.stats = zhihu_entry_stats(answer.stats);
  Json zhihu = {
      {"answer",
       {{"id", *answer_id},
        {"location", zhihu_text_or_null(zhihu_trimmed(answer.location))},
        {"publishedAt", zhihu_text_or_null(zhihu_trimmed(answer.published_at))},
        {"stats", zhihu_stats_json(answer.stats)},
        {"updatedAt", zhihu_text_or_null(zhihu_trimmed(answer.updated_at))},
        {"url", zhihu_text_or_null(entry_url)}}},
      {"contentType", "answer"},
      {"question",
       {{"detail", zhihu_text_or_null(detail)},
        {"followers", zhihu_count_or_null(question.followers)},
        {"id", zhihu_text_or_null(question_id)},
        {"title", *title},
        {"topics", topics},
        {"url", zhihu_text_or_null(question_url)},
        {"views", zhihu_count_or_null(question.views)}}}};
  content.metadata = Json{{"zhihu", std::move(zhihu)}};
  entry.options = request.options;
  if (!entry.options.dedupe_key) entry.options.dedupe_key = "zhihu-answer:" + *answer_id;
  entry.options.transcribe = false;
  return entry;
}

Result<KnowledgeEntryIngestRequest> zhihu_article_to_entry_request(const ZhihuArticleIngestRequest& request) {
  const ZhihuArticleInput& article = request.article;
  const std::optional<std::string> article_id = zhihu_trimmed(article.id);
  if (!article_id) return fail("zhihu article 缺少 article.id");
  const std::optional<std::string> title = zhihu_trimmed(article.title);
  if (!title) return fail("zhihu article 缺少 article.title");
  std::optional<std::string> body = zhihu_trimmed(article.text);
  if (!body) body = zhihu_trimmed(article.excerpt);
  const std::optional<std::string> html = zhihu_trimmed(article.html);
  if (!body && !html) return fail("zhihu article 缺少 article.text 或 article.html");
  const std::string entry_url =
      zhihu_trimmed(article.url).value_or(fmt::format("https://{}/p/{}", kZhihuColumnHost, *article_id));
  const std::optional<std::string> column_name = zhihu_trimmed(article.column.name);

  KnowledgeEntryIngestRequest entry;
  entry.space_id = request.space_id;
  entry.kind = "zhihu-article";
  entry.source = zhihu_source(request.source, *article_id, kZhihuColumnHost, entry_url);
  KnowledgeEntryContentInput& content = entry.content;
  content.title = *title;
  fill_zhihu_author(content, article.author);
  content.text = "# " + *title + "\n\n" + body.value_or("");
  content.excerpt = zhihu_excerpt(article.excerpt, article.text);
  content.html = html;
  content.site_name = "知乎专栏";
  content.tags = {"知乎", "知乎文章"};
  if (column_name) content.tags.push_back(*column_name);
  content.stats = zhihu_entry_stats(article.stats);
  const ZhihuArticleColumnInput& column = article.column;
  Json zhihu = {{"article",
                 {{"id", *article_id},
                  {"location", zhihu_text_or_null(zhihu_trimmed(article.location))},
                  {"publishedAt", zhihu_text_or_null(zhihu_trimmed(article.published_at))},
                  {"stats", zhihu_stats_json(article.stats)},
                  {"title", *title},
                  {"updatedAt", zhihu_text_or_null(zhihu_trimmed(article.updated_at))},
                  {"url", entry_url}}},
                {"column",
                 {{"coverUrl", zhihu_text_or_null(zhihu_trimmed(column.cover_url))},
                  {"description", zhihu_text_or_null(zhihu_trimmed(column.description))},
                  {"id", zhihu_text_or_null(zhihu_trimmed(column.id))},
                  {"name", zhihu_text_or_null(column_name)},
                  {"url", zhihu_text_or_null(zhihu_trimmed(column.url))}}},
                {"contentType", "article"}};
  content.metadata = Json{{"zhihu", std::move(zhihu)}};
  entry.assets.cover_url = zhihu_trimmed(article.cover_url);
  for (const std::string& url : article.image_urls) {
    if (auto trimmed = zhihu_trimmed(url)) entry.assets.image_urls.push_back(std::move(*trimmed));
  }
  entry.options = request.options;
  if (!entry.options.dedupe_key) entry.options.dedupe_key = "zhihu-article:" + *article_id;
  entry.options.transcribe = false;
  return entry;
}

Result<Json> ingest_zhihu_answer(const state::AppHandle* app, AppState& state, const ZhihuAnswerIngestRequest& request) {
  auto entry = zhihu_answer_to_entry_request(request);
  if (!entry) return fail(entry.error());
  return ingest_entry(app, state, std::move(*entry));
}

Result<Json> ingest_zhihu_article(const state::AppHandle* app, AppState& state,
                                  const ZhihuArticleIngestRequest& request) {
  auto entry = zhihu_article_to_entry_request(request);
  if (!entry) return fail(entry.error());
  return ingest_entry(app, state, std::move(*entry));
}

}  // namespace vantor::knowledge
