#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/manuscripts_world.h"
#include "manuscripts/content_save.h"
#include "manuscripts/html_sync.h"
#include "manuscripts/package_script.h"
#include "runtime/approval_runtime.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using test_world::ManuscriptsWorld;
using test_world::refused;

Json scripts_read_json(const fs::path& file) { return Json::parse(ManuscriptsWorld::read(file), nullptr, false); }

// A package folder with the given manifest text (no other file).
fs::path scripts_package(const ManuscriptsWorld& w, const std::string& name, const std::string& manifest) {
  w.write(name + "/manifest.json", manifest);
  return w.root() / name;
}

// ---------------------------------------------------------------------------------
// Saving manuscript text

// A package's answer holds the saved text as its content and its script's body: read as
// a value it is that text byte for byte, and written out it is that value's compact text,
// for well-formed text and for malformed UTF-8 in the text or the source (which a caller
// inside the program may pass; it is written with the usual replacement).
TEST(ScriptsContentSave, PackageAnswerTextIsItsValueWrittenOut) {
  ManuscriptsWorld w;
  ASSERT_TRUE(w.call("manuscripts:save", {{"path", "essay"}, {"content", "# E"}, {"metadata", {{"kind", "article"}}}}));
  const std::string good = std::string("# Ünïcode \"q\" \\ \t\x01 中文 😀\n") + std::string(5000, 'w');
  const std::pair<std::string, std::string> cases[] = {
      {good, "user"}, {"# Bad \xFF byte and cut \xE4\xB8", "user"}, {good, "bad \xFF source"}};
  for (const auto& [text, source] : cases) {
    auto answer = save_manuscript_content_answer(*w.world.state, "essay", text, std::nullopt, source);
    ASSERT_TRUE(answer) << answer.error();
    std::string written;
    answer->append_text(written);
    const Json& value = answer->value();
    EXPECT_EQ(written, value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
    EXPECT_TRUE(value["content"] == text);
    EXPECT_TRUE(value["script"]["body"] == text);
    EXPECT_TRUE(value["script"]["approval"]["lastScriptUpdateSource"] == source);
    EXPECT_EQ(ManuscriptsWorld::read(w.root() / "essay" / "content.md"), text);
  }
}

TEST(ScriptsContentSave, PlaceholderNamesTakeTheFirstHeading) {
  struct Case {
    std::string name;
    std::string path;
    Json metadata;
    std::string content;
    std::string new_path;
    Json title;
  };
  for (const auto& [name, path, metadata, content, new_path, title] : std::vector<Case>{
           {"front matter skipped", "notes/untitled-3.md", nullptr, "---\ntitle: x\n---\ntext\n## Trip: Day 1",
            "notes/Trip- Day 1.md", "Trip- Day 1"},
           {"digits", "123.md", nullptr, "###### Deep", "Deep.md", "Deep"},
           {"upper case", "UNTITLED.md", nullptr, "# Up", "Up.md", "Up"},
           {"ordinary stem", "untitled copy.md", nullptr, "# No", "untitled copy.md", nullptr},
           {"placeholder title", "plan.md", Json{{"title", "未命名"}}, "# Plan B", "Plan B.md", "Plan B"},
           {"hyphen title", "plan2.md", Json{{"title", "Untitled-5"}}, "# Plan C", "Plan C.md", "Plan C"},
           {"bare Untitled title", "plan3.md", Json{{"title", "Untitled"}}, "# Plan D", "plan3.md", "Untitled"},
           {"explicit title replaced", "untitled.md", Json{{"title", "Mine"}}, "# Theirs", "Theirs.md", "Theirs"},
           {"dotted title", "a/untitled.md", nullptr, "# Release 1.2 notes", "a/Release 1.2 notes.md", "Release 1.2 notes"},
           {"leading dots", "v1.0/untitled.md", nullptr, "# ..NET notes", "v1.0/NET notes.md", "..NET notes"},
           {"no heading", "untitled-9.md", Json{{"title", "Kept"}}, "# \nplain", "untitled-9.md", "Kept"},
           {"not markdown", "untitled", nullptr, "# Name", "Name", "Name"},
       }) {
    ManuscriptsWorld w;
    auto saved = w.call("manuscripts:save", {{"path", path}, {"content", content}, {"metadata", metadata}});
    ASSERT_TRUE(saved) << name << ": " << saved.error();
    EXPECT_EQ((*saved)["newPath"], new_path) << name;
    EXPECT_EQ((*saved)["title"], title) << name;
    EXPECT_EQ(ManuscriptsWorld::read(w.root() / new_path), content) << name;
    if (new_path != path) {
      EXPECT_FALSE(fs::exists(w.root() / path)) << name;
    }
  }
}

TEST(ScriptsContentSave, RenameMovesTheOldFileAndSkipsTakenNames) {
  ManuscriptsWorld w;
  w.write("notes/untitled-3.md", "old");
  w.write("notes/Trip- Day 1.md", "someone else");
  auto saved = w.call("manuscripts:save", {{"path", "notes/untitled-3.md"}, {"content", "# Trip: Day 1\r\nbody"}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["newPath"], "notes/Trip- Day 1-2.md");
  EXPECT_FALSE(fs::exists(w.root() / "notes/untitled-3.md"));
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "notes/Trip- Day 1.md"), "someone else");
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "notes/Trip- Day 1-2.md"), "# Trip: Day 1\r\nbody");

  // Saving the renamed file again keeps its name; its stem is no placeholder.
  auto again = w.call("manuscripts:save", {{"path", "notes/Trip- Day 1-2.md"}, {"content", "# Other"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["newPath"], "notes/Trip- Day 1-2.md");

  // An absolute placeholder path is renamed beside itself and answered relative.
  w.write("deep/untitled.md", "x");
  auto absolute = w.call("manuscripts:save", {{"path", (w.root() / "deep/untitled.md").string()}, {"content", "# Abs"}});
  ASSERT_TRUE(absolute) << absolute.error();
  EXPECT_EQ((*absolute)["newPath"], "deep/Abs.md");
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "deep/Abs.md"), "# Abs");
}

