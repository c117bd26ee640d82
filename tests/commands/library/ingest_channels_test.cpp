/*
 * Sends payloads to the knowledge channels and checks the answers together with what lands in the
 * knowledge folder, above all the registry of document sources. The small ingest_ch_ functions
 * wrap the channel handler: one hands back the raw outcome, the others expect a value or a list of
 * exact errors. Importing a video starts a transcription in the background, so a test that does so
 * has to wait for its end before its folders disappear. The picker tests put a scripted zenity
 * first on the search path, which lets a channel run from the dialog through to the registration
 * without a desktop.
 */
#include "library/knowledge_imports.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <thread>

#include "commands/library/library_channel.h"
#include "knowledge/ingest_app_world.h"
#include "library/media_catalog.h"
#include "platform/desktop_test_support.h"
#include "workspace/local_files.h"

namespace vantor::commands::library {
namespace {

namespace fs = std::filesystem;
using knowledge::IngestAppWorld;

// Returns the outcome unjudged, for tests that expect an error or want to stop at one.
ChannelOutcome ingest_ch_call(IngestAppWorld& world, std::string_view channel, const Json& payload) {
  return handle_library_channel(*world.app, *world.state, channel, payload);
}

// A refusal with "success": false passes as a value here. On an error the failure is recorded and
// a null Json returned, so the test goes on.
Json ingest_ch_value(IngestAppWorld& world, std::string_view channel, const Json& payload) {
  ChannelOutcome outcome = ingest_ch_call(world, channel, payload);
  EXPECT_TRUE(outcome.is_value()) << channel << ": " << (outcome.is_error() ? outcome.error_text() : "not handled");
  return outcome.is_value() ? outcome.json() : Json();
}

// Bytes that read as an MP4 file (its "ftyp" box), followed by a tail that tells the
// files apart.
std::string ingest_ch_clip(const std::string& tail) { return std::string("\0\0\0\x18" "ftypisom", 12) + tail; }

// The list of registered document sources. The file has to exist, so tests that expect nothing to
// be registered look for the file itself.
Json ingest_ch_registry(const IngestAppWorld& world) {
  return IngestAppWorld::read_json(world.knowledge() / "docs" / "sources.json");
}

// The background transcription that an ingested video starts ends by saying it failed
// (no transcription service is configured here); waiting for that keeps the job from
// outliving the test's folders.
void ingest_ch_await_transcription_end(const IngestAppWorld& world, const std::string& note_id) {
  // Up to 1000 rounds with a pause of 10 ms, so about ten seconds before giving up. The job runs
  // on its own, and the recorded events are what shows its progress.
  for (int i = 0; i < 1000; ++i) {
    for (const Json& event : world.events->payloads_of("knowledge:note-updated")) {
      // Both values have defaults, so events without a note id or a status are passed over. The id
      // has to match because several videos may be in work at once.
      if (event.value("noteId", "") == note_id && event.value("transcriptionStatus", "") == "failed") return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the transcription of " << note_id << " did not end";
}

// The views point at string literals in the tests, which outlive the case; the payload is held by
// value.
struct IngestChErrorCase {
  std::string_view channel;
  Json payload;
  std::string_view error;
};

// Every case's channel answers exactly its error text.
void ingest_ch_expect_errors(IngestAppWorld& world, const std::vector<IngestChErrorCase>& cases) {
  for (const IngestChErrorCase& c : cases) {
    ChannelOutcome outcome = ingest_ch_call(world, c.channel, c.payload);
    // An ASSERT leaves only this helper: the remaining cases are skipped, but the calling test
    // carries on.
    ASSERT_TRUE(outcome.is_error()) << c.channel << " " << c.payload;
    EXPECT_EQ(outcome.error_text(), c.error) << c.channel << " " << c.payload;
  }
}

TEST(IngestChannels, UnreadablePayloadsNameTheChannelAndIngestNothing) {
  IngestAppWorld world;
  // Every text is a prefix for the channel followed by the reader's own message. The zhihu answer
  // has a number both as title and as id, and the error speaks of the id's 2. The article is given
  // as an array of five where the request has three fields, hence "expected fewer elements".
  ingest_ch_expect_errors(world, {
      {"knowledge:ingest-entry", nullptr,
       "knowledge ingest entry payload 无效: invalid type: null, expected struct KnowledgeEntryIngestRequest"},
      {"knowledge:ingest-entry", Json{{"options", {{"allowUpdate", nullptr}}}},
       "knowledge ingest entry payload 无效: invalid type: null, expected a boolean"},
      {"knowledge:batch-ingest", Json{{"entries", Json::array({5})}},
       "knowledge batch ingest payload 无效: invalid type: integer `5`, expected struct KnowledgeEntryIngestRequest"},
      {"knowledge:ingest-zhihu-answer", Json{{"question", {{"title", 1}}}, {"answer", {{"id", 2}}}},
       "zhihu answer payload 无效: invalid type: integer `2`, expected a string"},
      {"knowledge:ingest-zhihu-article", Json::array({nullptr, Json::object(), Json::object(), Json::object(),
                                                      Json::object()}),
       "zhihu article payload 无效: invalid length 5, expected fewer elements in array"},
      {"knowledge:ingest-media-assets", Json{{"items", {{{"source", nullptr}}}}},
       "knowledge ingest media assets payload 无效: invalid type: null, expected a string"},
      {"knowledge:ingest-document-source", Json{{"paths", "/tmp/a.md"}},
       "knowledge ingest document source payload 无效: invalid type: string \"/tmp/a.md\", expected a sequence"},
  });
  // Neither a registry nor an event exists, so the payloads were turned down before any work
  // began.
  EXPECT_FALSE(fs::exists(world.knowledge() / "docs" / "sources.json"));
  EXPECT_TRUE(world.events->events().empty());
}

TEST(IngestChannels, OperationErrorsAreAnsweredUnchanged) {
  IngestAppWorld world;
  // These payloads can be read, as missing fields take empty defaults, and it is the operation
  // that turns them down. Its text therefore arrives without the "payload 无效" prefix of the test
  // above. An empty array also reads as a request, one with no items.
  ingest_ch_expect_errors(world, {
      {"knowledge:ingest-entry", Json::object(), "knowledge entry kind 不能为空"},
      {"knowledge:ingest-entry", Json{{"kind", "tweet"}}, "暂不支持的 knowledge entry kind: tweet"},
      {"knowledge:batch-ingest", Json::object(), "batch-ingest 不能为空"},
      {"knowledge:ingest-zhihu-answer", Json::object(), "zhihu answer 缺少 answer.id"},
      {"knowledge:ingest-zhihu-article", Json{{"article", {{"id", "9"}}}}, "zhihu article 缺少 article.title"},
      {"knowledge:ingest-media-assets", Json::array(), "media-assets 至少需要一个 item"},
      {"knowledge:ingest-document-source", Json{{"kind", "dropbox"}}, "暂不支持的 document source kind: dropbox"},
  });
}

TEST(IngestChannels, RequestChannelsStoreWhatTheyAreGiven) {
  IngestAppWorld world;
  vantor::library::install_media_library_access();

  Json entry = ingest_ch_value(world, "knowledge:ingest-entry",
                               Json{{"kind", "text-note"}, {"content", {{"title", "随手记"}, {"text", "正文"}}}});
  EXPECT_EQ(entry["success"], true);
  EXPECT_EQ(entry["kind"], "text-note");

  // Read as an array of its fields: spaceId, source, article.
  Json article = ingest_ch_value(world, "knowledge:ingest-zhihu-article",
                                 Json::array({nullptr, Json::object(),
                                              {{"id", "42"}, {"title", "专栏文章"}, {"text", "正文"}}}));
  // The entry id is the article's id with "knowledge-" in front, and it also names the folder
  // under zhihu.
  EXPECT_EQ(article["entryId"], "knowledge-42");
  EXPECT_TRUE(fs::exists(world.knowledge() / "zhihu" / "knowledge-42" / "meta.json"));

  Json answer = ingest_ch_value(world, "knowledge:ingest-zhihu-answer",
                                Json{{"question", {{"title", "问题"}}}, {"answer", {{"id", "7"}, {"text", "回答"}}}});
  EXPECT_EQ(answer["success"], true);

  Json batch = ingest_ch_value(
      world, "knowledge:batch-ingest",
      Json{{"entries", {{{"kind", "text-note"}, {"content", {{"title", "批量"}, {"text", "x"}}}}}}});
  EXPECT_EQ(batch["count"], 1);
  EXPECT_EQ(batch["results"][0]["type"], "entry");

  // The picture travels inside the payload as a data URL, so the import needs neither a source
  // file nor a network.
  Json media = ingest_ch_value(
      world, "knowledge:ingest-media-assets",
      Json{{"items", {{{"source", "data:image/png;base64,iVBORw0KGgoAAAAASUVORK5CYII="}, {"title", "图"}}}}});
  EXPECT_EQ(media["kind"], "media-assets");
  EXPECT_EQ(media["imported"].size(), 1u);

  const fs::path folder = world.home.root() / "tracked";
  fs::create_directories(folder);
  IngestAppWorld::write(folder / "a.md", "# A");
  Json source = ingest_ch_value(world, "knowledge:ingest-document-source",
                                Json{{"kind", "tracked-folder"}, {"rootPath", folder.string()}});
  EXPECT_EQ(source["success"], true);
  // No name was sent, so the source gets the fallback for its kind.
  EXPECT_EQ(source["source"]["name"], "Tracked Folder");
  // Only the document source is registered; the entries, articles and media stored above do not
  // appear in this file.
  EXPECT_EQ(ingest_ch_registry(world).size(), 1u);

  // The id is the bare string payload; an object gives the empty id, which names nothing.
  const std::string id = source["source"]["id"].get<std::string>();
  EXPECT_EQ(ingest_ch_value(world, "knowledge:docs:delete-source", Json{{"id", id}}),
            (Json{{"error", "文档源不存在"}, {"success", false}}));
  // The blanks around the id are trimmed before the lookup.
  EXPECT_EQ(ingest_ch_value(world, "knowledge:docs:delete-source", Json(" " + id + " ")), (Json{{"success", true}}));
  // Removing the last source leaves an empty list in the file, not a missing file.
  EXPECT_EQ(ingest_ch_registry(world), Json::array());
  EXPECT_TRUE(fs::exists(folder / "a.md"));  // a tracked folder is never removed
}

TEST(ImportSelectedKnowledgeFiles, DocumentsGoUnderOneNamePerSpaceAndVideosAreNull) {
  IngestAppWorld world;
  const fs::path a = world.home.root() / "picked" / "a.md";
  const fs::path b = world.home.root() / "picked" / "b.pdf";
  IngestAppWorld::write(a, "# A");
  IngestAppWorld::write(b, "%PDF-1.4");
  // The import uses this name as given; the part after the middle dot is not added by the function
  // under test.
  const std::string name = "Imported Files \u00b7 default";

  // Both documents go into a single source, which the file count of 2 below shows.
  auto first = vantor::library::import_selected_knowledge_files(*world.app, *world.state, {a, b}, name);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["kind"], "mixed-file-import");
  EXPECT_EQ((*first)["success"], true);
  EXPECT_EQ((*first)["importedVideos"], 0u);
  EXPECT_EQ((*first)["videos"], Json::array());
  EXPECT_EQ((*first)["documents"]["source"]["name"], name);
  EXPECT_EQ((*first)["documents"]["source"]["fileCount"], 2);
  // The five keys are the ones checked above, so any further key in the answer fails here.
  EXPECT_EQ(first->size(), 5u);

  // The same file under the same name again: this adds a second source and does not merge with the
  // first, so a name does not identify a source.
  auto second = vantor::library::import_selected_knowledge_files(*world.app, *world.state, {a}, name);
  ASSERT_TRUE(second) << second.error();
  const Json registry = ingest_ch_registry(world);
  ASSERT_EQ(registry.size(), 2u);
  EXPECT_EQ(registry[0]["name"], name);
  EXPECT_EQ(registry[1]["name"], name);
}

TEST(ImportSelectedKnowledgeFiles, VideosBecomeEntriesAndTheFirstUnreadableOneEndsTheImport) {
  IngestAppWorld world;
  const fs::path doc = world.home.root() / "picked" / "notes.txt";
  // The title is taken from the file name without its extension and trimmed, so this becomes "旅行
  // vlog". The name below is blank once trimmed and falls back to "本地视频".
  const fs::path clip = world.home.root() / "picked" / " 旅行 vlog .mp4";
  const fs::path unnamed = world.home.root() / "picked" / "   .mov";
  IngestAppWorld::write(doc, "notes");
  // The two clips need different bytes because the key against duplicates is made from the
  // content.
  IngestAppWorld::write(clip, ingest_ch_clip("clip"));
  IngestAppWorld::write(unnamed, ingest_ch_clip("unnamed"));

  // The document stands between the videos on purpose: the files are sorted by kind, while the
  // videos keep their order, so index 0 is the clip and index 1 the unnamed one.
  auto mixed = vantor::library::import_selected_knowledge_files(*world.app, *world.state, {clip, doc, unnamed},
                                                                "Imported Files");
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ((*mixed)["importedVideos"], 2u);
  ASSERT_EQ((*mixed)["videos"].size(), 2u);
  EXPECT_EQ((*mixed)["documents"]["source"]["fileCount"], 1);
  const std::string clip_id = (*mixed)["videos"][0]["entryId"].get<std::string>();
  const std::string unnamed_id = (*mixed)["videos"][1]["entryId"].get<std::string>();
  // Each video has a job of its own, so each is awaited under its own id.
  ingest_ch_await_transcription_end(world, clip_id);
  ingest_ch_await_transcription_end(world, unnamed_id);

  const Json meta = IngestAppWorld::read_json(world.knowledge() / "redbook" / clip_id / "meta.json");
  EXPECT_EQ(meta["title"], "旅行 vlog");
  EXPECT_EQ(meta["author"], "手动导入");
  EXPECT_EQ(meta["sourceAppId"], "manual-import");
  // The link and the video URL both keep the path of the picked file, blanks included, although
  // the title is trimmed.
  EXPECT_EQ(meta["sourceLink"], clip.string());
  EXPECT_EQ(meta["videoUrl"], clip.string());
  // A prefix and the hash of the file's content, so renaming a video does not change its key.
  EXPECT_EQ(meta["dedupeKey"], "manual-video:" + workspace::file_content_hash(clip).value());
  EXPECT_EQ((*mixed)["videos"][0]["requestedActions"]["requestedTranscribe"], true);
  const Json unnamed_meta = IngestAppWorld::read_json(world.knowledge() / "redbook" / unnamed_id / "meta.json");
  EXPECT_EQ(unnamed_meta["title"], "本地视频");

  // A video that cannot be read ends the import with its error; the documents and the
  // video before it stay stored, the one after it is not tried.
  const fs::path later = world.home.root() / "picked" / "later.mp4";
  IngestAppWorld::write(later, ingest_ch_clip("later"));
  // Never written to disk, which makes it the video that cannot be read.
  const fs::path missing = world.home.root() / "picked" / "gone.mp4";
  const fs::path first_video = world.home.root() / "picked" / "first.mp4";
  IngestAppWorld::write(first_video, ingest_ch_clip("first"));
  auto failed = vantor::library::import_selected_knowledge_files(*world.app, *world.state,
                                                                 {first_video, doc, missing, later}, "Imported Files");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().message().empty());
  // One source from the mixed import and one from the failed import: the documents are stored
  // before the videos and are not taken back when a video fails.
  EXPECT_EQ(ingest_ch_registry(world).size(), 2u);
  std::vector<std::string> titles;
  for (const Json& event : world.events->payloads_of("knowledge:note-updated")) {
    // Events of this name also come from the transcription. Those that carry a kind are the ones
    // counted, one for each stored video, and what is collected is their note ids.
    if (event.contains("kind")) titles.push_back(event.value("noteId", ""));
  }
  ASSERT_EQ(titles.size(), 3u);  // clip, unnamed and first; never later
  // The failed import returned no ids, so the last event is the only place to learn the id of the
  // video it did store. Its job has to end before the test's folders go.
  ingest_ch_await_transcription_end(world, titles.back());
}

// The pickers, played by a stand-in zenity that prints its scripted choice and keeps
// the arguments it was started with.
class IngestPickerChannels : public ::testing::Test {
 protected:
  // A display is set so that the dialog code believes in a desktop session, and the Wayland
  // variable is removed so that the machine running the tests has no say. The bin folder goes to
  // the front of the search path so that its zenity is found before an installed one.
  void SetUp() override {
    environment_.set("DISPLAY", ":99");
    environment_.set("WAYLAND_DISPLAY", std::nullopt);
    environment_.prepend_path(bin_);
    fs::create_directories(bin_);
  }

