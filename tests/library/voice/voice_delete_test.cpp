/*
 * Deletes voices through a local fake gateway and checks how the id is chosen from the payload,
 * escaped in the path and reported back, and how failures read. delete_voice takes its gateway
 * settings from the world's state, while delete_platform_voice is given a config directly, which
 * lets a test set a blank or absent key. Failures come back as error values whose message carries
 * the HTTP status and body or the curl error.
 */
#include "voice_service/voice_delete.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "voice_world.h"
#include "voice_service/requests.h"

namespace vantor::voice_service {
namespace {

// The request as its channel reads it.
VoiceLookupRequest delete_request(const Json& payload) { return read_voice_lookup_request(payload).value(); }

using testing_world::VoiceWorld;

TEST(VoiceDelete, SendsTheIdAsOneEscapedSegmentWithTheKey) {
  VoiceWorld world;
  world.route("DELETE", R"(/v1/audio/voices/(.+))", [](const httplib::Request&, httplib::Response& res) {
    // A 204 without a body has to count as success.
    res.status = 204;
  });
  world.start();
  struct Case {
    Json payload;
    std::string id;
  };
  // A plain "id" is accepted, a blank voiceId gives way to voice_id, and the last id contains a
  // space and a slash that must not split the path.
  for (const Case& c : {Case{{{"id", "only-id"}}, "only-id"},
                        Case{{{"voiceId", "  "}, {"voice_id", "second"}}, "second"},
                        Case{{{"voiceId", "a b/c"}}, "a b/c"}}) {
    auto answer = delete_voice(*world.state, delete_request(c.payload));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (Json{{"success", true}, {"voiceId", c.id}}));
  }
  const auto seen = world.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(seen[0].authorization, "Bearer stored-key");
  // httplib decodes the path; the id arrived as one segment.
  EXPECT_EQ(seen[2].path, "/v1/audio/voices/a b/c");

  // A blank id is refused by name; sent on, it would leave the path without a voice.
  auto missing = delete_voice(*world.state, delete_request(Json{{"voiceId", " "}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "voice.delete requires voiceId");
}

TEST(VoiceDelete, FailureStatusCarriesReasonAndBody) {
  VoiceWorld world;
  std::string raw_target;
  // Runs before routing, so it answers whatever the path is. It has to record the request itself,
  // because returning Handled ends the processing there.
  world.gateway.server().set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& res) {
    world.record(request);
    // The target is the request line as sent, before decoding. It shows the escapes %20 and %2F,
    // which the decoded path hides.
    raw_target = request.target;
    res.status = 404;
    res.set_content("not found", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  world.start();
  auto answer = delete_voice(*world.state, delete_request(Json{{"voiceId", "a b/c"}}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "voice delete failed with HTTP 404 Not Found: not found");
  EXPECT_EQ(raw_target, "/v1/audio/voices/a%20b%2Fc");

  // The last member is the API key, given here as blanks.
  VoiceGatewayConfig config{world.gateway.base_url(), "", "", std::string("   ")};
  auto platform = delete_platform_voice(config, "v");
  ASSERT_FALSE(platform);
  EXPECT_EQ(platform.error().message(), "voice delete failed with HTTP 404 Not Found: not found");
  EXPECT_EQ(world.requests().back().authorization, "");  // a blank key sends no header
}

TEST(VoiceDelete, UnreachableGatewayGivesTheClientError) {
  // No gateway was started on port 1, so the connection is refused; curl reports a failed
  // connection as code 7.
  VoiceGatewayConfig config{"http://127.0.0.1:1", "", "", std::nullopt};
  auto deleted = delete_platform_voice(config, "v");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().message().starts_with("curl: (7)")) << deleted.error();
}

}  // namespace
}  // namespace vantor::voice_service
