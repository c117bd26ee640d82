#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrix_profile/onboarding_state.h"
#include "kestrix_profile/profile_files.h"
#include "kestrix_profile/profile_space_fixture.h"

namespace vantor::kestrix_profile {
namespace {

class KestrixOnboardingState : public testing_space::ProfileSpaceTest {
 protected:
  std::filesystem::path file() const { return folder() / "onboarding-state.json"; }
  std::string read_file() const { return read("onboarding-state.json"); }
  void write_file(const std::string& text) const { write("onboarding-state.json", text); }
};

TEST_F(KestrixOnboardingState, AFreshSpaceLoadsTheDefaultStateFromItsNewFile) {
  auto loaded = load_kestrix_onboarding_state(*state);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->at("stepIndex"), 0);
  EXPECT_EQ(loaded->at("askedFirstQuestion"), false);
  EXPECT_TRUE(loaded->at("startedAt").is_null());
  EXPECT_EQ(loaded->at("answers"), Json::object());
  EXPECT_EQ(loaded->at("uiFlow"), default_ui_flow_value());
  EXPECT_FALSE(loaded->contains("completedAt"));
  EXPECT_EQ(parse_json(read_file()).value(), *loaded) << "what was loaded is what the file holds";
}

TEST_F(KestrixOnboardingState, AnyJsonIsLoadedAsItIsAndBrokenFilesReadAsTheDefault) {
  ASSERT_TRUE(load_kestrix_onboarding_state(*state));
  write_file("[1,2]");
  EXPECT_EQ(*load_kestrix_onboarding_state(*state), Json::array({1, 2}));
  ASSERT_TRUE(save_kestrix_onboarding_state(*state, Json::array({1, 2})));
  EXPECT_EQ(read_file(), "[\n  1,\n  2\n]") << "no stamp on a value that is not an object";

  write_file("{\"stepIndex\": 3,");
  auto fallback = load_kestrix_onboarding_state(*state);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->at("stepIndex"), 0);
  EXPECT_EQ(read_file(), "{\"stepIndex\": 3,") << "the broken file waits for the next save";
}

TEST_F(KestrixOnboardingState, SavingStampsACopyAndWritesKeysInByteOrder) {
  Json onboarding;
  onboarding["uiFlow"] = "custom";
  onboarding["flowMode"] = "quick";
  onboarding["askedFirstQuestion"] = true;
  ASSERT_TRUE(save_kestrix_onboarding_state(*state, onboarding));
  EXPECT_FALSE(onboarding.contains("updatedAt")) << "the caller's value is not changed";

  const std::string first = read_file();
  EXPECT_NE(first.back(), '\n');
  EXPECT_LT(first.find("\"askedFirstQuestion\""), first.find("\"flowMode\""));
  EXPECT_LT(first.find("\"uiFlow\""), first.find("\"updatedAt\""));
  EXPECT_EQ(first.rfind("{\n  \"askedFirstQuestion\": true,\n", 0), 0u) << first;

  auto saved = parse_json(first).value();
  EXPECT_TRUE(saved["updatedAt"].is_string());
  saved.erase("updatedAt");
  EXPECT_EQ(saved, onboarding);
}

TEST(KestrixOnboardingRules, CompletionNeedsANonBlankText) {
  EXPECT_TRUE(onboarding_completed(Json{{"completedAt", "1700000000000"}}));
  for (const Json& not_completed : {Json{{"completedAt", "  \u3000"}}, Json{{"completedAt", 123}},
                                    Json{{"completedAt", nullptr}}, Json::object(), Json::array()}) {
    EXPECT_FALSE(onboarding_completed(not_completed)) << not_completed.dump();
  }
}

TEST(KestrixOnboardingRules, AnswersAreTrimmedTextsOrTheDefault) {
  const Json onboarding{{"answers", {{"spaced", "  高执行 \u3000"}, {"blank", " "}, {"number", 5}}}};
  EXPECT_EQ(get_onboarding_answer(onboarding, "spaced", "d"), "高执行");
  EXPECT_EQ(get_onboarding_answer(onboarding, "blank", "d"), "d");
  EXPECT_EQ(get_onboarding_answer(onboarding, "number", "d"), "d");
  EXPECT_EQ(get_onboarding_answer(onboarding, "missing", "d"), "d");
  EXPECT_EQ(get_onboarding_answer(Json{{"answers", "text"}}, "spaced", "d"), "d");
  EXPECT_EQ(get_onboarding_answer(Json::array(), "spaced", "d"), "d");
}

// Twenty flows each add their own answer with a load, change and save under the
// profile lock while a reader keeps parsing the file: no answer is lost and the
// file never reads as torn.
TEST_F(KestrixOnboardingState, ParallelSavesUnderTheProfileLockLoseNothing) {
  ASSERT_TRUE(load_kestrix_onboarding_state(*state));
  std::atomic<bool> writing{true};
  std::atomic<int> unreadable{0};
  std::thread reader([&] {
    while (writing) {
      std::ifstream in(file(), std::ios::binary);
      std::string text(std::istreambuf_iterator<char>(in), {});
      if (!parse_json(text)) ++unreadable;
    }
  });
  std::vector<std::thread> writers;
  for (int i = 0; i < 20; ++i) {
    writers.emplace_back([&, i] {
      auto lock = lock_kestrix_profile(*state);
      ASSERT_TRUE(lock);
      auto loaded = load_kestrix_onboarding_state(*state);
      ASSERT_TRUE(loaded);
      (*loaded)["answers"]["answer_" + std::to_string(i)] = "value " + std::to_string(i);
      ASSERT_TRUE(save_kestrix_onboarding_state(*state, *loaded));
    });
  }
  for (auto& writer : writers) writer.join();
  writing = false;
  reader.join();

  EXPECT_EQ(unreadable, 0);
  auto final_state = parse_json(read_file());
  ASSERT_TRUE(final_state);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ((*final_state)["answers"]["answer_" + std::to_string(i)], "value " + std::to_string(i)) << i;
  }
}

}  // namespace
}  // namespace vantor::kestrix_profile