TEST(ScriptsContentSave, TitleCandidatesAreFileNameSafe) {
  struct Case {
    std::string input, output;
  };
  for (const auto& [input, output] : std::vector<Case>{{"  a  /  b:c  ", "a - b-c"},
                                                       {"x\"*<>?\\|y", "x-------y"},
                                                       {"line\none\u3000two", "line one two"},
                                                       {"   ", ""}}) {
    EXPECT_EQ(normalize_manuscript_title_candidate(input), output) << input;
    EXPECT_EQ(normalize_manuscript_title_candidate(output), output) << input;
  }
}

TEST(ScriptsContentSave, PackagesAreCreatedOnTheFirstSaveAndNeverRenamed) {
  ManuscriptsWorld w;
  // A "kind" key alone makes a package of that kind, titled by the heading.
  auto created = w.call("manuscripts:save",
                        {{"path", "drafts/untitled-1"}, {"content", "# Launch\nbody"}, {"metadata", {{"kind", "video"}}}});
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ((*created)["newPath"], "drafts/Launch");
  const Json manifest = scripts_read_json(w.root() / "drafts/Launch/manifest.json");
  EXPECT_EQ(manifest["packageKind"], "video");
  EXPECT_EQ(manifest["title"], "Launch");
  EXPECT_EQ(manifest["kind"], "video");  // the metadata's keys go into the manifest
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "drafts/Launch/script.md"), "# Launch\nbody");
  EXPECT_EQ((*created)["script"]["approval"]["status"], "pending");
  EXPECT_EQ((*created)["script"]["approval"]["lastScriptUpdateSource"], "user");
  EXPECT_EQ((*created)["script"]["body"], "# Launch\nbody");
  EXPECT_TRUE((*created)["state"].is_object());

  // An existing package keeps its placeholder name; a plain save creates its folders.
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "article"}, {"name", "untitled-2"}}));
  auto package = w.call("manuscripts:save", {{"path", "untitled-2"}, {"content", "# Heading"}});
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ((*package)["newPath"], "untitled-2");
  EXPECT_EQ((*package)["title"], nullptr);
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "untitled-2/content.md"), "# Heading");
  auto plain = w.call("manuscripts:save", {{"path", "x/y/z.md"}, {"content", "z"}, {"metadata", {{"other", 1}}}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->contains("state"));
  EXPECT_TRUE(fs::is_regular_file(w.root() / "x/y/z.md"));
}

