/*
 * Checks how Zhihu answers and articles become knowledge entries: text, tags, source link, dedupe
 * key and metadata. The answer tests start from one complete request and change single fields, so
 * a different result traces back to that field. Conversion is checked on the returned value alone;
 * the article test then passes the same request on to ingestion in a KnowledgeWorld and looks at
 * the entry id, the stored file and the answer to a second ingest.
 */
#include "knowledge/zhihu_conversion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "knowledge_world.h"

namespace vantor::knowledge {
namespace {

// The padding, the blank topic and the repeated topic feed the trimming checks below. Upvotes stay
// unset, so the like count comes from likes alone.
ZhihuAnswerIngestRequest answer_request() {
  ZhihuAnswerIngestRequest request;
  request.answer.id = " 123 ";
  request.answer.text = "回答正文";
  request.question.id = "9";
  request.question.title = "  为什么？ ";
  request.question.topics = {" 哲学 ", "", "哲学"};
  request.answer.author.name = " 张三 ";
  request.answer.author.url = "https://www.zhihu.com/people/zs";
  request.answer.stats.likes = 5;
  return request;
}

TEST(ZhihuAnswerConversion, ComposesTextTagsSourceAndMetadata) {
  auto entry = zhihu_answer_to_entry_request(answer_request());
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->kind, "zhihu-answer");
  EXPECT_EQ(entry->content.title, "为什么？");
  EXPECT_EQ(entry->content.text, "# 为什么？\n\n## 最高赞回答\n回答正文");
  EXPECT_EQ(entry->content.excerpt, "回答正文");
  // Topics are trimmed and blank ones dropped, but repeats stay: " 哲学 ", "" and "哲学" give two
  // equal tags after the two fixed ones.
  EXPECT_EQ(entry->content.tags, (std::vector<std::string>{"知乎", "知乎回答", "哲学", "哲学"}));
  EXPECT_EQ(entry->content.author, "张三");
  EXPECT_EQ(entry->content.author_profile_url, entry->content.author_url);
  EXPECT_EQ(entry->content.stats->likes, 5);
  EXPECT_EQ(entry->source.external_id, "123");
  EXPECT_EQ(entry->source.source_domain, "www.zhihu.com");
  EXPECT_EQ(entry->source.source_link, "https://www.zhihu.com/question/9/answer/123");
  EXPECT_EQ(entry->options.dedupe_key, "zhihu-answer:123");
  EXPECT_FALSE(entry->options.transcribe);
  const Json& zhihu = (*entry->content.metadata)["zhihu"];
  EXPECT_EQ(zhihu["contentType"], "answer");
  EXPECT_EQ(zhihu["question"]["url"], "https://www.zhihu.com/question/9");
  EXPECT_EQ(zhihu["answer"]["stats"], Json({{"collects", nullptr}, {"comments", nullptr}, {"likes", 5}, {"upvotes", nullptr}}));

  ZhihuAnswerIngestRequest upvoted = answer_request();
  upvoted.answer.stats.upvotes = 10;
  upvoted.answer.text.reset();
  upvoted.answer.html = "<p>x</p>";
  upvoted.question.id.reset();
  upvoted.options.transcribe = true;
  auto html_only = zhihu_answer_to_entry_request(upvoted);
  ASSERT_TRUE(html_only);
  // Upvotes win over likes when both are set, 10 over 5. With only html given, the headings stay
  // with no text after them. Without a question id no answer address can be built, so the link is
  // absent and the metadata holds null.
  EXPECT_EQ(html_only->content.stats->likes, 10);
  EXPECT_EQ(html_only->content.text, "# 为什么？\n\n## 最高赞回答\n");
  EXPECT_EQ(html_only->content.excerpt, std::nullopt);
  EXPECT_EQ(html_only->source.source_link, std::nullopt);
  EXPECT_EQ((*html_only->content.metadata)["zhihu"]["answer"]["url"], nullptr);
  // Asking for transcription has no effect on an answer.
  EXPECT_FALSE(html_only->options.transcribe);
}

TEST(ZhihuConversion, RefusesIncompleteItems) {
  struct Case {
    std::function<void(ZhihuAnswerIngestRequest&)> change;
    std::string error;
  };
  const Case cases[] = {
      {[](auto& r) { r.answer.id = " "; }, "zhihu answer 缺少 answer.id"},
      {[](auto& r) { r.question.title = "   "; }, "zhihu answer 缺少 question.title"},
      {[](auto& r) { r.answer.text.reset(); }, "zhihu answer 缺少 answer.text 或 answer.html"},
  };
  // Each case changes a fresh request, so one removal cannot mask another. Blank strings count as
  // missing, like an absent value.
  for (const Case& c : cases) {
    ZhihuAnswerIngestRequest request = answer_request();
    c.change(request);
    EXPECT_EQ(zhihu_answer_to_entry_request(request).error().message(), c.error);
  }
  ZhihuArticleIngestRequest article;
  article.article.id = "7";
  article.article.title = "标题";
  EXPECT_EQ(zhihu_article_to_entry_request(article).error().message(), "zhihu article 缺少 article.text 或 article.html");
}

TEST(ZhihuArticleConversion, BuildsTheColumnAddressAndIngestsAsANote) {
  ZhihuArticleIngestRequest request;
  request.article.id = "42";
  request.article.title = "专栏文章";
  request.article.text = "正文";
  request.article.column.name = " 我的专栏 ";
  request.article.image_urls = {" ", " data:image/png;base64,iVBORw0KGgpkYXRh "};
  auto entry = zhihu_article_to_entry_request(request);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->source.source_link, "https://zhuanlan.zhihu.com/p/42");
  EXPECT_EQ(entry->content.tags, (std::vector<std::string>{"知乎", "知乎文章", "我的专栏"}));
  // The blank address is dropped and the other loses its padding.
  EXPECT_EQ(entry->assets.image_urls, std::vector<std::string>{"data:image/png;base64,iVBORw0KGgpkYXRh"});
  EXPECT_EQ((*entry->content.metadata)["zhihu"]["column"]["name"], "我的专栏");

  KnowledgeWorld world;
  auto first = ingest_zhihu_article(nullptr, *world.state, request);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["entryId"], "knowledge-42");
  EXPECT_TRUE(std::filesystem::exists(world.knowledge() / "zhihu" / "knowledge-42" / "meta.json"));
  // With updates off, a second ingest of the same article still succeeds and reports that it
  // matched by dedupe key.
  request.options.allow_update = false;
  auto second = ingest_zhihu_article(nullptr, *world.state, request);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["duplicateBy"], "dedupeKey");
}

}  // namespace
}  // namespace vantor::knowledge