  // The dialog prints the paths (separated as zenity separates them) or ends as told.
  void pick(const std::vector<fs::path>& paths) {
    // The separator is written as the four characters \037, which the script's printf turns into
    // the single byte. The paths become part of that printf format inside single quotes, so they
    // must not contain quotes, percent signs or backslashes.
    std::string out;
    for (const fs::path& path : paths) out += (out.empty() ? "" : "\\037") + path.string();
    // The script first saves its arguments, one to a line, and then prints the choice. Each run
    // overwrites the file, so it describes the latest dialog.
    testing::write_script(bin_ / "zenity",
                          "printf '%s\\n' \"$@\" > '" + (bin_ / "args").string() + "'\nprintf '" + out + "\\n'");
  }
  // The body is the whole script, so a dialog set up this way saves no arguments.
  void end_with(const std::string& body) { testing::write_script(bin_ / "zenity", body); }
  // Reads the file with its line ends, which the searches below need. It gives an empty text if no
  // dialog has saved its arguments.
  std::string dialog_args() const {
    std::ifstream in(bin_ / "args");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The order counts: the bin folder is built from the world, and the environment, declared last,
  // is destroyed first, while the folders it refers to still exist.
  IngestAppWorld world_;
  fs::path bin_ = world_.home.root() / "bin";
  testing::ScopedEnvironment environment_;
};

TEST_F(IngestPickerChannels, FoldersAreRegisteredUnderTheirNameOrTheFallbackInTheActiveSpace) {
  struct Case {
    std::string_view channel;
    std::string folder_name;
    std::string_view registered_name;
    std::string_view kind;
    bool locked;
    std::string_view prompt;
  };
  // A name that is blank once trimmed gives the fallback for its kind, but any other name is used
  // untrimmed: " My Vault " keeps both its blanks, hence the two spaces before the dot. The cut at
  // 15 below removes "knowledge:docs:" and leaves a separate folder for each channel.
  for (const Case& c : std::vector<Case>{
           {"knowledge:docs:add-folder", "资料", "资料 \u00b7 default", "tracked-folder", false, "选择要追踪的文件夹"},
           {"knowledge:docs:add-folder", "   ", "Tracked Folder \u00b7 default", "tracked-folder", false,
            "选择要追踪的文件夹"},
           {"knowledge:docs:add-obsidian-vault", " My Vault ", " My Vault  \u00b7 default", "obsidian-vault", true,
            "选择 Obsidian Vault 文件夹"},
           {"knowledge:docs:add-obsidian-vault", "\t", "Obsidian Vault \u00b7 default", "obsidian-vault", true,
            "选择 Obsidian Vault 文件夹"},
       }) {
    // The picked folder does not exist yet: it is made before it is registered.
    const fs::path folder = world_.home.root() / "picked" / std::string(c.channel.substr(15)) / c.folder_name;
    // The choice ends in a slash, for which fs::path::filename() is empty, so the folder's name
    // has to be found in spite of it.
    pick({fs::path(folder.string() + "/")});
    Json answer = ingest_ch_value(world_, c.channel, nullptr);
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(answer["success"], true) << answer;
    EXPECT_EQ(answer["source"]["name"], c.registered_name) << answer;
    EXPECT_EQ(answer["source"]["kind"], c.kind);
    EXPECT_EQ(answer["source"]["locked"], c.locked);
    const std::string args = dialog_args();
    // Each argument ends its line, so the line end in the search makes sure that the title stops
    // there. The same holds for the option below.
    EXPECT_NE(args.find("--title=" + std::string(c.prompt) + "\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--directory\n"), std::string::npos) << args;
    EXPECT_EQ(args.find("--multiple"), std::string::npos) << args;
  }
}

TEST_F(IngestPickerChannels, EmptyPicksAreRefusalsAndDialogFailuresAreErrors) {
  end_with("exit 0");  // closed with nothing chosen
  // A dialog that succeeds but prints nothing is answered with a refusal, which is a value; the
  // cancelled one below is a channel error.
  EXPECT_EQ(ingest_ch_value(world_, "knowledge:docs:add-files", nullptr),
            (Json{{"error", "未选择文件"}, {"success", false}}));
  EXPECT_EQ(ingest_ch_value(world_, "knowledge:docs:add-folder", nullptr),
            (Json{{"error", "未选择文件夹"}, {"success", false}}));
  EXPECT_EQ(ingest_ch_value(world_, "knowledge:docs:add-obsidian-vault", nullptr),
            (Json{{"error", "未选择文件夹"}, {"success", false}}));

  end_with("exit 1");  // cancelled
  ChannelOutcome cancelled = ingest_ch_call(world_, "knowledge:docs:add-files", nullptr);
  ASSERT_TRUE(cancelled.is_error());
  EXPECT_EQ(cancelled.error_text(), "User canceled.");

  // With the Wayland variable already removed in SetUp, no session is left. The script would still
  // exit with 1, so the different error shows that the check comes before the dialog is started.
  environment_.set("DISPLAY", std::nullopt);
  ChannelOutcome headless = ingest_ch_call(world_, "knowledge:docs:add-folder", nullptr);
  ASSERT_TRUE(headless.is_error());
  EXPECT_EQ(headless.error_text(), "native file dialogs need a desktop session");
  // None of the five attempts registered a source.
  EXPECT_FALSE(fs::exists(world_.knowledge() / "docs" / "sources.json"));
}

TEST_F(IngestPickerChannels, PickedFilesAreImportedUnderTheSpacesImportedFilesName) {
  const fs::path a = world_.home.root() / "picked" / "a.md";
  const fs::path b = world_.home.root() / "picked" / "b.md";
  IngestAppWorld::write(a, "# A");
  IngestAppWorld::write(b, "# B");
  pick({a, b});
  // An empty object as payload does as well as the null used in the other picker tests.
  Json answer = ingest_ch_value(world_, "knowledge:docs:add-files", Json::object());
  EXPECT_EQ(answer["kind"], "mixed-file-import");
  // Here the channel itself builds the name from the fixed text and the active space.
  EXPECT_EQ(answer["documents"]["source"]["name"], "Imported Files \u00b7 default");
  EXPECT_EQ(answer["documents"]["source"]["fileCount"], 2);
  EXPECT_EQ(answer["videos"], Json::array());
  const std::string args = dialog_args();
  EXPECT_NE(args.find("--title=选择要导入的文档或视频文件\n"), std::string::npos) << args;
  // Files may be picked several at a time, whereas the folder dialogs take one folder and ask for
  // directories.
  EXPECT_NE(args.find("--multiple\n"), std::string::npos) << args;
  EXPECT_EQ(args.find("--directory"), std::string::npos) << args;
}

TEST(LibraryReaderTexts, TheDetailNeedsItsItemIdUnderThatSpelling) {
  IngestAppWorld world;
  // The key is written item_id, which is not taken as another spelling of itemId, so the field
  // counts as missing.
  ChannelOutcome detail = ingest_ch_call(world, "knowledge:get-item-detail", Json{{"item_id", "x"}, {"kind", "y"}});
  ASSERT_TRUE(detail.is_error());
  EXPECT_TRUE(detail.error_text().ends_with(" payload 无效: missing field `itemId`")) << detail.error_text();
}

}  // namespace
}  // namespace vantor::commands::library