// ---------------------------------------------------------------------------------
// Package script persistence

TEST(ScriptsPackageScript, ManifestIsCompletedAndTheBodyLandsInTheEntry) {
  ManuscriptsWorld w;
  // No manifest at all: an article manifest is made around the body.
  fs::create_directories(w.root() / "bare");
  auto bare = persist_package_script_body(*w.world.state, w.root() / "bare", "bare.notes", "hello", std::nullopt, "ai");
  ASSERT_TRUE(bare) << bare.error();
  Json manifest = scripts_read_json(w.root() / "bare/manifest.json");
  EXPECT_EQ(manifest["title"], "bare");
  EXPECT_EQ(manifest["entry"], "content.md");
  EXPECT_EQ(manifest["draftType"], "longform");
  EXPECT_EQ(manifest["packageKind"], "article");
  EXPECT_TRUE(manifest["updatedAt"].is_number_integer());
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "bare/content.md"), "hello");
  EXPECT_EQ(bare->script, (Json{{"approval",
                                 {{"confirmedAt", nullptr},
                                  {"lastScriptUpdateAt", nullptr},
                                  {"lastScriptUpdateSource", "ai"},
                                  {"status", "pending"}}},
                                {"body", "hello"}}));

  // Present keys stay unless the metadata names them; "Video" is no video package.
  const fs::path odd = scripts_package(
      w, "odd", R"({"title":"T","entry":"sub/s.md","draftType":"d","packageKind":"Video","updatedAt":1})");
  auto kept = persist_package_script_body(*w.world.state, odd, "odd", "body", Json{{"draftType", "new"}}, "  ");
  ASSERT_TRUE(kept) << kept.error();
  manifest = scripts_read_json(odd / "manifest.json");
  EXPECT_EQ(manifest["title"], "T");
  EXPECT_EQ(manifest["draftType"], "new");
  EXPECT_EQ(manifest["packageKind"], "Video");
  EXPECT_FALSE(manifest.contains("videoAi"));
  EXPECT_NE(manifest["updatedAt"], 1);
  EXPECT_EQ(ManuscriptsWorld::read(odd / "sub/s.md"), "body");
  EXPECT_EQ(kept->script["approval"]["lastScriptUpdateSource"], "  ");

  // An entry that climbs out of the package is not followed.
  const fs::path climbing = scripts_package(w, "climb", R"({"packageKind":"article","entry":"../escaped.md"})");
  ASSERT_TRUE(persist_package_script_body(*w.world.state, climbing, "climb", "inside", std::nullopt, "user"));
  EXPECT_FALSE(fs::exists(w.root() / "escaped.md"));
  EXPECT_EQ(ManuscriptsWorld::read(climbing / "content.md"), "inside");

  // A rich post keeps its chosen theme.
  const fs::path post = scripts_package(w, "post", R"({"packageKind":"post","richpostThemeId":"mine"})");
  ASSERT_TRUE(persist_package_script_body(*w.world.state, post, "post", "x", std::nullopt, "user"));
  EXPECT_EQ(scripts_read_json(post / "manifest.json")["richpostThemeId"], "mine");
  EXPECT_EQ(scripts_read_json(post / "manifest.json")["draftType"], "richpost");
}

