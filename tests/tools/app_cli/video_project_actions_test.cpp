/*
 * Runs the video verbs of the CLI executor against scripted manuscripts channels, checking both
 * the answer a caller gets and the payloads that were sent. The fixture fills a table of answers
 * by channel name, and a test replaces an entry or the shared tree to change what the next command
 * meets. Commands enter through run(), which goes by way of the verb router, or call a handler
 * directly. Sent calls pile up over a test, so checks on the last call must come before the next
 * command. A bare project name costs an extra manuscripts:list call, which changes() filters out.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/app_cli/app_cli_test_support.h"
#include "tools/app_cli/video_actions.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;

// Compared as a whole string, so rewording the message in the handler means changing it here too.
constexpr const char* kNeedsProjectConfirmation =
    "video project-create requires explicit project workflow confirmation. For one-off generation, use `video "
    "generate` and keep the output in media/. Only create a video project folder when the user explicitly asks for "
    "a project/package/editor workflow. Pass `--explicit-project-workflow true` or "
    "`payload.explicitProjectWorkflow=true` after explicit confirmation.";

// Manuscripts channels that answer with what they were sent; the tree holds one video
// project, campaign/teaser.
class VideoProjectActionsTest : public AppCliFixture {
 protected:
  VideoProjectActionsTest() {
    // The check is EXPECT and not ASSERT because GoogleTest's fatal assertions return from the
    // function, which a constructor does not allow.
    EXPECT_TRUE(persistence::with_store_mut(state, [](store::AppStore& store) { store.active_space_id = "default"; }));
    // The project sits one level down, so finding `teaser` needs a walk into children. The
    // richpost beside the folder must be left out of project lists.
    tree = Json::array({{{"isDirectory", true},
                         {"path", "campaign"},
                         {"children", Json::array({{{"isDirectory", false},
                                                    {"path", "campaign/teaser"},
                                                    {"draftType", "video"},
                                                    {"name", "teaser"}}})}},
                        {{"isDirectory", false}, {"path", "notes/post"}, {"draftType", "richpost"}}});
    // Captures the fixture and copies the tree at call time, so a test can assign a new tree
    // without installing the answer again.
    answers["manuscripts:list"] = [this](const Json&) -> Result<Json> { return tree; };
    for (const char* channel : {"manuscripts:create-file", "manuscripts:save", "manuscripts:read",
                                "manuscripts:save-video-project-brief", "manuscripts:add-package-clip",
                                "manuscripts:attach-package-file"}) {
      // Wrapping the payload in `echo` lets a test tell an answer passed through from one the verb
      // built itself.
      answers[channel] = [](const Json& payload) -> Result<Json> { return Json{{"echo", payload}}; };
    }
    // Gives back the requested path, so the answer shows which locator was resolved. It has no
    // brief and no assets, which is what the brief test relies on for its null and empty members.
    answers["manuscripts:get-video-project-state"] = [](const Json& payload) -> Result<Json> {
      return Json{{"success", true}, {"project", {{"filePath", payload["filePath"]}, {"scriptBody", "hello"}}}};
    };
  }

  Result<Json> run(const Words& words, const Json& payload = Json::object()) {
    return executor().handle_video(words, payload);
  }

  // The calls after the lookup's listing.
  std::vector<app_cli_test::SentCall> changes() {
    // Listings are dropped wherever they occur, while reads such as manuscripts:read and the state
    // query stay in. Tests can then look at back() whether or not the locator needed a listing.
    std::vector<app_cli_test::SentCall> found;
    for (auto& call : calls()) {
      if (call.channel != "manuscripts:list") found.push_back(call);
    }
    return found;
  }

  Json tree;
};

TEST_F(VideoProjectActionsTest, RouterServesHelpAndRejectsUnknownVerbs) {
  auto help = run({});
  ASSERT_TRUE(help) << help.error();
  EXPECT_EQ((*help)["namespace"], "video");
  app_cli_test::expect_help_verbs_are_served(*help, "video", [&](const Words& words) { return run(words); });
  // Verbs match by exact case: `generate` is a verb, `Generate` is not.
  EXPECT_EQ(run({"Generate"}).error().message(), "unsupported video action: Generate");
  // A lone `--` is an error here, not the end-of-options marker it is in many command-line tools.
  EXPECT_EQ(run({"project-list", "--"}).error().message(), "invalid empty option");
}

TEST_F(VideoProjectActionsTest, AnalysisPayloadTakesTheCommandLinePathAndMode) {
  CliArgs args = parse_cli_args({"--path", "clips/a.mp4", "--mode", "fast"}).value();
  // Options replace payload members of the same name and the rest stay: path becomes clips/a.mp4,
  // mode is added, x is kept.
  EXPECT_EQ(video_analysis_payload(args, {{"path", "old.mp4"}, {"x", 1}}),
            (Json{{"mode", "fast"}, {"path", "clips/a.mp4"}, {"x", 1}}));
  // A null payload comes back null even though args still holds a path and a mode; no object is
  // made to carry them.
  EXPECT_EQ(video_analysis_payload(args, Json()), Json());
  // `--toolPath` is another spelling that ends up under `path`. With no mode option, no mode
  // member is added.
  CliArgs tool_path = parse_cli_args({"--toolPath", "b.mp4"}).value();
  EXPECT_EQ(video_analysis_payload(tool_path, {{"path", "old.mp4"}}), (Json{{"path", "b.mp4"}}));
}

TEST_F(VideoProjectActionsTest, ProjectListAndGetReadThroughTheManuscriptsChannels) {
  auto listed = run({"project-list"});
  ASSERT_TRUE(listed) << listed.error();
  // The tree node has no title or update time, and the list reports these as null members instead
  // of leaving them out.
  EXPECT_EQ(*listed, (Json{{"projects", {{{"name", "teaser"}, {"path", "campaign/teaser"}, {"title", nullptr},
                                          {"updatedAt", nullptr}}}},
                           {"success", true}}));
  // An empty tree is a successful answer with an empty array, not an error.
  tree = Json::array();
  EXPECT_EQ(run({"project-list"}).value(), (Json{{"projects", Json::array()}, {"success", true}}));

  // This node has no name, so finding it by `teaser` proves that the lookup goes by the last
  // segment of the path.
  tree = Json::array({{{"isDirectory", false}, {"path", "campaign/teaser"}, {"draftType", "video"}}});
  auto got = run({"project-get", "teaser"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["project"]["filePath"], "campaign/teaser");
  EXPECT_EQ(run({"project-get"}).error().message(), "video project-get requires --path");

  // A failure object of the state channel is the answer; a channel error is the failure.
  const Json not_video{{"error", "Not a video manuscript package"}, {"success", false}};
  answers["manuscripts:get-video-project-state"] = [&](const Json&) -> Result<Json> { return not_video; };
  // The slash makes `notes/post` a package path, used without consulting the tree, so it is the
  // state channel that rejects its type.
  EXPECT_EQ(run({"project-get", "--path", "notes/post"}).value(), not_video);
  answers["manuscripts:list"] = [](const Json&) -> Result<Json> { return fail("cannot read manuscripts"); };
  EXPECT_EQ(run({"project-list"}).error().message(), "cannot read manuscripts");
  // The locator has to be a bare name: a path with a slash would skip the listing and miss its
  // error.
  EXPECT_EQ(run({"project-get", "--id", "teaser"}).error().message(), "cannot read manuscripts");
}

TEST_F(VideoProjectActionsTest, CreateNeedsATrueConfirmationBeforeAnything) {
  struct Case {
    Words words;
    Json payload;
  };
  // In turn: no confirmation at all, a command-line `false` that beats the payload's true, and
  // `no` read as false under another option name.
  const Case refused[] = {
      {{"project-create"}, Json::object()},
      {{"project-create", "--explicit-project-workflow", "false"}, {{"explicitProjectWorkflow", true}}},
      {{"project-create", "--allowProjectCreate", "no"}, Json::object()},
  };
  for (const Case& test : refused) {
    EXPECT_EQ(run(test.words, test.payload).error().message(), kNeedsProjectConfirmation) << test.payload.dump();
  }
  // The confirmation is a boolean; a text or a field the verbs do not take is named.
  EXPECT_EQ(run({"project-create"}, {{"explicitProjectWorkflow", "yes"}}).error().message(),
            "请求参数 `explicitProjectWorkflow` 应为布尔值");
  EXPECT_EQ(run({"project-script", "teaser"}, {{"metadata", "m"}}).error().message(), "请求参数 `metadata` 应为对象");
  // Neither the refused creates nor the wrongly typed fields reach a channel. The script command
  // would have listed for `teaser`, so its payload types are checked before the locator is
  // resolved.
  EXPECT_TRUE(calls().empty());
  // An option without a value counts as true, and this spelling confirms as well as the longer
  // one.
  auto created = run({"project-create", "--confirm-project-workflow"});
  ASSERT_TRUE(created) << created.error();
}

TEST_F(VideoProjectActionsTest, StructuredCreateMakesAnUntitledPackageFromTheMilliseconds) {
  // Calls the handler directly with no command-line arguments, so the confirmation has to come
  // from the payload, and title, folder and name all fall back to defaults.
  auto created = executor().handle_video_project_create(CliArgs{}, {{"explicitProjectWorkflow", true}});
  ASSERT_TRUE(created) << created.error();
  const std::string path = (*created)["path"];
  ASSERT_TRUE(path.starts_with("video/")) << path;
  // `video/` is six characters long, so this leaves the generated name.
  const std::string ms = path.substr(6);
  // The bound has 13 digits, so a name counted in seconds would fail. stoll stops at the first
  // non-digit, so a name with a suffix such as `-2` would still parse.
  EXPECT_GT(std::stoll(ms), 1'600'000'000'000);
  EXPECT_EQ((*created)["videoProjectId"], ms);
  EXPECT_EQ((*created)["success"], true);
  // The outer `project` holds the whole state answer, which has a `project` member of its own.
  EXPECT_EQ((*created)["project"]["project"]["filePath"], path);

  const auto sent = calls();
  // A create sends three calls in a fixed order: make the file, save its metadata, read the state
  // back. The next test finds its payloads by counting back from the end, so an added or moved
  // call breaks it too. ASSERT stops here before the indexing below could run past the end.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].channel, "manuscripts:create-file");
  EXPECT_EQ(sent[0].payload, (Json{{"content", ""}, {"name", ms}, {"parentPath", "video"}, {"title", "Untitled Video"}}));
  EXPECT_EQ(sent[1].channel, "manuscripts:save");
  // Settings that were not given are sent as null members, so the metadata has the same keys for
  // each create.
  EXPECT_EQ(sent[1].payload,
            (Json{{"content", ""},
                  {"metadata", {{"aspectRatio", nullptr}, {"draftType", "video"}, {"duration", nullptr},
                                {"mode", nullptr}, {"packageKind", "video"}, {"title", "Untitled Video"}}},
                  {"path", path}}));
  EXPECT_EQ(sent[2].channel, "manuscripts:get-video-project-state");
}

TEST_F(VideoProjectActionsTest, CreateReadsTitleFolderScriptAndSettingsFromTheCommandLine) {
  struct Case {
    Words words;
    Json payload;
    const char* folder;
    const char* title;
    const char* script;
  };
  // The first case takes the title from the positional word and prefers the payload's script to
  // `--content`, trimming ` text ` to `text`. In the second, a path ending in .md stands for its
  // parent folder, and the brief serves as script. In the third, `notes.md` has no parent, so the
  // folder is `video`; the payload's path loses to `--path`, and its title is not used.
  const Case cases[] = {
      {{"project-create", "Spring", "--path", "campaign/spring", "--content", "opt"}, {{"script", " text "}},
       "campaign/spring", "Spring", "text"},
      {{"project-create", "--path", "campaign/spring/notes.md", "--title", "T", "--brief", "b"}, Json::object(),
       "campaign/spring", "T", "b"},
      {{"project-create", "--path", "notes.md"}, {{"title", "ignored"}, {"path", "x/y"}}, "video", "Untitled Video", ""},
  };
  for (const Case& test : cases) {
    Words words = test.words;
    // Goes last because the option takes a following plain word as its value, as the refused
    // `false` case above shows; placed before `Spring` it could swallow the title.
    words.push_back("--explicit-project-workflow");
    auto created = run(words, test.payload);
    ASSERT_TRUE(created) << created.error();
    // Calls from earlier cases are still recorded, so the index counts from the end: the last
    // three are create-file, save and state, and this picks create-file.
    const Json file = calls()[calls().size() - 3].payload;
    EXPECT_EQ(file["parentPath"], test.folder);
    EXPECT_EQ(file["title"], test.title);
    EXPECT_EQ(file["content"], test.script);
  }
  auto created = run({"project-create", "--explicit-project-workflow", "--aspect-ratio", "9:16", "--duration", "8",
                      "--mode", "text-to-video"});
  ASSERT_TRUE(created) << created.error();
  // Second from the end is the save call, which carries the metadata.
  const Json metadata = calls()[calls().size() - 2].payload["metadata"];
  EXPECT_EQ(metadata["aspectRatio"], "9:16");
  // The duration stays the text that was typed; it is not turned into a number.
  EXPECT_EQ(metadata["duration"], "8");
  EXPECT_EQ(metadata["mode"], "text-to-video");
}

TEST_F(VideoProjectActionsTest, ProjectsCreatedInOneMillisecondGetTheirOwnPackages) {
  std::set<std::string> paths;
  for (int i = 0; i < 20; ++i) {
    // The scripted create-file channel writes nothing to disk, so folders left by earlier creates
    // cannot keep the names apart. Several rounds can fall in one millisecond, and the clock alone
    // would then repeat a name.
    auto created = executor().handle_video_project_create(CliArgs{}, {{"allowProjectCreate", true}});
    ASSERT_TRUE(created) << created.error();
    paths.insert((*created)["path"].get<std::string>());
  }
  // The set drops duplicates, so one repeated path would leave 19 or fewer.
  EXPECT_EQ(paths.size(), 20u);
}

TEST_F(VideoProjectActionsTest, BriefReadsOrWritesThroughTheProjectState) {
  // With no brief in the options or payload the verb reads. The bare name resolves through the
  // tree to campaign/teaser, while the id is the last segment alone.
  auto read = run({"project-brief", "teaser"});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["assets"], Json::array());
  // The same project is given under two keys, and both have to stay equal.
  EXPECT_EQ((*read)["project"], (*read)["videoProject"]);
  EXPECT_EQ((*read)["script"], "hello");
  EXPECT_EQ((*read)["path"], "campaign/teaser");
  EXPECT_EQ((*read)["videoProjectId"], "teaser");
  EXPECT_EQ((*read)["brief"], nullptr);
  EXPECT_EQ((*read)["success"], true);

  // Replaces the echo with an answer shaped like a real save, because the verb picks brief,
  // project, state and success out of it.
  answers["manuscripts:save-video-project-brief"] = [](const Json& payload) -> Result<Json> {
    return Json{{"brief", payload["content"]}, {"project", {{"id", 1}}}, {"state", {{"s", 2}}}, {"success", true}};
  };
  auto written = run({"project-brief"}, {{"path", "video/teaser"}, {"brief", " Launch day "}});
  ASSERT_TRUE(written) << written.error();
  // The brief is trimmed before sending, and the locator with a slash is used as given.
  EXPECT_EQ(changes().back().payload, (Json{{"content", "Launch day"}, {"filePath", "video/teaser"}, {"source", "user"}}));
  EXPECT_EQ(*written, (Json{{"brief", "Launch day"}, {"path", "video/teaser"}, {"project", {{"id", 1}}},
                            {"state", {{"s", 2}}}, {"success", true}, {"videoProjectId", "teaser"}}));
  // A blank option still writes (it clears the brief).
  ASSERT_TRUE(run({"project-brief", "--path", "video/teaser", "--brief", ""}));
  // A read would also have succeeded, so the channel name is what proves that the blank option
  // wrote.
  EXPECT_EQ(changes().back().channel, "manuscripts:save-video-project-brief");

  // Failure objects give success false and null members; the error text is not carried.
  const Json refused{{"error", "Not a video manuscript package"}, {"success", false}};
  answers["manuscripts:save-video-project-brief"] = [&](const Json&) -> Result<Json> { return refused; };
  answers["manuscripts:get-video-project-state"] = [&](const Json&) -> Result<Json> { return refused; };
  EXPECT_EQ(run({"project-brief", "a/b", "--content", "x"}).value(),
            (Json{{"brief", nullptr}, {"path", "a/b"}, {"project", nullptr}, {"state", nullptr}, {"success", false},
                  {"videoProjectId", "b"}}));
  // Assets stay an empty array even when the read failed, so a caller can loop over them without a
  // null check.
  auto failed_read = run({"project-brief", "a/b"}).value();
  EXPECT_EQ(failed_read["assets"], Json::array());
  EXPECT_EQ(failed_read["videoProject"], nullptr);
  EXPECT_EQ(failed_read["success"], false);
  EXPECT_FALSE(failed_read.contains("error"));
  EXPECT_EQ(run({"project-brief"}).error().message(), "video project-brief requires --path");
}

TEST_F(VideoProjectActionsTest, ScriptReadsByBarePathOrSavesWithThePayloadMetadata) {
  // With nothing in the tree, the bare id falls back to the default folder, giving video/teaser.
  tree = Json::array();
  ASSERT_TRUE(run({"project-script"}, {{"id", "teaser"}}));
  EXPECT_EQ(changes().back().channel, "manuscripts:read");
  // The read channel takes the path as a plain JSON string, unlike the save channel, which takes
  // an object.
  EXPECT_EQ(changes().back().payload, Json("video/teaser"));

  // The .md suffix is cut from the path and the content is trimmed, but the metadata passes
  // through untouched.
  auto saved =
      run({"project-script", "--path", "video/teaser.md"}, {{"content", " new "}, {"metadata", {{"k", "as-is"}}}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (Json{{"echo", {{"content", "new"}, {"metadata", {{"k", "as-is"}}}, {"path", "video/teaser"}}}}));
  // A null payload is accepted like an empty one; the content then comes from the option and the
  // metadata defaults to an empty object.
  ASSERT_TRUE(run({"project-script", "a/b", "--content", "opt"}, Json()));
  EXPECT_EQ(changes().back().payload, (Json{{"content", "opt"}, {"metadata", Json::object()}, {"path", "a/b"}}));
  // `videoProjectId` appears in answers but does not count as a locator here.
  EXPECT_EQ(run({"project-script"}, {{"videoProjectId", "x"}}).error().message(), "video project-script requires --path");
  // A blank id is present, so it gets past the missing-locator check and fails in the lookup with
  // a different message.
  EXPECT_EQ(run({"project-script", "--id", " "}).error().message(), "video project locator is empty");
}

TEST_F(VideoProjectActionsTest, AssetAddTakesTheClipOrTheFileForm) {
  struct Case {
    Words words;
    Json payload;
    const char* channel;
    Json sent;
  };
  // A non-blank asset id, given as option, payload member or second positional, selects the clip
  // form; otherwise the file form applies. A blank id counts as absent, and with `--id teaser` the
  // `--path` value becomes the source file. When `--source` is given, `--path` names the project
  // instead. Whole numbers are kept, such as 3 and 2500, while `2.5` and `first` become null
  // without an error. Options beat the payload, so the kind is keyframe and not other.
  const Case cases[] = {
      {{"project-asset-add", "teaser", "media-42"}, Json::object(), "manuscripts:add-package-clip",
       {{"assetId", "media-42"}, {"durationMs", nullptr}, {"filePath", "campaign/teaser"}, {"order", nullptr},
        {"track", nullptr}}},
      {{"project-asset-add", "--path", "video/x", "--order", "3", "--duration-ms", "2500", "--track", "b-roll"},
       {{"assetId", " m1 "}},
       "manuscripts:add-package-clip",
       {{"assetId", "m1"}, {"durationMs", 2500}, {"filePath", "video/x"}, {"order", 3}, {"track", "b-roll"}}},
      {{"project-asset-add", "--asset-id", "m1", "--id", "a/b", "--order", "2.5"}, Json::object(),
       "manuscripts:add-package-clip",
       {{"assetId", "m1"}, {"durationMs", nullptr}, {"filePath", "a/b"}, {"order", nullptr}, {"track", nullptr}}},
      {{"project-asset-add", "--asset-id", "m1", "--id", "a/b", "--order", "first"}, Json::object(),
       "manuscripts:add-package-clip",
       {{"assetId", "m1"}, {"durationMs", nullptr}, {"filePath", "a/b"}, {"order", nullptr}, {"track", nullptr}}},
      {{"project-asset-add", "--asset-id", "   ", "--id", "teaser", "--path", "/abs/clip.mp4"}, Json::object(),
       "manuscripts:attach-package-file",
       {{"filePath", "campaign/teaser"}, {"kind", nullptr}, {"label", nullptr}, {"role", nullptr},
        {"sourcePath", "/abs/clip.mp4"}}},
      {{"project-asset-add", "--path", "video/teaser", "--source", "/abs/a.png", "--kind", "keyframe"},
       {{"label", " Key "}, {"role", "cover"}, {"kind", "other"}},
       "manuscripts:attach-package-file",
       {{"filePath", "video/teaser"}, {"kind", "keyframe"}, {"label", "Key"}, {"role", "cover"},
        {"sourcePath", "/abs/a.png"}}},
      {{"project-asset-add"}, {{"projectId", "p/q"}, {"sourcePath", "/abs/v.mp4"}}, "manuscripts:attach-package-file",
       {{"filePath", "p/q"}, {"kind", nullptr}, {"label", nullptr}, {"role", nullptr}, {"sourcePath", "/abs/v.mp4"}}},
  };
  for (const Case& test : cases) {
    auto answer = run(test.words, test.payload);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(changes().back().channel, test.channel) << test.words.size();
    EXPECT_EQ(changes().back().payload, test.sent) << test.sent.dump();
    // The channel's answer is handed back whole, with nothing added by the verb.
    EXPECT_EQ(*answer, (Json{{"echo", test.sent}}));
  }

  // The message depends on which part is missing. `--path teaser` alone is read as the file to
  // attach, so the project is reported as missing, whereas `--id teaser` alone lacks the source.
  const std::pair<Words, const char*> failures[] = {
      {{"project-asset-add", "--asset-id", "m1"}, "video project-asset-add requires --path"},
      {{"project-asset-add", "--path", "teaser"}, "video project-asset-add requires a project locator (--id or --path)"},
      {{"project-asset-add", "--source", "/abs/a.png"},
       "video project-asset-add requires a project locator (--id or --path)"},
      {{"project-asset-add", "--id", "teaser"}, "video project-asset-add requires --source-path when --asset-id is absent"},
  };
  for (const auto& [words, message] : failures) EXPECT_EQ(run(words).error().message(), message);

  // This answer fails for whatever kind it gets, so the check shows that the channel's own message
  // reaches the caller unchanged.
  answers["manuscripts:attach-package-file"] = [](const Json&) -> Result<Json> {
    return fail("kind must be one of reference-image, voice-reference, keyframe, clip, output, other");
  };
  EXPECT_EQ(run({"project-asset-add", "--id", "a/b", "--source", "/abs/a", "--kind", "x"}).error().message(),
            "kind must be one of reference-image, voice-reference, keyframe, clip, output, other");
}

}  // namespace
}  // namespace vantor::tools::app_cli
