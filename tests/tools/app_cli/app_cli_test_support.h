#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/cli_args.h"
#include "tools/executor/executor_test_support.h"

namespace vantor::tools::app_cli::app_cli_test {

struct SentCall {
  std::string channel;
  Json payload;
};

// A headless application with the one chat session "s1" (metadata as given) and a
// channel bridge that records every call and answers from `answers` (by channel name;
// a channel without an answer fails with "no answer for <channel>").
class AppCliFixture : public ::testing::Test {
 protected:
  using Answer = std::function<Result<Json>(const Json& payload)>;

  explicit AppCliFixture(Json metadata = Json::object()) : state(home.root() / "vantor-state.json", executor::executor_test::store_with_session(metadata)) {
    set_app_cli_channel_dispatcher([this](const state::AppHandle&, AppState&, std::string_view channel, Json payload) {
      const std::lock_guard lock(mutex);
      sent.push_back({std::string(channel), payload});
      const auto found = answers.find(std::string(channel));
      if (found == answers.end()) return Result<Json>(fail("no answer for " + std::string(channel)));
      return found->second(payload);
    });
  }
  ~AppCliFixture() override { set_app_cli_channel_dispatcher(nullptr); }

  void set_metadata(Json metadata) {
    ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) { store.chat_sessions.front().metadata = metadata; }));
  }

  AppCliExecutor executor(std::optional<std::string_view> session = "s1",
                          std::optional<std::string_view> call = "call-1") {
    return AppCliExecutor{events, state, "team", session, call};
  }

  std::vector<SentCall> calls() const {
    const std::lock_guard lock(mutex);
    return sent;
  }

  testing::TempHome home;
  testing::EventRecorder events;
  AppState state;
  std::map<std::string, Answer> answers;
  mutable std::mutex mutex;
  std::vector<SentCall> sent;
};

// The error envelope of a failure text, parsed.
inline Json envelope_of(const Result<Json>& result) {
  if (result) return Json();
  auto parsed = parse_json(result.error().message());
  return parsed ? *parsed : Json(result.error().message());
}

// Every verb a namespace's help names is one the area serves: running the words before
// the first option answers, or fails with something other than "unsupported".
inline void expect_help_verbs_are_served(const Json& help, std::string_view ns,
                                         const std::function<Result<Json>(const Words&)>& run) {
  for (const Json& line : help["commands"]) {
    Words words;
    for (const std::string& word : split_command_words(line.get<std::string>())) {
      if (word.starts_with("[") || word.starts_with("--")) break;
      words.push_back(word);
    }
    ASSERT_GE(words.size(), 2u) << line;
    EXPECT_EQ(words.front(), ns) << line;
    auto answer = run(Words(words.begin() + 1, words.end()));
    EXPECT_TRUE(answer || !answer.error().message().starts_with("unsupported")) << line << ": " << answer.error();
  }
}

}  // namespace vantor::tools::app_cli::app_cli_test
