#include "media_generation/embeddings.h"

#include <cmath>
#include <mutex>
#include <numeric>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::media_generation {
namespace {

double squared_length(const std::vector<double>& vector) {
  return std::inner_product(vector.begin(), vector.end(), vector.begin(), 0.0);
}

TEST(LocalEmbedding, PinnedValuesOfShortTexts) {
  struct Case {
    std::string_view text;
    std::vector<std::pair<std::size_t, double>> entries;  // all others 0
  };
  const Case cases[] = {
      {"", {}},
      {"a", {{33, -1.0}}},
      // 'a' adds -13 at 33; 'b' at position 1 adds +14 at (98 + 31) mod 64 = 1.
      {"ab", {{1, 14 / std::sqrt(365.0)}, {33, -13 / std::sqrt(365.0)}}},
      // +1, -17 and +16 all land on entry 34 and cancel: the zero vector, not NaN.
      {"\"Cd", {}},
  };
  for (const Case& c : cases) {
    std::vector<double> expected(64, 0.0);
    for (auto [index, value] : c.entries) expected[index] = value;
    const std::vector<double> actual = compute_local_embedding(c.text);
    ASSERT_EQ(actual.size(), 64u) << c.text;
    for (std::size_t i = 0; i < 64; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12) << c.text << " entry " << i;
  }
  EXPECT_NEAR(compute_local_embedding("ab")[1], 0.732793, 1e-6);
  EXPECT_NEAR(compute_local_embedding("ab")[33], -0.680451, 1e-6);
}

TEST(LocalEmbedding, LongerTextsHaveUnitLengthAndCountBytes) {
  for (std::string_view text : {"hello world", "违约责任与合同解除", "\xff\xfe raw bytes", "x"}) {
    EXPECT_NEAR(squared_length(compute_local_embedding(text)), 1.0, 1e-12) << text;
  }
  // The three UTF-8 bytes of one ideograph contribute separately.
  EXPECT_EQ(compute_local_embedding("合"), compute_local_embedding("\xe5\x90\x88"));
  EXPECT_NE(compute_local_embedding("ab"), compute_local_embedding("ba"));
  EXPECT_EQ(compute_local_embedding("same text"), compute_local_embedding("same text"));
}

// An embedding provider on loopback: every request is kept, every answer is the one set.
class EmbeddingService {
 public:
  EmbeddingService(int status, std::string answer) : status_(status), answer_(std::move(answer)) {
    stub_.server().set_keep_alive_max_count(1);
    stub_.server().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      response.status = status_;
      response.set_content(answer_, "application/json");
    });
    stub_.start();
  }
  std::string base_url() const { return stub_.base_url(); }
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  int status_;
  std::string answer_;
  std::mutex mutex_;
  std::vector<httplib::Request> requests_;
  testing::StubServer stub_;
};

class RemoteEmbeddingTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
};

TEST_F(RemoteEmbeddingTest, PostsModelAndInputAndTakesTheNumbersOfTheFirstEmbedding) {
  EmbeddingService service(200, R"({"data": [{"embedding": [0.25, "x", 3, null, -1.5e-3]}, {"embedding": [9]}]})");
  Json settings{{"embedding_endpoint", " " + service.base_url() + "/v1/ "},
                {"embedding_key", " sk-embed "},
                {"embedding_model", "text-embed-small"}};
  EXPECT_EQ(compute_embedding_with_settings(settings, "  合同 text  "), (std::vector<double>{0.25, 3.0, -0.0015}));
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/embeddings");
  EXPECT_EQ(requests[0].get_header_value("Authorization"), "Bearer sk-embed");
  EXPECT_EQ(Json::parse(requests[0].body), (Json{{"input", "  合同 text  "}, {"model", "text-embed-small"}}));
}

