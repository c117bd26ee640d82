// The advisor and member skill channels read their requests once, through the real
// program: the shapes their callers send are served, and a value of the wrong kind is no
// value, as the payload accessors read it.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One program instance serves the whole test, so the steps build on each other. The advisor made
// first is updated, given a file and then handed to the malformed requests, and the closing list
// shows what all of that left behind.
TEST(AdvisorRequestsHeadless, CallersShapesAreServedAndWrongKindsReadAsMissing) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "imports");
  // The temporary stream closes at the end of its statement, so the state file, which names the
  // workspace, is complete on disk before the program starts.
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  const fs::path notes = workspace / "imports" / "notes.md";
  std::ofstream(notes) << "# 笔记\n观点一。\n";
  testing::HeadlessChild child(home);
  int id = 0;
  // The id rises before each request, so the first one carries 1 and none is used twice within
  // this child.
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  // Unwraps the reply. A reply without "ok" is recorded as a failure but does not stop the test;
  // the caller then gets null.
  auto ok = [&](const std::string& channel, const Json& payload) {
    const Json answer = invoke(channel, payload);
    EXPECT_TRUE(answer.contains("ok")) << channel << " " << payload << " answered " << answer;
    return answer.value("ok", Json());
  };

  // The shapes the callers send.
  const Json created = ok("advisors:create", {{"name", " 林 "}, {"personality", "沉稳"}, {"knowledgeLanguage", "中文"}});
  // Fatal on failure, because the requests that follow need this advisor's id. The false default
  // makes a missing "success" count as failure.
  ASSERT_EQ(created.value("success", false), true) << created;
  const std::string advisor_id = created["id"];
  const Json updated = ok("advisors:update", {{"id", advisor_id},
                                              {"avatar", " 🎯 "},
                                              {"kestrixVisible", false},
                                              {"kestrixOrder", 2},
                                              {"youtubeChannel", nullptr}});
  ASSERT_EQ(updated.value("success", false), true) << updated;
  // Text is stored trimmed: the avatar was sent with a space on both sides.
  EXPECT_EQ(updated["advisor"]["avatar"], "🎯");
  EXPECT_EQ(updated["advisor"]["kestrixVisible"], false);
  EXPECT_EQ(updated["advisor"]["kestrixOrder"], 2);
  // A sent null clears what an update may clear.
  const Json cleared = ok("advisors:update", {{"id", advisor_id}, {"kestrixVisible", nullptr}, {"knowledgeLanguage", " "}});
  EXPECT_TRUE(cleared["advisor"]["kestrixVisible"].is_null()) << cleared;
  // Blank text clears the language just as null clears the visibility flag. The order of 2 was not
  // sent in this update, so it stays until a later request touches it.
  EXPECT_TRUE(cleared["advisor"]["knowledgeLanguage"].is_null()) << cleared;
  // The inner braces build a one-element array, so filePaths is a list even for a single file.
  const Json imported = ok("advisors:upload-knowledge", {{"advisorId", advisor_id}, {"filePaths", {notes.string()}}});
  ASSERT_EQ(imported.value("success", false), true) << imported;
  ASSERT_EQ(imported["files"].size(), 1u);
  // The stored name is taken from the answer and not assumed to equal notes.md; it is needed again
  // for the refused deletion and the final list.
  const std::string stored_name = imported["files"][0];
  // Deleting a name that was not imported still succeeds, and must leave the imported file in
  // place.
  EXPECT_EQ(ok("advisors:delete-knowledge", {{"advisorId", advisor_id}, {"fileName", "never-imported.md"}}),
            (Json{{"success", true}}));
  const Json settings = ok("advisors:update-youtube-settings",
                           {{"advisorId", advisor_id}, {"settings", {{"backgroundEnabled", false}}}});
  EXPECT_EQ(settings["youtubeChannel"]["backgroundEnabled"], false) << settings;
  EXPECT_EQ(ok("advisors:get-videos", {{"advisorId", advisor_id}})["videos"], Json::array());
  EXPECT_EQ(ok("advisors:retry-failed", {{"advisorId", advisor_id}})["failCount"], 0);
  // The host cannot resolve, since .invalid is a reserved top-level domain. The count asked for
  // comes back as the count of failures: 25 requested, 25 failed.
  EXPECT_EQ(ok("advisors:download-youtube-subtitles",
               {{"advisorId", advisor_id}, {"channelUrl", "https://example.invalid/@x"}, {"videoCount", 25}})["failCount"],
            25);
  EXPECT_EQ(ok("advisors:youtube-runner-run-now", Json::object())["processed"], 0);
  EXPECT_EQ(ok("advisors:youtube-runner-status", nullptr)["success"], true);
  EXPECT_TRUE(ok("advisors:list-templates", Json::object()).is_array());
  EXPECT_EQ(ok("advisors:refresh-videos", {{"advisorId", "nobody"}})["error"], "成员不存在");
  EXPECT_EQ(ok("advisors:fetch-youtube-info", {{"channelUrl", "https://example.invalid/@x"}})["success"], false);
  EXPECT_EQ(ok("members:enqueue-distillation", {{"advisorId", advisor_id}})["success"], true);
  const Json inspected = ok("advisors:inspect-member-skill", {{"advisorId", advisor_id}});
  // The two channels name the advisor by different keys, "advisorId" and "id", yet must give equal
  // answers.
  EXPECT_EQ(ok("members:preview-distillation", {{"id", advisor_id}}), inspected);
  EXPECT_EQ(ok("members:compile-skill-package", {{"advisorId", advisor_id}, {"target", "current"}})["target"], "current");
  // A blank candidate version is none: the recorded candidate is promoted.
  EXPECT_EQ(ok("members:approve-distillation", {{"advisorId", advisor_id}, {"candidateVersion", " "}})["success"], true);
  EXPECT_EQ(ok("members:rollback-skill-version", {{"advisorId", advisor_id}})["error"], "缺少要回滚的成员技能版本");
  EXPECT_EQ(ok("advisors:discard-member-skill-candidate", {{"advisorId", advisor_id}}), (Json{{"success", true}}));
  const Json second = ok("advisors:create", Json::object());
  // The payload here is the bare id and not an object. Removing the second advisor also leaves a
  // single one, so taking the first list entry at the end is unambiguous.
  EXPECT_EQ(ok("advisors:delete", second["id"]), (Json{{"success", true}}));

  // A value of another kind than its key takes is read as the payload accessors read it:
  // no value at all, so the key takes its default, leaves the field as it was, or clears
  // what a sent key clears; and an advisor id that is no text names no advisor.
  struct Case {
    std::string channel;
    Json payload;
    Json holds;  // members of the answer
  };
  // A value in its own braces, such as the advisor id in the deletion row, becomes a one-element
  // array. Text inside a list is still not text, so that row names no advisor. In the subtitles
  // row the count "5" is text, so the default of 10 applies and 10 failures come back.
  const std::vector<Case> read_as_missing = {
      {"advisors:update", {{"id", advisor_id}, {"name", 7}, {"personality", {"x"}}}, {{"success", true}}},
      {"advisors:update", {{"id", advisor_id}, {"kestrixVisible", "yes"}, {"kestrixOrder", "3"}}, {{"success", true}}},
      {"advisors:update", {{"id", 5}, {"name", "X"}}, {{"success", false}, {"error", "成员不存在"}}},
      {"advisors:upload-knowledge", {{"advisorId", advisor_id}, {"filePaths", {3, true}}}, {{"success", false}, {"error", "未选择文件"}}},
      {"advisors:delete-knowledge", {{"advisorId", {advisor_id}}, {"fileName", stored_name}}, {{"success", false}, {"error", "成员不存在"}}},
      {"advisors:get-videos", {{"advisorId", {advisor_id}}}, {{"success", true}, {"videos", Json::array()}, {"youtubeChannel", nullptr}}},
      {"advisors:download-video", {{"advisorId", advisor_id}, {"videoId", 3}}, {{"success", false}, {"error", "视频不存在"}}},
      {"advisors:download-youtube-subtitles", {{"advisorId", advisor_id}, {"videoCount", "5"}}, {{"failCount", 10}}},
      {"advisors:youtube-runner-run-now", {{"advisorId", true}}, {{"processed", 0}}},
      {"members:distill-skill", {{"id", 4}}, {{"success", false}, {"error", "成员不存在"}}},
      {"members:rollback-skill-version", {{"advisorId", advisor_id}, {"version", 2}}, {{"error", "缺少要回滚的成员技能版本"}}},
      {"advisors:inspect-member-skill", Json::array({advisor_id}), {{"success", false}, {"error", "成员不存在"}}},
  };
  for (const Case& c : read_as_missing) {
    const Json answer = ok(c.channel, c.payload);
    for (auto member = c.holds.begin(); member != c.holds.end(); ++member) {
      // Members that a row does not list are not compared. A missing member reads as null, so an
      // expected null, as for youtubeChannel, is met by either.
      EXPECT_EQ(answer.value(member.key(), Json()), member.value()) << c.channel << " " << c.payload << " answered " << answer;
    }
  }
  const Json kept = ok("advisors:list", nullptr)[0];
  // Neither the number 7 sent as a name nor the list sent as a personality replaced the stored
  // text.
  EXPECT_EQ(kept["name"], "林") << kept;
  EXPECT_EQ(kept["personality"], "沉稳") << kept;
  EXPECT_TRUE(kept["kestrixVisible"].is_null()) << kept;
  // The order was 2 until the text "3" arrived. Being of the wrong kind it counted as no value,
  // and since the key was sent, the field was cleared.
  EXPECT_TRUE(kept["kestrixOrder"].is_null()) << kept;
  // The deletion whose advisor id was a list must not have removed the file.
  EXPECT_EQ(kept["knowledgeFiles"], Json::array({stored_name})) << kept;
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
