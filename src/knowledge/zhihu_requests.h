#pragma once

// The Zhihu answer and article requests as the browser extension and the library view
// send them. Values are carried exactly as read (nothing trimmed or checked here); the
// reading rules are those of the knowledge entry request: every key optional, unlisted
// keys skipped, a key given twice or a value of the wrong type fails, null only for
// optional texts and integers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "knowledge/ingest_requests.h"
#include "record_io/record_io.h"

namespace vantor::knowledge {

struct ZhihuQuestionInput {
  std::optional<std::string> id;
  std::optional<std::string> url;
  std::string title;
  std::optional<std::string> detail;
  std::vector<std::string> topics;
  std::optional<std::int64_t> followers;
  std::optional<std::int64_t> views;

  bool operator==(const ZhihuQuestionInput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ZhihuQuestionInput);

struct ZhihuAuthorInput {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> url;
  std::optional<std::string> avatar_url;
  std::optional<std::string> headline;

  bool operator==(const ZhihuAuthorInput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ZhihuAuthorInput);

struct ZhihuAnswerStatsInput {
  std::optional<std::int64_t> upvotes;
  std::optional<std::int64_t> comments;
  std::optional<std::int64_t> collects;
  std::optional<std::int64_t> likes;

  bool operator==(const ZhihuAnswerStatsInput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ZhihuAnswerStatsInput);

struct ZhihuArticleStatsInput {
  std::optional<std::int64_t> upvotes;
  std::optional<std::int64_t> comments;
  std::optional<std::int64_t> collects;
  std::optional<std::int64_t> likes;

  bool operator==(const ZhihuArticleStatsInput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ZhihuArticleStatsInput);

struct ZhihuArticleColumnInput {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::optional<std::string> description;
  std::optional<std::string> cover_url;

  bool operator==(const ZhihuArticleColumnInput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ZhihuArticleColumnInput);

struct ZhihuAnswerInput {
  std::string id;
  std::optional<std::string> url;
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::optional<std::string> excerpt;
  std::optional<std::string> published_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> location;
  ZhihuAuthorInput author;
  ZhihuAnswerStatsInput stats;

  bool operator==(const ZhihuAnswerInput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ZhihuAnswerInput);

struct ZhihuArticleInput {
  std::string id;
  std::optional<std::string> url;
  std::string title;
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::optional<std::string> excerpt;
  std::optional<std::string> published_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> location;
  ZhihuAuthorInput author;
  ZhihuArticleColumnInput column;
  ZhihuArticleStatsInput stats;
  std::vector<std::string> image_urls;
  std::optional<std::string> cover_url;

  bool operator==(const ZhihuArticleInput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ZhihuArticleInput);

// One answer and the question it answers.
struct ZhihuAnswerIngestRequest {
  std::optional<std::string> space_id;
  KnowledgeSourceInput source;
  ZhihuQuestionInput question;
  ZhihuAnswerInput answer;
  KnowledgeIngestOptionsInput options;

  bool operator==(const ZhihuAnswerIngestRequest&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ZhihuAnswerIngestRequest);

// One column article.
struct ZhihuArticleIngestRequest {
  std::optional<std::string> space_id;
  KnowledgeSourceInput source;
  ZhihuArticleInput article;
  KnowledgeIngestOptionsInput options;

  bool operator==(const ZhihuArticleIngestRequest&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ZhihuArticleIngestRequest);

// The requests read from a body text or from a parsed channel payload; both give the
// same record.
Result<ZhihuAnswerIngestRequest> zhihu_answer_request_from_text(std::string_view text);
Result<ZhihuAnswerIngestRequest> zhihu_answer_request_from_value(Json payload);
Result<ZhihuArticleIngestRequest> zhihu_article_request_from_text(std::string_view text);
Result<ZhihuArticleIngestRequest> zhihu_article_request_from_value(Json payload);

}  // namespace vantor::knowledge