TEST(ScriptsPackageScript, VideoScriptsGoBackToPendingAndConfirmKeepsTheUpdateTime) {
  ManuscriptsWorld w;
  const fs::path video = scripts_package(w, "v", R"({"packageKind":"video"})");
  auto written = persist_package_script_body(*w.world.state, video, "v", "script", std::nullopt, "   ");
  ASSERT_TRUE(written) << written.error();
  Json manifest = scripts_read_json(video / "manifest.json");
  const Json& approval = manifest["videoAi"]["scriptApproval"];
  EXPECT_EQ(approval["status"], "pending");
  EXPECT_EQ(approval["lastScriptUpdateSource"], nullptr);
  EXPECT_TRUE(approval["lastScriptUpdateAt"].is_number_integer());
  EXPECT_EQ(manifest["videoEngine"], "ai-remotion");
  EXPECT_EQ(ManuscriptsWorld::read(video / "script.md"), "script");
  EXPECT_EQ(written->script["body"], "script");
  EXPECT_EQ(written->script["approval"], approval);

  Json kept_time = Json{{"videoAi", {{"scriptApproval", {{"lastScriptUpdateAt", 5}, {"status", "pending"}}}}}};
  auto confirmed = confirm_manifest_video_script(kept_time);
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ((*confirmed)["lastScriptUpdateAt"], 5);
  EXPECT_EQ((*confirmed)["status"], "confirmed");
  EXPECT_TRUE((*confirmed)["confirmedAt"].is_number_integer());
  Json fresh = Json::object();
  auto set_both = confirm_manifest_video_script(fresh);
  ASSERT_TRUE(set_both);
  EXPECT_EQ((*set_both)["lastScriptUpdateAt"], (*set_both)["confirmedAt"]);
  Json list = Json::array();
  EXPECT_EQ(confirm_manifest_video_script(list).error().message(), "Manifest must be an object");

  EXPECT_EQ(package_script_state_value(Json{{"ai", {{"scriptApproval", 3}}}, {"script", {{"body", 4}}}}),
            (Json{{"approval", 3}, {"body", ""}}));
  EXPECT_EQ(package_script_state_value(Json::array())["approval"]["status"], "pending");
}

TEST(ScriptsPackageScript, RichPostSavesWriteTheContentMapWithStableIds) {
  ManuscriptsWorld w;
  const fs::path post = scripts_package(w, "trip-notes", R"({"packageKind":" Post ","entry":" content.md"})");
  auto first = sync_manuscript_package_html_assets(*w.world.state, post, "trip-notes", std::string("# A\n\ntext"));
  ASSERT_TRUE(first) << first.error();
  Json map = scripts_read_json(post / "content-map.json");
  EXPECT_EQ(map["version"], 1);
  EXPECT_EQ(map["packageKind"], "post");
  EXPECT_EQ(map["title"], "trip-notes");
  EXPECT_EQ(map["entry"], " content.md");
  ASSERT_EQ(map["blocks"].size(), 2U);
  EXPECT_EQ(map["blocks"][1]["id"], "p_001");

  // A save through the package keeps the ids of unchanged blocks and adds new ones.
  w.write("trip-notes/manifest.json", R"({"packageKind":"post","entry":"   ","title":" Trip "})");
  ASSERT_TRUE(persist_package_script_body(*w.world.state, post, "trip-notes", "new\n\n# A\n\ntext", std::nullopt, "user"));
  map = scripts_read_json(post / "content-map.json");
  EXPECT_EQ(map["title"], "Trip");
  ASSERT_EQ(map["blocks"].size(), 3U);
  EXPECT_EQ(map["blocks"][0]["id"], "p_002");
  EXPECT_EQ(map["blocks"][1]["id"], "h1_001");
  EXPECT_EQ(map["blocks"][2]["id"], "p_001");

  // Without text the entry document is read.
  ASSERT_TRUE(sync_manuscript_package_html_assets(*w.world.state, post, "", std::nullopt));
  EXPECT_EQ(scripts_read_json(post / "content-map.json")["blocks"].size(), 3U);
}

