#include "tools/compat/payload.h"

#include <gtest/gtest.h>

#include "compat_test_support.h"

namespace vantor::tools::compat {
namespace {

using test::J;

TEST(ActionTokens, EditorCommandTokensTakeUnderscores) {
  struct Case {
    std::string_view text, token;
  };
  for (const Case& c : {Case{" clip-add ", "clip_add"}, Case{"timeline-zoom-set", "timeline_zoom_set"},
                        Case{"clip-insert-at-playhead", "clip_insert_at_playhead"},
                        Case{"timeline-scroll-read", "timeline_scroll_read"},
                        Case{"clip_add", "clip_add"}, Case{"Clip-Add", "Clip-Add"},
                        Case{"clip-add-now", "clip-add-now"}, Case{"memory.search", "memory.search"},
                        Case{"video-generation", "video-generation"}, Case{"\u3000script-read\n", "script_read"},
                        Case{"", ""}}) {
    EXPECT_EQ(normalize_action_token(c.text), c.token) << "'" << c.text << "'";
  }
}

TEST(PayloadFlattening, LiftsOneLevelWithoutOverwriting) {
  struct Case {
    std::string_view arguments, flattened;
  };
  for (const Case& c : {
           Case{R"({"a": 1, "payload": {"a": 2, "b": 3}})", R"({"a": 1, "b": 3, "payload": {"a": 2, "b": 3}})"},
           Case{R"({"payload": "text"})", R"({"payload": "text"})"},
           Case{R"({"payload": {"payload": {"x": 1}}})", R"({"payload": {"payload": {"x": 1}}})"},
           Case{R"({"payload": {"inner": {"x": 1}}})", R"({"inner": {"x": 1}, "payload": {"inner": {"x": 1}}})"},
           Case{R"({})", R"({})"},
       }) {
    EXPECT_EQ(flatten_payload_fields(J(c.arguments)), J(c.flattened)) << c.arguments;
  }
}

}  // namespace
}  // namespace vantor::tools::compat
