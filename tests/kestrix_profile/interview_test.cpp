#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrix_profile/interview.h"
#include "kestrix_profile/onboarding_state.h"
#include "kestrix_profile/profile_files.h"
#include "kestrix_profile/profile_space_fixture.h"

namespace vantor::kestrix_profile {
namespace {

constexpr const char* kQuestion1 =
    "1/5 先定一下我的协作风格。你希望当前 AI 在对话里更偏向哪种风格？例如：高执行、强结构、温和陪跑、直接批判。";
constexpr const char* kQuestion5 =
    "5/5 最后确认表达风格和边界：你希望文案语气、禁用词、合规边界、发布频率、成功指标分别是什么？";
constexpr const char* kDefaultAudience = "25-35岁的一线和新一线职场人，关注效率、成长和副业机会";
constexpr const char* kDefaultLane = "AI效率工具 + 职场成长；偏好教程体和复盘体";
constexpr const char* kDefaultTone = "语气真实克制；避免夸张承诺；每周3-5篇；成功指标看收藏率与私信转化";
constexpr const char* kSkippedText = "已按默认配置完成设定，并写入当前空间档案。现在可以直接给我创作目标。";
constexpr const char* kFinishedText =
    "设定完成。我已经更新了 Agent/Soul/identity/user/CreatorProfile 档案。接下来直接告诉我你的创作目标即可。";

class KestrixInterview : public testing_space::ProfileSpaceTest {
 protected:
  Json stored_state() const { return parse_json(read("onboarding-state.json")).value(); }
  OnboardingTurnReply turn(std::string_view message) {
    auto reply = handle_kestrix_onboarding_turn(*state, message);
    EXPECT_TRUE(reply) << (reply ? "" : reply.error());
    EXPECT_TRUE(reply && reply->has_value()) << "the interview should answer " << message;
    return reply && *reply ? **reply : OnboardingTurnReply{};
  }
  void store_state(const Json& onboarding) {
    ASSERT_TRUE(ensure_kestrix_profile_files(*state));
    write("onboarding-state.json", onboarding.dump());
  }

  // The stamp on the last line ("- UpdatedAt: <digits>") of a written document.
  static std::string stamp_of(const std::string& document) {
    auto at = document.rfind("- UpdatedAt: ");
    if (at == std::string::npos) return "<none>";
    std::string stamp = document.substr(at + 13);
    return !stamp.empty() && stamp.find_first_not_of("0123456789") == std::string::npos ? stamp : "<bad>";
  }

