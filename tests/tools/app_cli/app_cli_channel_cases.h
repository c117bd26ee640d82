#pragma once

#include <functional>
#include <span>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/app_cli/app_cli_test_support.h"

namespace vantor::tools::app_cli::app_cli_test {

// One command line of a namespace and the single channel call it must make.
struct ChannelCase {
  Words words;
  Json payload;
  const char* channel;
  Json sent;
};

// A fixture for namespaces whose verbs each make one channel call.
class ChannelCaseFixture : public AppCliFixture {
 protected:
  void expect_channel_cases(std::span<const ChannelCase> cases,
                            const std::function<Result<Json>(const Words&, const Json&)>& run) {
    for (const ChannelCase& c : cases) {
      sent.clear();
      auto answer = run(c.words, c.payload);
      ASSERT_TRUE(answer) << c.words.front() << ": " << answer.error();
      ASSERT_EQ(calls().size(), 1u) << c.words.front();
      EXPECT_EQ(calls()[0].channel, c.channel) << c.words.front();
      EXPECT_EQ(calls()[0].payload, c.sent) << c.words.front() << " " << c.payload;
    }
  }
};

}  // namespace vantor::tools::app_cli::app_cli_test
