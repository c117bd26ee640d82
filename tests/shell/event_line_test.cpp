#include "shell/event_line.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::shell {
namespace {

std::string appended(const Json& value) {
  std::string out = "prefix:";
  append_compact_json(out, value);
  return out.substr(7);
}

// The event lines are read by the front end and by tests byte for byte; the quick writer
// must give exactly the library's compact text, malformed UTF-8 included.
TEST(EventLine, WritesWhatTheCompactDumpWrites) {
  const std::string long_text = [] {
    std::string text;
    for (int line = 0; line < 2000; ++line) text += "line " + std::to_string(line) + " \"quoted\" \\ tab\t\n";
    return text;
  }();
  const std::vector<Json> cases = {
      Json(nullptr),
      Json(true),
      Json(false),
      Json(0),
      Json(-9223372036854775807LL - 1),
      Json(18446744073709551615ULL),
      Json(0.1),
      Json(-1.5e300),
      Json(1e-7),
      Json(3.0),
      Json(std::numeric_limits<double>::quiet_NaN()),
      Json(std::numeric_limits<double>::infinity()),
      Json(""),
      Json(std::string("\x00\x01\x1f\x7f \b\f\n\r\t\"\\/", 15)),
      Json("中文，「引号」 and emoji 😀 and U+2028 \xE2\x80\xA8"),
      Json(std::string("bad \xFF byte, cut \xE4\xB8 and a surrogate \xED\xA0\x80 end")),
      Json(std::string("overlong \xC0\xAF and beyond \xF4\x90\x80\x80")),
      Json(long_text),
      Json::array(),
      Json::object(),
      Json::array({1, "two", nullptr, Json::array({Json::object()}), 2.5}),
      Json{{"zeta", 1}, {"alpha", Json{{"b", "x\ny"}, {"a", Json::array({false})}}}, {"k\xFFy", "v"}, {"", ""}},
      Json::binary({1, 2, 3}),
  };
  for (const Json& value : cases) {
    EXPECT_EQ(appended(value), dump_compact(value)) << dump_compact(value).substr(0, 200);
  }
}

}  // namespace
}  // namespace vantor::shell
