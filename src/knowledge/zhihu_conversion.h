#pragma once

// A Zhihu answer or column article turned into an ordinary knowledge note request
// (kind "zhihu-answer" or "zhihu-article") with its Markdown text, excerpt, tags and
// the platform data under the metadata key "zhihu", and handed to `ingest_entry`.

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "knowledge/ingest_requests.h"
#include "knowledge/zhihu_requests.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge {

inline constexpr std::string_view kZhihuWebHost = "www.zhihu.com";
inline constexpr std::string_view kZhihuColumnHost = "zhuanlan.zhihu.com";

// The entry request of an answer; fails with "zhihu answer 缺少 answer.id",
// "… question.title" or "… answer.text 或 answer.html".
Result<KnowledgeEntryIngestRequest> zhihu_answer_to_entry_request(const ZhihuAnswerIngestRequest& request);

// The same for an article ("zhihu article 缺少 …").
Result<KnowledgeEntryIngestRequest> zhihu_article_to_entry_request(const ZhihuArticleIngestRequest& request);

// The conversion, then `ingest_entry`; its answer or error unchanged.
Result<Json> ingest_zhihu_answer(const state::AppHandle* app, AppState& state, const ZhihuAnswerIngestRequest& request);
Result<Json> ingest_zhihu_article(const state::AppHandle* app, AppState& state,
                                  const ZhihuArticleIngestRequest& request);

}  // namespace vantor::knowledge