TEST_F(RemoteEmbeddingTest, EndpointAndKeyFallBackInOrderAndAKeyIsOptional) {
  EmbeddingService service(200, R"({"data": [{"embedding": [1, 2]}]})");
  // An endpoint that already names the embeddings path (with a trailing "/") keeps it once.
  Json general{{"api_endpoint", service.base_url() + "/embeddings/"}, {"api_key", "sk-general"}, {"embedding_model", "m"}};
  EXPECT_EQ(compute_embedding_with_settings(general, "t"), (std::vector<double>{1.0, 2.0}));
  // Without any key the request goes out without an Authorization header.
  Json keyless{{"embedding_endpoint", service.base_url()}, {"embedding_model", "m"}};
  EXPECT_EQ(compute_embedding_with_settings(keyless, "t"), (std::vector<double>{1.0, 2.0}));

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/embeddings");
  EXPECT_EQ(requests[0].get_header_value("Authorization"), "Bearer sk-general");
  EXPECT_EQ(requests[1].path, "/embeddings");
  EXPECT_FALSE(requests[1].has_header("Authorization"));
}

TEST_F(RemoteEmbeddingTest, TheEmbeddingRouteWinsOverTheSettingsKeys) {
  EmbeddingService service(200, R"({"data": [{"embedding": [4]}]})");
  Json sources = Json::array({Json{{"id", "s1"}, {"baseURL", service.base_url() + "/route"}, {"apiKey", "sk-route"}}});
  Json routes{{"embedding", {{"mode", "custom"}, {"sourceId", "s1"}, {"model", "route-model"}}}};
  Json settings{{"ai_sources_json", sources.dump()},
                {"ai_model_routes_json", routes.dump()},
                {"embedding_endpoint", "http://127.0.0.1:1"},
                {"embedding_model", "settings-model"}};
  EXPECT_EQ(compute_embedding_with_settings(settings, "t"), (std::vector<double>{4.0}));
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/route/embeddings");
  EXPECT_EQ(requests[0].get_header_value("Authorization"), "Bearer sk-route");
  EXPECT_EQ(Json::parse(requests[0].body)["model"], "route-model");
}

TEST_F(RemoteEmbeddingTest, EveryFailureGivesTheLocalEmbedding) {
  const std::string text = "fallback text";
  const std::vector<double> local = compute_local_embedding(text);
  struct Case {
    std::string_view name;
    int status;
    std::string_view answer;
  };
  const Case answers[] = {
      {"error object", 401, R"({"error": {"message": "invalid api key", "code": "invalid_api_key"}})"},
      {"server error with data", 500, R"({"data": []})"},
      {"empty embedding", 200, R"({"data": [{"embedding": []}]})"},
      {"no numbers", 200, R"({"data": [{"embedding": ["a", true, null]}]})"},
      {"embedding not an array", 200, R"({"data": [{"embedding": 0.5}]})"},
      {"not JSON", 200, "<html>gateway</html>"},
  };
  for (const Case& c : answers) {
    EmbeddingService service(c.status, std::string(c.answer));
    Json settings{{"embedding_endpoint", service.base_url()}, {"embedding_key", "k"}, {"embedding_model", "m"}};
    EXPECT_EQ(compute_embedding_with_settings(settings, text), local) << c.name;
    EXPECT_EQ(service.requests().size(), 1u) << c.name;
  }

  // A service that is down.
  std::string stopped_url;
  {
    EmbeddingService stopped(200, R"({"data": [{"embedding": [1]}]})");
    stopped_url = stopped.base_url();
  }
  EXPECT_EQ(compute_embedding_with_settings(
                Json{{"embedding_endpoint", stopped_url}, {"embedding_key", "k"}, {"embedding_model", "m"}}, text),
            local);

  // Nothing configured, or no model anywhere: no request at all.
  EmbeddingService untouched(200, R"({"data": [{"embedding": [1]}]})");
  EXPECT_EQ(compute_embedding_with_settings(Json::object(), text), local);
  EXPECT_EQ(compute_embedding_with_settings(Json{{"embedding_key", "k"}, {"embedding_model", "m"}}, text), local);
  EXPECT_EQ(compute_embedding_with_settings(Json{{"embedding_endpoint", untouched.base_url()}, {"embedding_key", "k"}}, text),
            local);
  EXPECT_EQ(compute_embedding_with_settings(
                Json{{"embedding_endpoint", untouched.base_url()}, {"embedding_model", "   "}}, text),
            local);
  EXPECT_TRUE(untouched.requests().empty());
}

}  // namespace
}  // namespace vantor::media_generation
