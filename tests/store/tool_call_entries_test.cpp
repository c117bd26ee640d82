/*
 * Turns a list of tool calls into JSON entries and compares them, one per line, with the exact
 * text expected.
 */
#include "store/tool_call_entries.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

using runtime_records::InteractiveToolCall;

TEST(ToolCallEntries, WriteArgumentsAsCompactSortedJsonText) {
  EXPECT_TRUE(store::tool_call_entries({}).empty());
  // Covers nested keys, sorted at both levels, null, an empty object and an array. The echo call's
  // arguments are already a string, so they are encoded once more and gain quotes and escapes. The
  // repeated and the empty id pass through unchanged.
  std::vector<InteractiveToolCall> calls{
      {"call-1", "workflow", Json{{"b", 1}, {"a", Json{{"y", "写"}, {"x", nullptr}}}}},
      {"call-1", "read", nullptr},
      {"", "write", Json::object()},
      {"call-3", "echo", Json(R"({"k":1})")},
      {"call-4", "count", Json::array({1, 2.5})},
  };
  std::string lines;
  for (const auto& entry : store::tool_call_entries(calls)) lines += dump_compact(entry) + "\n";
  EXPECT_EQ(lines,
            R"({"function":{"arguments":"{\"a\":{\"x\":null,\"y\":\"写\"},\"b\":1}","name":"workflow"},"id":"call-1","type":"function"})"
            "\n"
            R"({"function":{"arguments":"null","name":"read"},"id":"call-1","type":"function"})"
            "\n"
            R"({"function":{"arguments":"{}","name":"write"},"id":"","type":"function"})"
            "\n"
            R"({"function":{"arguments":"\"{\\\"k\\\":1}\"","name":"echo"},"id":"call-3","type":"function"})"
            "\n"
            R"({"function":{"arguments":"[1,2.5]","name":"count"},"id":"call-4","type":"function"})"
            "\n");
}

}  // namespace
}  // namespace vantor