TEST(ScriptsPackageScript, SyncAnswersOtherKindsAndRefusesUnknownOnes) {
  ManuscriptsWorld w;
  const fs::path video = scripts_package(w, "v", R"({"packageKind":"video"})");
  ASSERT_TRUE(sync_manuscript_package_html_assets(*w.world.state, video, "v", std::string("x")));
  EXPECT_FALSE(fs::exists(video / "content-map.json"));
  const fs::path by_kind = scripts_package(w, "k", R"({"kind":"post"})");
  ASSERT_TRUE(sync_manuscript_package_html_assets(*w.world.state, by_kind, "k", std::string("x")));
  EXPECT_EQ(scripts_read_json(by_kind / "content-map.json")["title"], "k");
  for (const std::string kind : {"longform", "richpost"}) {
    const fs::path unknown = scripts_package(w, kind, R"({"packageKind":")" + kind + "\"}");
    auto answer = sync_manuscript_package_html_assets(*w.world.state, unknown, kind, std::string("x"));
    ASSERT_FALSE(answer) << kind;
    EXPECT_EQ(answer.error().message(), "未识别的工程类型");
    EXPECT_FALSE(fs::exists(unknown / "content-map.json"));
  }
}

// ---------------------------------------------------------------------------------
// Script and video channels

TEST(ScriptsChannels, PackageChecksComeFirst) {
  ManuscriptsWorld w;
  w.write("plain.md", "x");
  const fs::path audio = scripts_package(w, "a", R"({"packageKind":"audio"})");
  struct Case {
    std::string channel;
    Json payload;
    Json answer;
  };
  for (const auto& [channel, payload, answer] : std::vector<Case>{
           {"manuscripts:get-package-script-state", Json::object(), refused("filePath is required")},
           {"manuscripts:update-package-script", {{"filePath", "  "}}, refused("filePath is required")},
           {"manuscripts:confirm-package-script", {{"filePath", ""}}, refused("filePath is required")},
           {"manuscripts:get-package-script-state", {{"filePath", "plain.md"}}, refused("Not a manuscript package")},
           {"manuscripts:confirm-package-script", Json::array({"missing"}), refused("Not a manuscript package")},
           {"manuscripts:get-video-project-state", Json::object(), refused("filePath is required")},
           {"manuscripts:get-video-project-state", {{"filePath", "nope"}}, refused("Not a manuscript package")},
           {"manuscripts:get-video-project-state", {{"filePath", "a"}}, refused("Not a video manuscript package")},
           {"manuscripts:save-video-project-brief", "a", refused("Not a video manuscript package")},
       }) {
    auto got = w.call(channel, payload);
    ASSERT_TRUE(got) << channel << " " << payload << ": " << got.error();
    EXPECT_EQ(*got, answer) << channel << " " << payload;
  }
  auto outside = w.call("manuscripts:update-package-script", {{"filePath", "../x"}});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "Path is outside manuscripts root");
  EXPECT_FALSE(fs::exists(audio / "script.md"));
}

