#include "mcp/oauth_metadata.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::mcp::oauth {
namespace {

TEST(McpOAuthMetadata, ReadsTheBearerChallengeAmongOtherHeadersAndSchemes) {
  const auto challenge = parse_bearer_challenge(
      "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\n"
      "www-authenticate: Basic realm=\"x\", Bearer error=\"insufficient_scope\", scope=\"mcp:read mcp:write\", "
      "resource_metadata=\"http://localhost:1/.well-known/oauth-protected-resource/mcp\"\r\n");
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->error, "insufficient_scope");
  EXPECT_EQ(challenge->scope, "mcp:read mcp:write");
  EXPECT_EQ(challenge->resource_metadata, "http://localhost:1/.well-known/oauth-protected-resource/mcp");

  const auto plain = parse_bearer_challenge("WWW-Authenticate: Bearer realm=mcp, error=invalid_token\r\n");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->error, "invalid_token");
  EXPECT_FALSE(plain->scope);
  // A DPoP challenge speaks for the server too; its own error says what the proof lacked.
  const auto proof = parse_bearer_challenge(
      "WWW-Authenticate: DPoP error=\"use_dpop_nonce\", resource_metadata=\"http://localhost:1/prm\"\r\n"
      "DPoP-Nonce:  n-1 \r\n");
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->proof_error, "use_dpop_nonce");
  EXPECT_EQ(proof->resource_metadata, "http://localhost:1/prm");
  EXPECT_FALSE(challenge->proof_error);
  EXPECT_EQ(header_value("dpop-nonce: a\r\nDPoP-Nonce: b\r\n", "DPoP-Nonce"), "a");
  EXPECT_FALSE(header_value("X-DPoP-Nonce: a\r\n", "DPoP-Nonce"));
  // Another scheme's parameters are not the Bearer challenge's.
  EXPECT_FALSE(parse_bearer_challenge("WWW-Authenticate: Basic scope=\"a\"\r\n"));
  EXPECT_FALSE(parse_bearer_challenge("Content-Type: text/plain\r\n"));
}

TEST(McpOAuthMetadata, WellKnownAddressesGoFromTheMostSpecific) {
  EXPECT_EQ(protected_resource_metadata_urls("https://host:8443/tenant/mcp/"),
            (std::vector<std::string>{"https://host:8443/.well-known/oauth-protected-resource/tenant/mcp",
                                      "https://host:8443/.well-known/oauth-protected-resource"}));
  EXPECT_EQ(protected_resource_metadata_urls("http://localhost:5/"),
            (std::vector<std::string>{"http://localhost:5/.well-known/oauth-protected-resource"}));
  EXPECT_EQ(authorization_server_metadata_urls("https://auth.example/tenant1"),
            (std::vector<std::string>{"https://auth.example/.well-known/oauth-authorization-server/tenant1",
                                      "https://auth.example/.well-known/openid-configuration/tenant1",
                                      "https://auth.example/tenant1/.well-known/openid-configuration"}));
  EXPECT_EQ(authorization_server_metadata_urls("https://auth.example"),
            (std::vector<std::string>{"https://auth.example/.well-known/oauth-authorization-server",
                                      "https://auth.example/.well-known/openid-configuration"}));
  EXPECT_TRUE(protected_resource_metadata_urls("file:///etc/passwd").empty());
}

TEST(McpOAuthMetadata, AResourceSpeaksOnlyForItsOwnOriginAndPath) {
  struct Case {
    const char* resource;
    const char* server;
    bool covers;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"http://localhost:7/mcp", "http://localhost:7/mcp", true},
           {"http://localhost:7", "http://localhost:7/mcp", true},
           {"http://localhost:7/", "http://localhost:7/mcp", true},
           {"http://LOCALHOST:7/mcp", "http://localhost:7/mcp", true},
           {"https://evil.example.com/mcp", "http://localhost:7/mcp", false},
           {"http://localhost:8/mcp", "http://localhost:7/mcp", false},
           {"https://localhost:7/mcp", "http://localhost:7/mcp", false},
           {"http://localhost:7/mc", "http://localhost:7/mcp", false},
           {"http://localhost:7/mcp/other", "http://localhost:7/mcp", false},
           {"not a url", "http://localhost:7/mcp", false},
       }) {
    EXPECT_EQ(resource_covers_server(c.resource, c.server), c.covers) << c.resource << " for " << c.server;
  }
}

TEST(McpOAuthMetadata, ScopesComeFromTheChallengeElseTheDescriptionAndKeepEarlierOnes) {
  const Json resource = Json::array({"mcp:basic", "mcp:read"});
  const Json with_offline = Json::array({"mcp:basic", "offline_access"});
  EXPECT_EQ(join_scopes(scopes_to_request(std::string("mcp:write"), &resource, nullptr, {})), "mcp:write");
  EXPECT_EQ(join_scopes(scopes_to_request(std::nullopt, &resource, nullptr, {})), "mcp:basic mcp:read");
  // A second sign-in for more access asks for what the first one got as well.
  EXPECT_EQ(join_scopes(scopes_to_request(std::string("mcp:write"), &resource, nullptr, {"mcp:basic"})),
            "mcp:basic mcp:write");
  EXPECT_EQ(join_scopes(scopes_to_request(std::nullopt, &resource, &with_offline, {})),
            "mcp:basic mcp:read offline_access");
  // Nothing names a scope: none is asked for, not even offline access.
  EXPECT_TRUE(scopes_to_request(std::nullopt, nullptr, &with_offline, {}).empty());
}

TEST(McpOAuthMetadata, FormsAndQueriesRoundTrip) {
  const std::string form = form_encode({{"redirect_uri", "http://127.0.0.1:5/callback"}, {"scope", "a b"}});
  EXPECT_EQ(form, "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback&scope=a%20b");
  EXPECT_EQ(query_value(form, "redirect_uri"), "http://127.0.0.1:5/callback");
  EXPECT_EQ(query_value("code=x+y&state=s", "code"), "x y");
  EXPECT_EQ(query_value("code=&state=s", "code"), "");
  EXPECT_FALSE(query_value("codex=1", "code"));
}

}  // namespace
}  // namespace vantor::mcp::oauth
