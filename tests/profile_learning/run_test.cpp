/*
 * Runs the whole learning pass over an account folder, with a local stub answering as the chat
 * model. Posts go in as files, refresh_own_account_profile reads them, and the tests look at the
 * files it leaves and at the requests the stub received. The request count shows whether a stored
 * answer was reused, and several tests run the pass again on the same folder because the result
 * depends on what an earlier run left there. The last two tests cover the completeness rule and
 * the account lock on their own.
 */
#include "profile_learning/run.h"

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "profile_learning/account_files.h"
#include "state/app_state.h"
#include "support/cloud_service_stub.h"
#include "support/temp_home.h"

namespace vantor::profile_learning {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRunCompletions = "/v1/chat/completions";

// Paths relative to the account folder. A run with enough posts and a model answer writes all of
// them; the test with no posts lists the two that are then absent.
const char* const kRunLearningFiles[] = {
    "distillation/evidence-pack.json", "distillation/stats.json",
    "distillation/data-draft.md",      "distillation/ai-distillation-task.md",
    "distillation/ai-result.json",     "distillation/quality-report.json",
    "CreatorProfile.md",               "writing-style-skill/SKILL.md",
    "memory-candidates.json",          "learning-summary.md",
    "distillation/knowledge-projection.json", "profile.json",
};

std::string run_file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run_write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A relative __FILE__ is relative to the build folder, the parent of the folder that
// holds the test program (ctest runs it from there, not from the build folder).
fs::path run_fixture_posts() {
  fs::path source(__FILE__);
  if (source.is_relative()) source = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / source;
  return fs::weakly_canonical(source).parent_path() / "fixtures" / "posts";
}

// The extra braces make choices an array with one object in it, the shape of a chat completion
// reply. The content is itself JSON held as text, so the caller has to parse it a second time.
std::string completion_with(const std::string& content) {
  return Json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

// The first pillar and the guardrail rule come back in profile.json as positioning and
// forbiddenTopics, which is how the tests see that the answer was used.
const char* const kRunDistillation =
    R"({"strategyLayer":{"contentPillars":["通勤穿搭","职场形象"]},"contentLayer":{"ctaStyle":"提问互动"},)"
    R"("guardrails":[{"rule":"不推荐超出预算的单品","evidence":"p02"}]})";

// An account folder beside an application whose chat model is the stub.
struct RunWorld {
  // Members are destroyed in reverse order, so the application state goes first, while the stub
  // and the folder it may still use exist.
  testing::CloudServiceStub model;
  testing::TempHome home;
  fs::path account = home.root() / "accounts" / "red-1";
  std::unique_ptr<AppState> state;

  explicit RunWorld(bool with_model = true) {
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
    // Without a model both settings stay unset, which is the case where no request may be made.
    if (with_model) {
      store.settings["api_endpoint"] = model.base_url() + "/v1";
      store.settings["model_name"] = "m1";
    }
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
    // Set before a run can start. A test that needs another answer calls on() again for the same
    // path.
    model.on(kRunCompletions, testing::CloudReply{200, completion_with(kRunDistillation)});
  }
  // Gives a pending store save up to five seconds to finish before the temporary folder goes away.
  ~RunWorld() {
    for (int wait = 0; wait < 1000 && state->store_save_pending->load(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void copy_fixture_posts() {
    fs::create_directories(account / "posts");
    for (const auto& entry : fs::directory_iterator(run_fixture_posts())) {
      fs::copy_file(entry.path(), account / "posts" / entry.path().filename());
    }
  }
  // `complete` posts long enough to learn from, then short ones up to `total`.
  void write_posts(int total, int complete) {
    for (int index = 0; index < total; ++index) {
      // A long post has 8 characters of title and 12 of text, above the 12 that count as complete;
      // a short one has a single character. Likes rise with the index, so the posts have a
      // definite order.
      Json post = {{"platformPostId", "g" + std::to_string(index)},
                   {"title", index < complete ? "一个足够长的标题" : "短"},
                   {"content", index < complete ? "这是一段足够长的正文内容" : ""},
                   {"stats", {{"likes", index}}}};
      run_write_file(account / "posts" / ("g" + std::to_string(index) + ".json"), post.dump());
    }
  }
  Result<ProfileRefreshReport> run() { return refresh_own_account_profile(account, 1, *state); }
  std::size_t model_calls() const { return model.requests_to(kRunCompletions).size(); }
  std::string file(const std::string& name) const { return run_file_text(account / name); }
};

TEST(ProfileLearningRun, TwelvePostsWriteEveryFileAndReuseTheStoredAnswer) {
  RunWorld world;
  world.copy_fixture_posts();
  // Stands for data from the import. The run adds its own keys and must leave the username as it
  // is.
  run_write_file(world.account / "profile.json", R"({"platform":"red","username":"小明"})");
  auto report = world.run();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->post_count, 12u);
  for (const char* name : kRunLearningFiles) EXPECT_TRUE(fs::is_regular_file(world.account / name)) << name;

  // Ends the test if there was no request, because the next line takes the first one.
  ASSERT_EQ(world.model_calls(), 1u);
  const Json body = Json::parse(world.model.requests_to(kRunCompletions)[0].body);
  EXPECT_EQ(body["model"], "m1");
  EXPECT_EQ(body["response_format"], Json({{"type", "json_object"}}));
  EXPECT_EQ(body["max_tokens"], 4096);
  EXPECT_EQ(body["temperature"], 0.7);
  EXPECT_EQ(body["messages"][0], Json({{"role", "system"}, {"content", kDistillationSystemPrompt}}));
  const std::string user = body["messages"][1]["content"];
  // The prompt carries the statistics in pretty-printed form, so the file is parsed and printed
  // again before comparing.
  const std::string stats = dump_pretty(Json::parse(world.file("distillation/stats.json")));
  // The match stops at the opening brace of the evidence pack. The part before it has to match
  // exactly, but where the pack is cut is not checked here.
  EXPECT_TRUE(user.starts_with("请基于以下证据包提炼账号创作风格。\n\n## 统计摘要\n" + stats + "\n\n## 数据底稿\n" +
                               world.file("distillation/data-draft.md") + "\n\n## 证据包（截取前 3000 字符）\n{"))
      << user.substr(0, 200);

  const Json stored = Json::parse(world.file("distillation/ai-result.json"));
  EXPECT_EQ(stored["postCount"], 12);
  EXPECT_EQ(stored["result"], Json::parse(kRunDistillation));
  EXPECT_EQ(stored["generatedAt"].get<std::string>().size(), 13u);
  const Json profile = Json::parse(world.file("profile.json"));
  EXPECT_EQ(profile["username"], "小明");
  // Built from the first content pillar of the model answer; the second one does not appear.
  EXPECT_EQ(profile["positioning"], "以通勤穿搭为核心的创作者");
  // Only the rule text is taken over; the evidence beside it stays in ai-result.json.
  EXPECT_EQ(profile["forbiddenTopics"], Json({"不推荐超出预算的单品"}));
  // The profile carries the same time as the report, so both can be traced to one run.
  EXPECT_EQ(profile["profileUpdatedAt"], report->generated_at);

  // The same post count: the stored answer stands, no second request, file untouched.
  const std::string first_answer = world.file("distillation/ai-result.json");
  // The folder still holds 12 posts and the stored answer says postCount 12, so that answer is
  // used again.
  auto again = world.run();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(world.model_calls(), 1u);
  EXPECT_EQ(world.file("distillation/ai-result.json"), first_answer);
  EXPECT_EQ(Json::parse(world.file("profile.json"))["positioning"], "以通勤穿搭为核心的创作者");

  // One more post: the model is asked again and its answer replaces the file.
  run_write_file(world.account / "posts" / "post-13.json", R"({"platformPostId":"p13","title":"新的一篇长标题","content":"足够长的正文内容"})");
  // The 13 posts no longer match the stored count of 12, which is what makes the stored answer out
  // of date.
  ASSERT_TRUE(world.run());
  EXPECT_EQ(world.model_calls(), 2u);
  EXPECT_EQ(Json::parse(world.file("distillation/ai-result.json"))["postCount"], 13);
}

TEST(ProfileLearningRun, AFencedAnswerGivesNoDistillationAndTheRunGoesOn) {
  RunWorld world;
  world.copy_fixture_posts();
  // Replaces the plain reply set by the constructor with the same JSON inside a Markdown code
  // fence, which the run does not accept as JSON.
  world.model.on(kRunCompletions, testing::CloudReply{200, completion_with(std::string("```json\n") +
                                                                           kRunDistillation + "\n```")});
  // A count of 11 against 12 posts forces a request. Since its answer cannot be used, the older
  // file must stay byte for byte, yet its result is not used for the profile.
  const std::string older = R"({"generatedAt":"1","postCount":11,"result":{"old":true}})";
  run_write_file(world.account / "distillation" / "ai-result.json", older);
  auto report = world.run();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(world.model_calls(), 1u);
  EXPECT_EQ(world.file("distillation/ai-result.json"), older);
  const Json profile = Json::parse(world.file("profile.json"));
  EXPECT_NE(profile["positioning"], "以通勤穿搭为核心的创作者");
  // Without a distillation the positioning falls back to text that begins with a hashtag.
  EXPECT_TRUE(profile["positioning"].get<std::string>().starts_with("以#")) << profile;
}

TEST(ProfileLearningRun, AsksTheModelOnlyForALargeAndCompleteEnoughSample) {
  struct Case {
    int total, complete;
    bool with_model;
    std::size_t calls;
  };
  // Nine posts are too few even when all are complete. With ten posts, 3 complete ones are enough
  // and 2 are not. The last row has plenty of posts but no model set, so the run succeeds without
  // asking.
  for (const Case& c : {Case{9, 9, true, 0}, Case{10, 3, true, 1}, Case{10, 2, true, 0}, Case{12, 12, false, 0}}) {
    RunWorld world(c.with_model);
    world.write_posts(c.total, c.complete);
    auto report = world.run();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(world.model_calls(), c.calls) << c.total << "/" << c.complete;
    // The answer file exists only where the model was asked, so a skipped request leaves no empty
    // file behind.
    EXPECT_EQ(fs::exists(world.account / "distillation" / "ai-result.json"), c.calls == 1) << c.total;
  }

  // A stored answer for this count without "result": no distillation and no request.
  RunWorld world;
  world.write_posts(10, 10);
  // The count matches the 10 posts, so the file is taken as the answer for this sample even though
  // it holds nothing to use. The run then goes on with default texts, such as the general audience
  // below.
  run_write_file(world.account / "distillation" / "ai-result.json", R"({"postCount":10})");
  ASSERT_TRUE(world.run());
  EXPECT_EQ(world.model_calls(), 0u);
  EXPECT_EQ(Json::parse(world.file("profile.json"))["audience"], "对相关内容感兴趣的读者");
}

TEST(ProfileLearningRun, AnEmptyAccountWritesEveryFileFromEmptyResults) {
  // The account folder does not exist at this point either, so the run has to create it.
  RunWorld world;
  auto report = world.run();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->post_count, 0u);
  EXPECT_FALSE(report->ready_for_runtime);
  EXPECT_EQ(world.model_calls(), 0u);
  for (const char* name : kRunLearningFiles) {
    // These two files need something to hold: a model answer and at least one projected post. An
    // empty account has neither.
    const bool expected = std::string_view(name) != "distillation/ai-result.json" &&
                          std::string_view(name) != "distillation/knowledge-projection.json";
    EXPECT_EQ(fs::is_regular_file(world.account / name), expected) << name;
  }
}

// The user's own edits and the import's data survive a run: the manual section of
// CreatorProfile.md is carried over, and a profile.json that does not parse (say, caught
// half-written) is left for its owner instead of being replaced by the summary keys.
TEST(ProfileLearningRun, KeepsTheManualSectionAndAnUnreadableProfile) {
  RunWorld world;
  world.copy_fixture_posts();
  // Text above the manual heading counts as generated and may be replaced. The heading and the
  // line below it must be found in the new file.
  run_write_file(world.account / "CreatorProfile.md", "# 旧的自动内容\n\n## 人工修订\n\n我只在工作日发通勤内容。\n");
  // Cut off inside a string, so it cannot be parsed. Replacing it would lose the platform and name
  // it still shows.
  const std::string corrupt = R"({"platform":"red","username":"小)";
  run_write_file(world.account / "profile.json", corrupt);
  auto report = world.run();
  ASSERT_TRUE(report) << report.error();
  EXPECT_NE(world.file("CreatorProfile.md").find("## 人工修订"), std::string::npos);
  EXPECT_NE(world.file("CreatorProfile.md").find("我只在工作日发通勤内容。"), std::string::npos);
  EXPECT_EQ(world.file("profile.json"), corrupt);
  // An unreadable profile does not end the run; the summary is still written.
  EXPECT_TRUE(fs::is_regular_file(world.account / "learning-summary.md"));
}

TEST(ProfileLearningRun, FailsWithTheSystemErrorWhenTheDistillationFolderCannotBeMade) {
  RunWorld world;
  // A regular file sits at the account path, so no folder can be made below it.
  run_write_file(world.account, "a file where the account folder should be");
  auto report = world.run();
  ASSERT_FALSE(report);
  // The message has to keep the system error code, not just say that the run failed.
  EXPECT_NE(report.error().message().find("(os error"), std::string::npos) << report.error();
}

TEST(ProfileLearningCounts, ACompletePostHasTwelveCharactersOfTitleAndText) {
  struct Case {
    std::string title, content;
    bool complete;
  };
  // Title and text are added together: 5 + 7 = 12 is complete, 5 + 6 = 11 is not. Characters
  // count, not bytes, since the second case already has 33 bytes in UTF-8.
  const Case cases[] = {{"一二三四五", "一二三四五六七", true},
                        {"一二三四五", "一二三四五六", false},
                        {"", "abcdefghijkl", true},
                        {"", "", false}};
  DistillationModel model;
  std::vector<NormalizedPost> posts;
  for (const Case& c : cases) {
    NormalizedPost post;
    post.title = c.title;
    post.content = c.content;
    EXPECT_EQ(is_content_complete(post), c.complete) << c.title << "|" << c.content;
    posts.push_back(post);
  }
  // Fills both counts in the model; two of the four cases are complete.
  count_posts(model, posts);
  EXPECT_EQ(model.post_count, 4u);
  EXPECT_EQ(model.content_complete_count, 2u);
}

TEST(ProfileAccountFiles, OneLockPerAccountFolderHoweverItIsSpelled) {
  testing::TempHome home;
  fs::create_directories(home.root() / "a" / "b");
  auto held = lock_account_files(home.root() / "a" / "b");
  // Has to run on another thread, because it blocks while held owns the lock. The extra dot and
  // the final slash name the same folder, so they must lead to the same lock.
  auto other = std::async(std::launch::async, [&] { return lock_account_files(home.root() / "a" / "." / "b/"); });
  // A timeout is the wanted result: the second caller is still waiting after 50 ms.
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  auto unrelated = lock_account_files(home.root() / "a");  // another folder is not blocked
  // Must come before get(), which would otherwise wait forever for a lock this thread still holds.
  held.unlock();
  EXPECT_TRUE(other.get().owns_lock());
}

}  // namespace
}  // namespace vantor::profile_learning
