// Test helpers of the call translations: JSON from text and one table row checker.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/compat/normalize.h"

namespace vantor::tools::compat::test {

inline Json J(std::string_view text) { return Json::parse(text); }

// One translation: the model's tool name and arguments, and the internal call expected.
struct TranslationCase {
  std::string_view name;
  std::string_view arguments;  // JSON text
  std::string_view tool;
  std::string_view expected;  // JSON text of the translated arguments
};

inline void expect_translation(const TranslationCase& c) {
  const NormalizedToolCall call = normalize_tool_call(c.name, J(c.arguments));
  EXPECT_EQ(call.tool_name, c.tool) << c.name << " " << c.arguments;
  EXPECT_EQ(call.arguments, J(c.expected)) << c.name << " " << c.arguments << "\n got " << call.arguments.dump();
}

}  // namespace vantor::tools::compat::test
