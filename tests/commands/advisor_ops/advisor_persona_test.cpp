/*
 * Runs the persona and prompt optimisation channels against a stub HTTP service that plays both
 * the chat model and the web search. A World is given settings that point at the stub, a call is
 * made, and the recorded requests are read back by index to check the prompts sent as well as the
 * answer returned. The index counts every model request since the stub was set up, refused ones
 * included, so an added call shifts the later numbers. Prompt files written to a temporary library
 * decide whether an installed template or a built-in text is used.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/advisor_ops/advisor_world.h"
#include "commands/advisor_ops/operations.h"
#include "diagnostics/metrics.h"
#include "diagnostics/metrics_slot.h"
#include "helpers/prompt_library.h"
#include "support/cloud_service_stub.h"

namespace vantor::commands::advisor_ops {
namespace {

namespace fs = std::filesystem;
using advisor_test_world::advisor;
using advisor_test_world::World;
using advisor_test_world::write_text;

// A chat provider on loopback whose research answer (the JSON-mode request) and final
// answer are set per test; every request body is kept.
struct PersonaModel {
  testing::CloudServiceStub provider;
  std::string research_reply = R"({"personality":"冷静","prompt":"  "})";
  std::string final_reply = "# 角色文档";
  int failing = 0;  // the first `failing` requests fail
  Json search_results = Json::array();  // the web search's results; null: the search fails

  // Both handlers capture this and read the fields when a request arrives, so a test can change a
  // reply between two calls. A copied or moved PersonaModel would leave them pointing at the old
  // object.
  PersonaModel() {
    provider.on("/v1/chat/completions", [this](const testing::CloudRequest& request) {
      // Comes before the body is examined, so the countdown hits whichever model request arrives
      // next, research or final.
      if (failing > 0) {
        --failing;
        return testing::CloudReply{500, R"({"error":{"message":"down"}})"};
      }
      const Json body = Json::parse(request.body);
      // The structured research call is known by its "response_format". The plain retry has none
      // and is known by a phrase of its prompt; without that second test it would get the final
      // reply. The phrase is sought in the raw body, so it matches only while the Chinese text is
      // sent unescaped.
      const bool research = body.contains("response_format") || request.body.find("研究 JSON。频道名") != std::string::npos;
      const std::string& content = research ? research_reply : final_reply;
      // The additional braces around the message object make "choices" an array with one element.
      return testing::CloudReply{200, Json{{"choices", {{{"message", {{"content", content}}}}}}}.dump()};
    });
    provider.on("/search", [this](const testing::CloudRequest&) {
      if (search_results.is_null()) return testing::CloudReply{500, "{}"};
      return testing::CloudReply{200, Json{{"results", search_results}}.dump()};
    });
  }
  // Model and search share one stub and differ by path: "/v1" plus "/chat/completions" gives the
  // path of the first handler.
  Json settings() const {
    return Json{{"api_endpoint", provider.base_url() + "/v1"},
                {"model_name", "m"},
                {"search_provider", "searxng"},
                {"search_endpoint", provider.base_url()}};
  }
  // The messages of the n-th model request.
  Json messages(std::size_t n) const {
    // Counts from zero. at() throws when fewer requests were made, so a call that never happened
    // fails the test.
    return Json::parse(provider.requests_to("/v1/chat/completions").at(n).body)["messages"];
  }
};

// The override is set through a free function and would carry over into later tests. Clearing it
// in the destructor also covers a test that an ASSERT ends early.
struct PromptLibrary {
  explicit PromptLibrary(const fs::path& root) { helpers::set_prompt_library_root_override(root); }
  ~PromptLibrary() { helpers::set_prompt_library_root_override(std::nullopt); }
};

TEST(AdvisorPersona, GathersEvidenceRendersPromptsAndFallsBack) {
  PersonaModel model;
  World world({advisor("a1")}, model.settings());
  const fs::path library = world.root() / "library";
  PromptLibrary use(library);
  // One placeholder for each piece of evidence, parted by bars so the checks can tell them apart.
  // The channel description has single braces and the others double ones, so both spellings must
  // be replaced.
  write_text(library / "runtime/advisors/generate_persona_research_user.txt",
             "{{channel_name}}|{{knowledge_language}}|{channel_description}|{{video_titles}}|{{existing_context}}|"
             "{{advisor_knowledge_corpus}}|{{manuscript_corpus}}|{{search_summary}}");
  write_text(library / "runtime/advisors/generate_persona_final_user.txt", "final {{research_json}}");
  write_text(world.workspace() / "advisors/a1/knowledge/n.md", "knowledge text");
  // Written out of order, so that finding a.md before b.md below shows sorting and not creation
  // order. All three mention the channel name and count as hits, the .txt file included; other.md
  // does not mention it and is left out.
  for (const char* name : {"b.md", "a.md", "c.txt"}) {
    write_text(world.workspace() / "manuscripts" / name, std::string("about Lena ") + name);
  }
  write_text(world.workspace() / "manuscripts/other.md", "unrelated");
  // The second result has a number as title and neither URL nor snippet. It is kept with blank
  // fields instead of being dropped, which gives two search hits and the empty "Result 2" below.
  model.search_results = {{{"title", "T"}, {"url", "U"}, {"snippet", "S"}}, {{"title", 5}}};

  const Json answer = world.value("advisors:generate-persona", {{"advisorId", "a1"},
                                                                {"channelName", "Lena"},
                                                                {"videoTitles", {"One", "Two"}}});
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["prompt"], "# 角色文档");
  EXPECT_EQ(answer["systemPrompt"], "# 角色文档");  // a blank research "prompt" is passed over
  EXPECT_EQ(answer["personality"], "冷静");
  // The research is returned as the model gave it, with the blank "prompt" still in it.
  EXPECT_EQ(answer["research"], (Json{{"personality", "冷静"}, {"prompt", "  "}}));

  const std::string research_user = model.messages(0).back()["content"];
  EXPECT_TRUE(research_user.starts_with("Lena|中文|(无频道描述)|1. One\n2. Two|Advisor ID: a1\nName: Ada")) << research_user;
  EXPECT_NE(research_user.find("Knowledge Evidence 1\nFile: n.md\nExcerpt:\nknowledge text"), std::string::npos);
  const auto a = research_user.find("File: a.md"), b = research_user.find("File: b.md");
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b);
  EXPECT_EQ(research_user.find("other.md"), std::string::npos);
  EXPECT_TRUE(research_user.ends_with("Result 1\nTitle: T\nURL: U\nSnippet: S\n\nResult 2\nTitle: \nURL: \nSnippet: "))
      << research_user;
  const auto searches = model.provider.requests_to("/search");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_NE(searches[0].query.find("q=Lena"), std::string::npos) << searches[0].query;
  // The system prompt without an installed file is the fallback sentence, unrendered.
  EXPECT_EQ(model.messages(0).front()["content"], "你是 Vantor 内部的智囊团角色研究代理，负责做角色研究并输出严格 JSON。");
  // The research enters the final prompt indented by two spaces, so the layout is part of the
  // comparison.
  EXPECT_EQ(model.messages(1).back()["content"], "final {\n  \"personality\": \"冷静\",\n  \"prompt\": \"  \"\n}");

  const auto metrics = diagnostics::metrics_slot(world.state())
                           .with([](const diagnostics::DiagnosticsState& d) { return d.persona_metrics; }, "poisoned");
  ASSERT_TRUE(metrics && metrics->size() == 1);
  // The name comes from the stored record, not from the "channelName" of the request, which is
  // Lena.
  EXPECT_EQ(metrics->front().session_advisor_name, "Ada");
  EXPECT_EQ(metrics->front().advisor_knowledge_hit_count, 1);
  EXPECT_EQ(metrics->front().manuscript_hit_count, 3);
  EXPECT_EQ(metrics->front().search_hit_count, 2);
  // Generating a persona announces no change to the members.
  EXPECT_TRUE(world.changed().empty());
}

// Neither an answer without JSON nor a failed search stops the generation: the research becomes an
// empty object, the final document doubles as system prompt, and the personality is built from the
// channel name.
TEST(AdvisorPersona, ResearchWithoutJsonAndPlainFallbacks) {
  PersonaModel model;
  model.research_reply = "no json here";
  model.search_results = nullptr;
  World world({}, model.settings());
  PromptLibrary use(world.root() / "empty-library");
  const Json answer = world.value("advisors:generate-persona", {{"channelName", "Kai"}});
  EXPECT_EQ(answer["research"], Json::object());
  EXPECT_EQ(answer["systemPrompt"], answer["prompt"]);
  EXPECT_EQ(answer["personality"], "模仿 Kai 的内容风格与表达方式");
  EXPECT_EQ(model.messages(0).back()["content"], "请根据证据做角色研究并输出严格 JSON。");  // no evidence without a prompt file

  // A failing structured call is retried once as a plain call without system prompt.
  model.failing = 1;
  model.research_reply = R"({"description":"","personality_summary":"快"})";
  const Json retried = world.value("advisors:generate-persona", {{"channelName", "Kai"}, {"videoTitles", {"x", "y"}}});
  // Here the system prompt comes back empty, whereas the empty research object above led to the
  // final document. "personality_summary" serves when "personality" is absent.
  EXPECT_EQ(retried["systemPrompt"], "");
  EXPECT_EQ(retried["personality"], "快");
  // Requests 0 and 1 belong to the first generation, 2 is the refused structured call and 3 its
  // plain retry.
  const Json plain = model.messages(3);
  ASSERT_EQ(plain.size(), 1u);
  // The missing description leaves nothing between its label and the comma, and the titles are
  // joined with " / ".
  EXPECT_EQ(plain[0]["content"], "请为一个基于 YouTube 频道创建的智囊团成员生成研究 JSON。频道名：Kai，频道简介：，视频标题：x / y");
}

TEST(AdvisorPersona, NoModelFailsTheRequest) {
  // A search provider that needs a key it lacks: the search fails without leaving the machine.
  World world({advisor("a1")}, Json{{"search_provider", "tavily"}});
  auto outcome = world.call("advisors:generate-persona", {{"advisorId", "a1"}});
  ASSERT_TRUE(outcome.is_error());
  // The error reported is the one about the model, not the one about the search.
  EXPECT_EQ(outcome.error_text(), "当前未配置可用模型");
}

TEST(AdvisorPromptOptimisation, QuickAndDeepWithFallbacks) {
  PersonaModel model;
  model.final_reply = "  optimised  ";
  World world({}, model.settings());
  const fs::path library = world.root() / "library";
  PromptLibrary use(library);
  write_text(library / "runtime/advisors/optimize_system.txt", " \n\t\n");  // blank: the built-in text

  // The model's text is returned with its surrounding spaces. An empty payload still sends a user
  // message, with empty content.
  EXPECT_EQ(world.value("advisors:optimize-prompt"), (Json{{"prompt", "  optimised  "}, {"success", true}}));
  EXPECT_TRUE(model.messages(0)[0]["content"].get<std::string>().starts_with("你是一个专业的 Prompt 工程师。"));
  EXPECT_EQ(model.messages(0)[1]["content"], "");

  // With only a personality given, the name falls back to a generic one, the personality fills the
  // description line, and the sections for search and knowledge keep their headings without
  // content.
  world.value("advisors:optimize-prompt-deep", {{"personality", "沉稳"}});
  const std::string user = model.messages(1)[1]["content"];
  EXPECT_TRUE(user.starts_with("## 角色基本信息\n- 名称: 智囊团成员\n- 一句话描述: 沉稳\n- 当前设定: \n\n## 网络搜索结果\n\n\n## 知识库内容样本\n\n\n"))
      << user;

  model.failing = 1;
  // Written after the deep call above, which used the built-in text, so the library is looked up
  // again for each call.
  write_text(library / "runtime/advisors/optimize_deep_user.txt", "name={{name}}");
  EXPECT_EQ(world.value("advisors:optimize-prompt-deep", {{"name", "Li"}})["prompt"], "  optimised  ");
  // The quick call was request 0, the first deep call 1, the refused one 2, and the plain retry is
  // 3. The retry keeps the rendered user prompt and drops the system message.
  const Json plain = model.messages(3);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0]["content"], "name=Li");
}

}  // namespace
}  // namespace vantor::commands::advisor_ops
