#include "media_generation/generation_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "official_support/realm.h"

namespace vantor::media_generation {
namespace {

const Json kImageRouteOff = Json{{"ai_model_routes_json", R"({"image":{"mode":"disabled"}})"}};

TEST(ImageGenerationSettings, SettingsKeysStandInForWhatTheRouteLacks) {
  // Route switched off: "api_endpoint" is the only endpoint, defaults fill the rest.
  Json settings = kImageRouteOff;
  settings["api_endpoint"] = " https://images.example/v1/ ";
  settings["image_model"] = "img-1";
  auto resolved = resolve_image_generation_settings_with_override(settings, nullptr);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->endpoint, "https://images.example/v1/");
  EXPECT_FALSE(resolved->api_key);
  EXPECT_EQ(resolved->model, "img-1");
  EXPECT_EQ(resolved->provider, "openai-compatible");
  EXPECT_EQ(resolved->provider_template, "openai-images");

  // Endpoint and key but no model anywhere: not configured.
  Json no_model = kImageRouteOff;
  no_model["image_endpoint"] = "https://images.example";
  no_model["api_key"] = "sk-1";
  EXPECT_FALSE(resolve_image_generation_settings_with_override(no_model, nullptr));
  EXPECT_FALSE(resolve_image_generation_settings_with_override(Json::object(), nullptr));
}

TEST(ImageGenerationSettings, OverrideProviderAndTemplateWinOverSettings) {
  const Json settings = {{"image_endpoint", "https://images.example"},
                         {"image_model", "img-1"},
                         {"image_api_key", "sk-image"},
                         {"api_key", "sk-general"},
                         {"image_provider", "openai-compatible"},
                         {"image_provider_template", "openai-images"}};
  const Json override_payload = {{"provider", "gemini"}, {"providerTemplate", "gemini-openai-images"}};
  auto resolved = resolve_image_generation_settings_with_override(settings, &override_payload);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->provider, "gemini");
  EXPECT_EQ(resolved->provider_template, "gemini-openai-images");
  EXPECT_EQ(resolved->api_key, "sk-image");
  EXPECT_EQ(resolved->endpoint, "https://images.example");
}

TEST(VideoGenerationSettings, GatewayHostsArePointedAtTheOfficialPath) {
  const std::string cn = std::string(official_support::official_cn_host_url());
  const std::string global = std::string(official_support::official_global_host_url());
  struct Case {
    std::string endpoint, expected;
  };
  const Case cases[] = {
      {cn + "/v1", official_support::official_base_url_for_realm("cn")},
      {cn + "/vantor/v1/", cn + "/vantor/v1"},
      {cn + "/ORVELT/V1", cn + "/ORVELT/V1"},
      {global, official_support::official_base_url_for_realm("global")},
      {"https://video.example/api/", "https://video.example/api"},
  };
  for (const Case& c : cases) {
    const Json settings = {{"video_endpoint", c.endpoint}, {"video_model", "v-1"}, {"api_key", "k"}};
    auto resolved = resolve_video_generation_settings_with_override(settings, nullptr);
    ASSERT_TRUE(resolved) << c.endpoint;
    EXPECT_EQ(resolved->endpoint, c.expected) << c.endpoint;
    EXPECT_EQ(resolved->api_key, "k");
  }
  EXPECT_FALSE(resolve_video_generation_settings_with_override(Json{{"video_endpoint", "https://x.example"}}, nullptr));
}

TEST(GenerationEndpoints, GatewayAndGeminiTestsAndUrlCompletion) {
  const std::string cn = std::string(official_support::official_cn_host_url());
  EXPECT_TRUE(is_vantor_compatible_endpoint(cn + "/v1beta"));
  EXPECT_FALSE(is_vantor_official_endpoint(cn + "/v1"));
  EXPECT_TRUE(is_vantor_official_endpoint(cn + "/orvelt/v1/"));
  EXPECT_FALSE(is_vantor_official_endpoint("https://other.example/vantor/v1"));
  EXPECT_TRUE(is_official_gemini_endpoint("https://GenerativeLanguage.googleapis.com/v1beta"));
  EXPECT_TRUE(is_official_gemini_endpoint("https://aiplatform.googleapis.com"));

  EXPECT_EQ(normalize_endpoint("https://a.example/v1/images/generations/", "/images/generations"),
            "https://a.example/v1/images/generations");
  EXPECT_EQ(normalize_endpoint(" https://a.example/ ", ""), "https://a.example");
  EXPECT_EQ(normalize_image_generation_url("https://a.example/v1"), "https://a.example/v1/images/generations");

  const std::string gemini = "https://generativelanguage.googleapis.com/v1beta";
  EXPECT_EQ(resolve_gemini_openai_endpoint(gemini), gemini + "/openai/images/generations");
  EXPECT_EQ(resolve_gemini_openai_endpoint(gemini + "/openai/"), gemini + "/openai/images/generations");
  EXPECT_EQ(resolve_gemini_openai_endpoint("https://p.example/images/generations/x/"),
            "https://p.example/images/generations/x");
  EXPECT_EQ(resolve_gemini_openai_endpoint("https://p.example/v1"), "https://p.example/v1/images/generations");
}

TEST(GenerationEndpoints, StoredKeysStayOnTheirOrigin) {
  struct Case {
    const char* first;
    const char* second;
    bool same;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v2/", true},
           {"HTTPS://Api.Example.com/v1", "https://api.example.com:443", true},
           {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8081/v1", false},
           {"http://127.0.0.1:8080/v1", "https://127.0.0.1:8080/v1", false},
           {"https://api.example.com/v1", "https://api.example.com.evil.test/v1", false},
           {"https://api.example.com/v1", "https://evil.test/?api.example.com", false},
           {"https://api.example.com/v1", "https://api.example.com@evil.test/v1", false},
           {"https://api.example.com/v1", "not a url", false},
       }) {
    EXPECT_EQ(same_origin(c.first, c.second), c.same) << c.first << " " << c.second;
  }

  const Json settings{{"image_endpoint", "https://img.example.com/v1"}, {"image_model", "m"},
                      {"image_api_key", "sk-stored"}};
  const auto checked = [&](const Json& request) {
    return check_request_endpoint(settings, &request, GenerationEndpointKind::image).has_value();
  };
  EXPECT_TRUE(checked(Json{{"prompt", "p"}}));
  EXPECT_TRUE(checked(Json{{"baseUrl", "https://img.example.com/v2"}}));
  EXPECT_TRUE(checked(Json{{"baseURL", "https://other.test/v1"}, {"api_key", "sk-own"}}));
  EXPECT_FALSE(checked(Json{{"base_url", "https://other.test/v1"}}));
  EXPECT_FALSE(checked(Json{{"baseURL", "https://other.test/v1"}, {"apiKey", "  "}}));
  // The resolver never pairs the stored key with the other origin, whoever calls it.
  const Json foreign{{"baseURL", "https://other.test/v1"}};
  const auto resolved = resolve_image_generation_settings_with_override(settings, &foreign);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->endpoint, "https://other.test/v1");
  EXPECT_FALSE(resolved->api_key);
  const Json same{{"baseURL", "https://img.example.com/v2"}};
  EXPECT_EQ(resolve_image_generation_settings_with_override(settings, &same)->api_key, "sk-stored");
}

}  // namespace
}  // namespace vantor::media_generation
