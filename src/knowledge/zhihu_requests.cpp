#include "knowledge/zhihu_requests.h"

#include "record_io/codec.h"

namespace vantor {

VANTOR_RECORD_ALL_DEFAULTED(knowledge::ZhihuQuestionInput, "ZhihuQuestionInput",
    optional("id", &R::id), optional("url", &R::url), defaulted("title", &R::title),
    optional("detail", &R::detail), defaulted("topics", &R::topics), optional("followers", &R::followers),
    optional("views", &R::views));

VANTOR_RECORD_ALL_DEFAULTED(knowledge::ZhihuAuthorInput, "ZhihuAuthorInput",
    optional("id", &R::id), defaulted("name", &R::name), optional("url", &R::url),
    optional("avatarUrl", &R::avatar_url), optional("headline", &R::headline));

VANTOR_RECORD_ALL_DEFAULTED(knowledge::ZhihuAnswerStatsInput, "ZhihuAnswerStatsInput",
    optional("upvotes", &R::upvotes), optional("comments", &R::comments), optional("collects", &R::collects),
    optional("likes", &R::likes));

VANTOR_RECORD_ALL_DEFAULTED(knowledge::ZhihuArticleStatsInput, "ZhihuArticleStatsInput",
    optional("upvotes", &R::upvotes), optional("comments", &R::comments), optional("collects", &R::collects),
    optional("likes", &R::likes));

VANTOR_RECORD_ALL_DEFAULTED(knowledge::ZhihuArticleColumnInput, "ZhihuArticleColumnInput",
    optional("id", &R::id), optional("name", &R::name), optional("url", &R::url),
    optional("description", &R::description), optional("coverUrl", &R::cover_url));

VANTOR_RECORD_ALL_DEFAULTED(knowledge::ZhihuAnswerInput, "ZhihuAnswerInput",
    defaulted("id", &R::id), optional("url", &R::url), optional("text", &R::text), optional("html", &R::html),
    optional("excerpt", &R::excerpt), optional("publishedAt", &R::published_at),
    optional("updatedAt", &R::updated_at), optional("location", &R::location),
    defaulted("author", &R::author), defaulted("stats", &R::stats));

VANTOR_RECORD_ALL_DEFAULTED(knowledge::ZhihuArticleInput, "ZhihuArticleInput",
    defaulted("id", &R::id), optional("url", &R::url), defaulted("title", &R::title),
    optional("text", &R::text), optional("html", &R::html), optional("excerpt", &R::excerpt),
    optional("publishedAt", &R::published_at), optional("updatedAt", &R::updated_at),
    optional("location", &R::location), defaulted("author", &R::author), defaulted("column", &R::column),
    defaulted("stats", &R::stats), defaulted("imageUrls", &R::image_urls),
    optional("coverUrl", &R::cover_url));

VANTOR_RECORD_ALL_DEFAULTED(knowledge::ZhihuAnswerIngestRequest, "ZhihuAnswerIngestRequest",
    optional("spaceId", &R::space_id), defaulted("source", &R::source), defaulted("question", &R::question),
    defaulted("answer", &R::answer), defaulted("options", &R::options));

VANTOR_RECORD_ALL_DEFAULTED(knowledge::ZhihuArticleIngestRequest, "ZhihuArticleIngestRequest",
    optional("spaceId", &R::space_id), defaulted("source", &R::source), defaulted("article", &R::article),
    defaulted("options", &R::options));

}  // namespace vantor

namespace vantor::knowledge {

VANTOR_DEFINE_RECORD_IO(ZhihuQuestionInput)
VANTOR_DEFINE_RECORD_IO(ZhihuAuthorInput)
VANTOR_DEFINE_RECORD_IO(ZhihuAnswerStatsInput)
VANTOR_DEFINE_RECORD_IO(ZhihuArticleStatsInput)
VANTOR_DEFINE_RECORD_IO(ZhihuArticleColumnInput)
VANTOR_DEFINE_RECORD_IO(ZhihuAnswerInput)
VANTOR_DEFINE_RECORD_IO(ZhihuArticleInput)
VANTOR_DEFINE_RECORD_IO(ZhihuAnswerIngestRequest)
VANTOR_DEFINE_RECORD_IO(ZhihuArticleIngestRequest)

Result<ZhihuAnswerIngestRequest> zhihu_answer_request_from_text(std::string_view text) {
  return record_io::from_text<ZhihuAnswerIngestRequest>(text);
}

Result<ZhihuAnswerIngestRequest> zhihu_answer_request_from_value(Json payload) {
  return record_io::from_value<ZhihuAnswerIngestRequest>(std::move(payload));
}

Result<ZhihuArticleIngestRequest> zhihu_article_request_from_text(std::string_view text) {
  return record_io::from_text<ZhihuArticleIngestRequest>(text);
}

Result<ZhihuArticleIngestRequest> zhihu_article_request_from_value(Json payload) {
  return record_io::from_value<ZhihuArticleIngestRequest>(std::move(payload));
}

}  // namespace vantor::knowledge
