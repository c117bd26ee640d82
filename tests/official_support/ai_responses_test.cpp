#include <gtest/gtest.h>

#include "official_support/ai_responses.h"

namespace vantor::official_support {
namespace {

TEST(GeminiUrl, TrimsKeyAndCleansBase) {
  EXPECT_EQ(gemini_url(" https://g.example/v1beta/ ", "/models/m:generateContent", std::string(" k ")),
            "https://g.example/v1beta/models/m:generateContent?key=k");
  EXPECT_EQ(gemini_url("https://g.example", "/models/m:x", std::string(" ")), "https://g.example/models/m:x");
  EXPECT_EQ(gemini_url("https://g.example", "/p", std::nullopt), "https://g.example/p");
  EXPECT_EQ(redact_key_query_param("https://h/p?a=1&key=abc&b=2#f"), "https://h/p?a=1&key=[REDACTED]&b=2#f");
}

}  // namespace
}  // namespace vantor::official_support