  // The four documents expected byte for byte for answers A0 to A4.
  void expect_documents(const std::string& a0, const std::string& a1, const std::string& a2, const std::string& a3,
                        const std::string& a4) {
    const std::string identity = read("identity.md");
    EXPECT_EQ(identity, "# identity.md\n\n- Name: Vantor\n- Role: 小红书创作自动化 Agent\n- Vibe: " + a0 +
                            "\n- Signature: Vantor\n- UpdatedAt: " + stamp_of(identity));
    EXPECT_EQ(read("user.md"), "# user.md\n\n## 用户创作档案\n- 核心创作目标: " + a1 + "\n- 目标用户画像: " + a2 +
                                   "\n- 内容赛道与结构偏好: " + a3 + "\n- 语气/边界/节奏/指标: " + a4 +
                                   "\n\n## 更新原则\n- 当用户提出新的长期偏好时，及时覆盖旧偏好。\n"
                                   "- 当用户临时任务与长期偏好冲突，以用户最新明确指令优先。");
    EXPECT_EQ(read("Soul.md"), "# Soul.md\n\n## 当前人格与协作偏好（来自首次设定）\n- 协作风格: " + a0 +
                                   "\n\n## 执行原则\n- 先明确目标，再拆解步骤。\n- 每一步要有“产物”和“下一步动作”。\n"
                                   "- 对小红书创作要关注内容价值、可传播性、合规性。\n- 不臆测文件状态；先工具验证再回答。");
    const std::string creator = read("CreatorProfile.md");
    EXPECT_EQ(creator, "# CreatorProfile.md\n\n## 定位总览\n- 自媒体定位: 小红书创作与增长\n- 核心目标: " + a1 +
                           "\n- 商业目标: 建立可信个人品牌并逐步提升转化\n\n## 目标群体\n- 核心受众: " + a2 +
                           "\n- 主要痛点: 需要明确选题、结构化内容与持续更新节奏\n"
                           "- 愿意付费的原因: 需要可执行的方法、模板和复盘体系\n\n## 内容风格\n- 内容赛道: " +
                           a3 + "\n- 文案风格: " + a0 + "\n- 执行边界: " + a4 +
                           "\n- 封面/视觉倾向: 优先真实、清晰、可点击，不做廉价夸张风\n\n## 运营策略\n"
                           "- 发布节奏: 以后续用户明确更新为准\n- 成功指标: 以收藏率、互动率、私信转化等业务指标为准\n"
                           "- 禁区与边界: 不夸大、不虚假承诺、不违反平台合规\n\n- UpdatedAt: " +
                           stamp_of(creator));
  }
};

TEST_F(KestrixInterview, IntroAnswersAndSkipFinishTheProfile) {
  // The first turn only opens the interview, even when it asks to skip.
  auto intro = turn("跳过");
  EXPECT_EQ(intro.response_text, std::string("在开始创作前，我们先做一次个性化设定（只需 1-2 分钟）。\n") + kQuestion1 +
                                     "\n\n你也可以回复“跳过”使用默认配置，后续随时可再改。");
  EXPECT_FALSE(intro.completed);
  Json opened = stored_state();
  EXPECT_EQ(opened["askedFirstQuestion"], true);
  EXPECT_EQ(opened["stepIndex"], 0);
  EXPECT_TRUE(opened["startedAt"].is_string());

  auto first = turn("  Direct, 高执行 \u3000");
  EXPECT_EQ(first.response_text,
            "已记录（1/5)。\n2/5 你的核心创作目标是什么？例如：涨粉、获客、卖课、品牌影响力。可以写主目标 + 次目标。\n\n"
            "你也可以回复“跳过”直接使用默认配置。");
  EXPECT_FALSE(first.completed);
  EXPECT_FALSE(turn("卖课").completed);
  EXPECT_EQ(stored_state()["answers"], (Json{{"assistant_style", "Direct, 高执行"}, {"creator_goal", "卖课"}}));
  EXPECT_EQ(stored_state()["startedAt"], opened["startedAt"]) << "the start time is kept";

  auto skipped = turn(" SKIP ");
  EXPECT_EQ(skipped.response_text, kSkippedText);
  EXPECT_TRUE(skipped.completed);
  expect_documents("Direct, 高执行", "卖课", kDefaultAudience, kDefaultLane, kDefaultTone);
  EXPECT_FALSE(std::filesystem::exists(folder() / "BOOTSTRAP.md"));
  Json done = stored_state();
  EXPECT_EQ(done["stepIndex"], 5);
  EXPECT_TRUE(onboarding_completed(done));
  EXPECT_EQ(done["answers"]["target_audience"], kDefaultAudience);
  EXPECT_EQ(done["answers"]["creator_goal"], "卖课");

  // From now on the interview stays silent, and the guide does not come back.
  auto silent = handle_kestrix_onboarding_turn(*state, "hello");
  ASSERT_TRUE(silent);
  EXPECT_FALSE(silent->has_value());
  ASSERT_TRUE(ensure_kestrix_profile_files(*state));
  EXPECT_FALSE(std::filesystem::exists(folder() / "BOOTSTRAP.md"));
}

TEST_F(KestrixInterview, FiveAnswersWriteTheDocuments) {
  turn("hi");
  const char* answers[] = {"温和陪跑", "涨粉", "大学生", "学习方法；清单体"};
  for (const char* answer : answers) turn(answer);
  EXPECT_EQ(stored_state()["stepIndex"], 4);
  EXPECT_EQ(stored_state()["answers"]["content_lane"], "学习方法；清单体");

  auto finished = turn("语气轻松");
  EXPECT_EQ(finished.response_text, kFinishedText);
  EXPECT_TRUE(finished.completed);
  expect_documents("温和陪跑", "涨粉", "大学生", "学习方法；清单体", "语气轻松");
  EXPECT_FALSE(std::filesystem::exists(folder() / "BOOTSTRAP.md"));
  EXPECT_FALSE(handle_kestrix_onboarding_turn(*state, "next")->has_value());
}

TEST_F(KestrixInterview, ProgressAfterTheFourthAnswerAsksTheLastQuestion) {
  store_state(Json{{"askedFirstQuestion", true}, {"stepIndex", 3}, {"answers", Json::object()}});
  auto reply = turn("职场");
  EXPECT_EQ(reply.response_text, std::string("已记录（4/5)。\n") + kQuestion5 + "\n\n你也可以回复“跳过”直接使用默认配置。");
  EXPECT_EQ(stored_state()["stepIndex"], 4);
}

TEST_F(KestrixInterview, ABlankMessageAsksAgainWithoutSaving) {
  turn("start");
  const std::string before = read("onboarding-state.json");
  for (const char* blank : {"", "   ", "\u3000\u3000", " \t\n"}) {
    auto reply = turn(blank);
    EXPECT_EQ(reply.response_text, std::string("我需要你先回答这个设定问题：\n").append(kQuestion1));
    EXPECT_FALSE(reply.completed);
  }
  EXPECT_EQ(read("onboarding-state.json"), before);
}

TEST_F(KestrixInterview, TheStoredStepDecidesWhichAnswerAMessageIs) {
  struct Case {
    Json step;
    const char* message;
    const char* stored_key;
    int next_step;
  };
  const Case cases[] = {
      {-2, "from a negative step", "assistant_style", 1},
      {1.5, "from a fractional step", "assistant_style", 1},
      {"2", "from a text step", "assistant_style", 1},
      {2, "跳过吧", "target_audience", 3},  // a skip word with more text is an answer
      {1, "SKIP please", "creator_goal", 2},
  };
  for (const auto& row : cases) {
    store_state(Json{{"askedFirstQuestion", true}, {"stepIndex", row.step}, {"answers", Json::object()}});
    auto reply = turn(row.message);
    EXPECT_FALSE(reply.completed) << row.message;
    Json saved = stored_state();
    EXPECT_EQ(saved["answers"], (Json{{row.stored_key, row.message}})) << row.message;
    EXPECT_EQ(saved["stepIndex"], row.next_step) << row.message;
  }
}

TEST_F(KestrixInterview, AStepBeyondTheLastAnswersTheLastQuestionAndFinishes) {
  store_state(Json{{"askedFirstQuestion", true},
                   {"stepIndex", 7},
                   {"answers", {{"tone_and_constraints", "old"}, {"creator_goal", "  获客 "}}}});
  auto reply = turn("new tone");
  EXPECT_TRUE(reply.completed);
  EXPECT_EQ(reply.response_text, kFinishedText);
  expect_documents("高执行 + 强结构 + 直接反馈", "获客", kDefaultAudience, kDefaultLane, "new tone");
}

TEST_F(KestrixInterview, SkippingKeepsEarlierAnswersAndFillsTheRest) {
  store_state(Json{{"askedFirstQuestion", true},
                   {"stepIndex", 2},
                   {"answers", {{"assistant_style", "强结构"}, {"creator_goal", "品牌"}, {"content_lane", " "}}},
                   {"custom", "kept"}});
  auto reply = turn("先跳过");
  EXPECT_TRUE(reply.completed);
  Json saved = stored_state();
  EXPECT_EQ(saved["answers"]["assistant_style"], "强结构");
  EXPECT_EQ(saved["answers"]["creator_goal"], "品牌");
  EXPECT_EQ(saved["answers"]["content_lane"], kDefaultLane) << "a blank answer takes its default";
  EXPECT_EQ(saved["custom"], "kept");
  expect_documents("强结构", "品牌", kDefaultAudience, kDefaultLane, kDefaultTone);
}

TEST_F(KestrixInterview, AStateThatIsNotAnObjectOnlyGetsTheIntro) {
  ASSERT_TRUE(ensure_kestrix_profile_files(*state));
  write("onboarding-state.json", "[1]");
  auto reply = turn("skip");
  EXPECT_FALSE(reply.completed);
  EXPECT_EQ(reply.response_text.rfind("在开始创作前", 0), 0u);
  EXPECT_EQ(read("onboarding-state.json"), "[\n  1\n]");
}

TEST_F(KestrixInterview, AFailedFinalisationKeepsTheStepForTheNextTry) {
  store_state(Json{{"askedFirstQuestion", true}, {"stepIndex", 4}, {"answers", Json::object()}});
  // A folder where identity.md should be cannot be replaced.
  std::filesystem::remove(folder() / "identity.md");
  std::filesystem::create_directories(folder() / "identity.md" / "inside");
  auto failed = handle_kestrix_onboarding_turn(*state, "last answer");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().message().empty());
  Json saved = stored_state();
  EXPECT_EQ(saved["stepIndex"], 4);
  EXPECT_FALSE(saved["answers"].contains("tone_and_constraints"));
  EXPECT_FALSE(onboarding_completed(saved));
  EXPECT_TRUE(std::filesystem::exists(folder() / "BOOTSTRAP.md"));
}

// Parallel turns each take the next question in turn instead of answering the same
// one twice: every answer lands, and exactly one turn finishes the interview.
TEST_F(KestrixInterview, ParallelTurnsNeverLoseAnAnswer) {
  turn("open");
  std::atomic<int> finished{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 5; ++i) {
    senders.emplace_back([&, i] {
      auto reply = handle_kestrix_onboarding_turn(*state, "answer-" + std::to_string(i));
      ASSERT_TRUE(reply && reply->has_value());
      if ((*reply)->completed) ++finished;
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(finished, 1);
  Json saved = stored_state();
  EXPECT_TRUE(onboarding_completed(saved));
  std::set<std::string> answers;
  for (const auto& [key, value] : saved["answers"].items()) answers.insert(value.get<std::string>());
  EXPECT_EQ(answers, (std::set<std::string>{"answer-0", "answer-1", "answer-2", "answer-3", "answer-4"}));
}

}  // namespace
}  // namespace vantor::kestrix_profile