TEST(ScriptsChannels, VideoScriptUpdateFilesAnApprovalThatConfirmResolves) {
  ManuscriptsWorld w;
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "clip"}}));
  auto updated = w.call("manuscripts:update-package-script", {{"filePath", " clip "}, {"content", "  shot list  "}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ((*updated)["success"], true);
  EXPECT_EQ((*updated)["script"]["body"], "shot list");
  EXPECT_EQ((*updated)["script"]["approval"]["lastScriptUpdateSource"], "ai");
  EXPECT_TRUE((*updated)["state"].is_object());
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "clip/script.md"), "shot list");

  auto snapshot = runtime::approval_runtime::runtime_approval_snapshot(*w.world.state);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->pending.size(), 1U);
  const auto& record = snapshot->pending[0];
  EXPECT_EQ(record.approval_id, "manuscript-script:clip");
  EXPECT_EQ(record.source_kind, "manuscript_script");
  EXPECT_EQ(record.source_key, "clip");
  EXPECT_EQ(record.name, "manuscripts.package_script");
  EXPECT_EQ(record.details.title, "稿件脚本待确认");
  EXPECT_EQ(record.details.description, "稿件包 clip 的脚本已更新，需确认后再视为可执行脚本。");
  EXPECT_EQ(record.metadata, (Json{{"filePath", "clip"}, {"source", "ai"}}));

  auto read = w.call("manuscripts:get-package-script-state", {{"filePath", "clip"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["script"]["approval"]["status"], "pending");

  auto confirmed = w.call("manuscripts:confirm-package-script", {{"filePath", "clip"}});
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ((*confirmed)["approval"]["status"], "confirmed");
  EXPECT_EQ((*confirmed)["script"]["approval"], (*confirmed)["approval"]);
  EXPECT_EQ(scripts_read_json(w.root() / "clip/manifest.json")["videoAi"]["scriptApproval"]["status"], "confirmed");
  snapshot = runtime::approval_runtime::runtime_approval_snapshot(*w.world.state);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->pending.empty());
  ASSERT_EQ(snapshot->recent.size(), 1U);
  EXPECT_EQ(snapshot->recent[0].confirmed, std::optional<bool>(true));

  // Confirming again, with nothing pending, still succeeds.
  auto again = w.call("manuscripts:confirm-package-script", Json::array({"clip"}));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["success"], true);
}

TEST(ScriptsChannels, OtherPackagesReadTheEditorProject) {
  ManuscriptsWorld w;
  // A folder without a manifest has no kind, so the editor project is made and read.
  fs::create_directories(w.root() / "loose");
  auto read = w.call("manuscripts:get-package-script-state", {{"filePath", "loose"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["success"], true);
  EXPECT_EQ((*read)["script"]["approval"]["status"], "pending");
  EXPECT_TRUE((*read)["script"]["body"].is_string());
  EXPECT_TRUE(fs::is_regular_file(w.root() / "loose/editor.project.json"));
}

TEST(ScriptsChannels, AudioScriptsKeepTheirApprovalInTheEditorProject) {
  ManuscriptsWorld w;
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "audio"}, {"name", "pod"}}));
  auto updated =
      w.call("manuscripts:update-package-script", {{"filePath", "pod"}, {"content", "intro"}, {"source", "user"}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "pod/script.md"), "intro");
  Json project = scripts_read_json(w.root() / "pod/editor.project.json");
  EXPECT_EQ(project["script"]["body"], "intro");
  EXPECT_EQ(project["ai"]["scriptApproval"]["status"], "pending");
  EXPECT_EQ(project["ai"]["scriptApproval"]["lastScriptUpdateSource"], "user");
  EXPECT_EQ((*updated)["script"], (Json{{"approval", project["ai"]["scriptApproval"]}, {"body", "intro"}}));

  auto confirmed = w.call("manuscripts:confirm-package-script", {{"filePath", "pod"}});
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ((*confirmed)["approval"]["status"], "confirmed");
  EXPECT_TRUE((*confirmed)["approval"]["confirmedAt"].is_number_integer());
  auto read = w.call("manuscripts:get-package-script-state", {{"filePath", "pod"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["script"]["approval"]["status"], "confirmed");
  EXPECT_EQ((*read)["script"]["body"], "intro");
  auto snapshot = runtime::approval_runtime::runtime_approval_snapshot(*w.world.state);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->pending.empty());
}

