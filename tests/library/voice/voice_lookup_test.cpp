/*
 * Runs voice lookups against a loopback gateway stub and checks how clone progress is written onto
 * a subject's voice record. Both tests build a VoiceWorld and call start() before they use
 * world.state, which is null until then. The lookup test goes through the request reader, then
 * compares the raw target, the answer and the error texts. The clone test takes one subject from
 * an old voice through queued to failed, reading the store back after each step and the catalog
 * file at the end.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "voice_service/requests.h"
#include "voice_service/subject_voice.h"
#include "voice_service/voice_list.h"
#include "voice_world.h"

namespace vantor::voice_service {
namespace {

// The request as its channel reads it.
VoiceLookupRequest lookup(const Json& payload) { return read_voice_lookup_request(payload).value(); }

using testing_world::subject_with_voice;
using testing_world::VoiceWorld;

TEST(VoiceLookup, AsksTheGatewayForOneEscapedId) {
  VoiceWorld world;
  std::string raw_target;
  // Returning Handled ends the request before routing, so no route is needed, but record() has to
  // be called by hand. The target is kept because request.path is already percent-decoded and
  // would not show whether the slash in the id was escaped.
  world.gateway.server().set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& res) {
    world.record(request);
    raw_target = request.target;
    if (request.path.ends_with("/missing")) {
      res.status = 404;
      res.set_content("no such voice", "text/plain");
    } else if (request.path.ends_with("/plain")) {
      res.set_content("OK", "text/plain");
    } else {
      res.set_content(R"({"voice_id":"x","status":"ready"})", "application/json");
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  world.start();

  // A blank voiceId counts as absent, so id is used. Its slash must become %2F, or the gateway
  // would see two path segments.
  auto found = get_voice(*world.state, lookup(Json{{"voiceId", "  "}, {"id", "a b/c"}}));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (Json{{"success", true}, {"voice", {{"voice_id", "x"}, {"status", "ready"}}}}));
  EXPECT_EQ(raw_target, "/v1/audio/voices/a%20b%2Fc");
  EXPECT_EQ(world.requests().at(0).method, "GET");
  EXPECT_EQ(world.requests().at(0).authorization, "Bearer stored-key");

  auto plain = get_voice(*world.state, lookup(Json{{"voice_id", "plain"}}));
  ASSERT_TRUE(plain) << plain.error();
  // A successful answer that is not JSON is wrapped under "raw" instead of failing the lookup.
  EXPECT_EQ((*plain)["voice"], (Json{{"raw", "OK"}}));

  auto missing = get_voice(*world.state, lookup(Json{{"voiceId", "missing"}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "voice get failed with HTTP 404 Not Found: no such voice");

  // The reader accepts this payload, since lookup() takes value(); the refusal comes from
  // get_voice.
  auto none = get_voice(*world.state, lookup(Json{{"voiceId", " "}}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "voice.get requires voiceId");
}

TEST(SubjectVoiceCloneState, QueuedThenFailedKeepsTheMappings) {
  VoiceWorld world;
  world.start();
  world.set_subjects({subject_with_voice("s1", "Ann", Json{{"voiceId", "v0"}, {"lastError", "old"}})});

  auto clone = read_voice_clone_request(Json{{"samplePath", " /a/b.mov "},
                                             {"sample_file_key", "k"},
                                             {"language", "zh"},
                                             {"targetTtsModel", "Speech-02"},
                                             {"tts_model", " t5 "},
                                             {"name", "not copied"}});
  ASSERT_TRUE(clone) << clone.error();
  ASSERT_TRUE(patch_subject_voice_queued(*world.state, "s1", "job-1", *clone));
  Json record = *world.subjects().at(0).voice;
  EXPECT_EQ(record["status"], "queued");
  EXPECT_EQ(record["jobId"], "job-1");
  // The old v0 must not survive a newly queued clone.
  EXPECT_EQ(record["voiceId"], nullptr);
  EXPECT_EQ(record["sampleFilePath"], "/a/b.mov");
  EXPECT_EQ(record["sampleFileKey"], "k");
  EXPECT_EQ(record["language"], "zh");
  EXPECT_EQ(record["tts_model"], " t5 ");
  EXPECT_FALSE(record.contains("name"));
  EXPECT_FALSE(record.contains("lastError"));
  // The mapping key is the target model in lower case: "Speech-02" is stored under "speech-02".
  // Taken as a copy, because record is reassigned below and the old mapping is compared with the
  // new one.
  const Json mapping = record["voiceMappings"]["speech-02"];
  EXPECT_EQ(mapping["jobId"], "job-1");
  EXPECT_EQ(mapping["status"], "queued");

  ASSERT_TRUE(patch_subject_voice_failure(*world.state, "s1", "clone failed: 500"));
  record = *world.subjects().at(0).voice;
  EXPECT_EQ(record["status"], "failed");
  EXPECT_EQ(record["lastError"], "clone failed: 500");
  EXPECT_EQ(record["voiceId"], nullptr);
  EXPECT_EQ(record["voice_id"], nullptr);
  EXPECT_EQ(record["jobId"], "job-1");  // a later attempt of the same job still owns it
  // A failure changes the top-level status only; the mapping still says queued.
  EXPECT_EQ(record["voiceMappings"]["speech-02"], mapping);
  EXPECT_EQ(world.subjects().at(0).updated_at, record["updatedAt"]);
  const Json catalog = VoiceWorld::read_json(world.workspace / "assets" / "catalog.json");
  EXPECT_EQ(catalog["subjects"][0]["voice"]["status"], "failed");

  // An unknown subject is no error, so a job can report its failure after the subject is gone.
  EXPECT_TRUE(patch_subject_voice_failure(*world.state, "nobody", "x"));
}

}  // namespace
}  // namespace vantor::voice_service
