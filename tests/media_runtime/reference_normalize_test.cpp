/*
 * Checks how file references inside a media request are turned into absolute paths, or refused
 * with one fixed error text. The fixture builds a temporary home with one session message carrying
 * one attached file. Its tests hand over requests as JSON that is rewritten in place, then compare
 * both the result and the JSON left behind. A table test covers the later check on references
 * already resolved, and the last test submits a whole job to see that a refusal leaves no row in
 * the job table.
 */
#include "media_runtime/reference_normalize.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "media_runtime/submission.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"
#include "dispatch_world.h"

namespace vantor::media_runtime {
namespace {

namespace fs = std::filesystem;

class MediaReferenceNormalize : public ::testing::Test {
 protected:
  // The attachment is known only through message m1 of session s1, so lookups must pass "s1". Its
  // name has an inner space: trimming " cover shot.png " has to drop the outer spaces and keep
  // that one.
  MediaReferenceNormalize() {
    store::AppStore store{};
    store.settings = Json{{"workspace_dir", (home.home() / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
    attachment = home.root() / "uploads" / "cover shot.png";
    fs::create_directories(attachment.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on disk before a
    // test looks.
    std::ofstream(attachment) << "png";
    store::ChatMessageRecord message;
    message.id = "m1";
    message.session_id = "s1";
    message.role = "user";
    message.created_at = "1";
    message.attachment = Json{{"absolutePath", attachment.string()}, {"name", "cover shot.png"}};
    EXPECT_TRUE(persistence::with_store_mut(*state, [&](store::AppStore& s) { s.chat_messages.push_back(message); }));
  }

  // The value belongs here already trimmed, because the message quotes the trimmed reference.
  std::string missing_error(std::string_view key, std::string_view value) const {
    return "RESOURCE_RESOLUTION_FAILED: " + std::string(key) + " references `" + std::string(value) +
           "`, but it was not found in the current session attachments, tool results, workspace, or media cache. Use "
           "an attached file resource instead of a bare filename.";
  }

  // Declared before the state, whose file lies under this home, so it is built first and destroyed
  // last.
  testing::TempHome home;
  std::unique_ptr<AppState> state;
  fs::path attachment;
};

TEST_F(MediaReferenceNormalize, ListItemsResolveThroughTheSessionAndOthersStay) {
  // Only the first item is replaced; the number and the empty text stay, and the URL merely loses
  // its leading space.
  Json request = {{"referenceImages", Json::array({" cover shot.png ", 3, "", " https://cdn.example/x.png "})}};
  ASSERT_TRUE(normalize_media_reference_array(*state, "s1", request, "referenceImages"));
  EXPECT_EQ(request["referenceImages"], Json::array({attachment.string(), 3, "", "https://cdn.example/x.png"}));

  // A single text where a list is expected, and a missing key, change nothing.
  Json single = {{"images", "nowhere.png"}};
  ASSERT_TRUE(normalize_media_reference_array(*state, "s1", single, "images"));
  ASSERT_TRUE(normalize_media_reference_array(*state, "s1", single, "referenceImages"));
  EXPECT_EQ(single, (Json{{"images", "nowhere.png"}}));
}

TEST_F(MediaReferenceNormalize, AMissingReferenceRefusesAndLeavesTheKeyAsItWas) {
  // The first item could be resolved on its own, yet the array stays whole: one failing item means
  // none is written back.
  Json request = {{"images", Json::array({"cover shot.png", "ghost.png"})}};
  auto refused = normalize_media_reference_array(*state, "s1", request, "images");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), missing_error("images", "ghost.png"));
  EXPECT_EQ(request["images"], Json::array({"cover shot.png", "ghost.png"}));

  // The error names the trimmed "voice-take-3.mp3", while the request keeps its spaces.
  Json audio = {{"drivingAudio", "  voice-take-3.mp3 "}};
  auto missing = normalize_media_reference_string(*state, "s1", audio, "drivingAudio");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), missing_error("drivingAudio", "voice-take-3.mp3"));
  EXPECT_EQ(audio["drivingAudio"], "  voice-take-3.mp3 ");
}

TEST_F(MediaReferenceNormalize, SingleReferenceResolvesOrIsLeftAlone) {
  Json request = {{"firstClip", " cover shot.png "}, {"drivingAudio", Json::array({"ghost.mp3"})}, {"blank", "  "}};
  ASSERT_TRUE(normalize_media_reference_string(*state, "s1", request, "firstClip"));
  EXPECT_EQ(request["firstClip"], attachment.string());
  // A list where one text is expected, and a blank text, are neither resolved nor checked.
  ASSERT_TRUE(normalize_media_reference_string(*state, "s1", request, "drivingAudio"));
  ASSERT_TRUE(normalize_media_reference_string(*state, "s1", request, "blank"));
  EXPECT_EQ(request["drivingAudio"], Json::array({"ghost.mp3"}));
  EXPECT_EQ(request["blank"], "  ");
}

TEST(MediaReferenceCheck, UrlsPassUncheckedAndPathsMustExist) {
  testing::TempHome home;
  struct Case {
    std::string value;
    bool passes;
  };
  const Case cases[] = {
      {"", true},
      {"   ", true},
      {"https://cdn.example/a.png", true},
      {"http://cdn.example/a.png", true},
      {"data:image/png;base64,AAAA", true},
      {"file:///does/not/exist.png", true},
      {home.root().string(), true},
      {" " + home.root().string() + " ", true},
      {"/does/not/exist.png", false},
      {"HTTPS://cdn.example/a.png", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_resolved_media_reference("referenceImages", c.value).has_value(), c.passes) << c.value;
  }
}

TEST(MediaReferenceSubmission, AMissingDrivingAudioStoresNoJob) {
  dispatch_world::DispatchWorld world;
  const Json request = {{"prompt", "talk"}, {"sessionId", "  "}, {"ownerSessionId", "s9"},
                        {"drivingAudio", "voice-take-3.mp3"}};
  auto refused = submit_media_job(*world.app, *world.state, "video", read_media_job_submission(request));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "RESOURCE_RESOLUTION_FAILED: drivingAudio references `voice-take-3.mp3`, but it was not found in the "
            "current session attachments, tool results, workspace, or media cache. Use an attached file resource "
            "instead of a bare filename.");
  // Counting rows in the table itself proves the refusal came without a stored job, which the
  // error alone would not.
  EXPECT_EQ(world.db()->execAndGet("SELECT count(*) FROM media_jobs").getInt64(), 0);
}

}  // namespace
}  // namespace vantor::media_runtime