TEST(ScriptsChannels, ConfirmRepairsAStoredApprovalOfTheWrongKind) {
  ManuscriptsWorld w;
  w.write("broken/manifest.json", R"({"packageKind":"video","videoAi":{"scriptApproval":"x"}})");
  auto repaired = w.call("manuscripts:confirm-package-script", {{"filePath", "broken"}});
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ((*repaired)["approval"]["status"], "confirmed");
}

TEST(ScriptsChannels, VideoProjectStateAndBrief) {
  ManuscriptsWorld w;
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}}));
  fs::remove(w.root() / "v/editor.project.json");
  auto project = w.call("manuscripts:get-video-project-state", {{"filePath", "v"}});
  ASSERT_TRUE(project) << project.error();
  EXPECT_EQ((*project)["success"], true);
  EXPECT_TRUE((*project)["project"].is_object());
  EXPECT_FALSE(fs::exists(w.root() / "v/editor.project.json"));

  struct Case {
    Json payload;
    Json content;
    Json source;
  };
  for (const auto& [payload, content, source] : std::vector<Case>{
           {{{"filePath", "v"}, {"brief", "  a brief  "}}, "a brief", "user"},
           {{{"filePath", "v"}, {"content", "main"}, {"brief", "other"}, {"source", "ai"}}, "main", "ai"},
           {{{"filePath", "v"}, {"content", "   "}, {"brief", "fallback"}}, "fallback", "user"},
           {{{"filePath", "v"}}, nullptr, "user"},
           {" v ", nullptr, "user"},
       }) {
    auto saved = w.call("manuscripts:save-video-project-brief", payload);
    ASSERT_TRUE(saved) << payload << ": " << saved.error();
    EXPECT_EQ((*saved)["brief"]["content"], content) << payload;
    EXPECT_EQ((*saved)["brief"]["source"], source) << payload;
    EXPECT_TRUE((*saved)["brief"]["updatedAt"].is_number_integer()) << payload;
    EXPECT_TRUE(saved->contains("project")) << payload;
    const Json video_ai = scripts_read_json(w.root() / "v/manifest.json")["videoAi"];
    EXPECT_EQ(video_ai["brief"], content) << payload;
    EXPECT_EQ(video_ai["lastBriefUpdateSource"], source) << payload;
  }
}

TEST(ScriptsChannels, ConcurrentBriefAndScriptChangesKeepBoth) {
  ManuscriptsWorld w;
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "busy"}}));
  constexpr int kRounds = 15;
  std::thread briefs([&] {
    for (int round = 0; round < kRounds; ++round) {
      auto saved = w.call("manuscripts:save-video-project-brief",
                          {{"filePath", "busy"}, {"brief", "brief " + std::to_string(round)}});
      EXPECT_TRUE(saved && (*saved)["success"] == true) << (saved ? saved->dump().substr(0, 200) : saved.error());
    }
  });
  std::thread scripts([&] {
    for (int round = 0; round < kRounds; ++round) {
      auto updated = w.call("manuscripts:update-package-script",
                            {{"filePath", "busy"}, {"content", "script " + std::to_string(round)}});
      EXPECT_TRUE(updated && (*updated)["success"] == true)
          << (updated ? updated->dump().substr(0, 200) : updated.error());
    }
  });
  briefs.join();
  scripts.join();
  // Each writer's last change survives the other's read-modify-write of the manifest.
  const Json video_ai = scripts_read_json(w.root() / "busy/manifest.json")["videoAi"];
  EXPECT_EQ(video_ai["brief"], "brief 14");
  EXPECT_EQ(video_ai["scriptApproval"]["lastScriptUpdateSource"], "ai");
  EXPECT_TRUE(video_ai["scriptApproval"]["lastScriptUpdateAt"].is_number_integer());
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "busy/script.md"), "script 14");
}

}  // namespace
}  // namespace vantor::manuscripts
