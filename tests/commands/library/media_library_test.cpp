/*
 * Drives the media library's import, list, update, delete, open and still-making paths, partly by
 * direct calls and partly through the channel handlers. Each test builds its own IngestAppWorld,
 * seeds the store, catalog.json or both, and compares the answers with what the store and the file
 * hold afterwards. A refusal comes back as a value with success false, while a file or program
 * that fails comes back as an error. Some tests change PATH, DISPLAY or WAYLAND_DISPLAY for the
 * whole process, so tests in one process have to run one after another.
 */
#include "library/media_library.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "commands/library/library_channel.h"
#include "commands/library/media_changes.h"
#include "commands/library/media_channels.h"
#include "helpers/manuscript_package_paths.h"
#include "knowledge/ingest_app_world.h"
#include "library/media_catalog.h"
#include "library/media_import.h"
#include "library/media_thumbnails.h"
#include "persistence/store_access.h"
#include "platform/process.h"
#include "workspace/local_files.h"

namespace vantor::library {
namespace {

namespace fs = std::filesystem;
using knowledge::IngestAppWorld;

// The exact key list expected of a catalogue record, in byte order: thumbnailUrl stands before
// title because h sorts before i. The comparison is by position, so a new field must be added here
// at its sorted place. Fields without a value are still written, as null, so they belong in the
// list too.
const std::vector<std::string> kMediaLibraryTestSortedKeys = {
    "absolutePath", "aspectRatio", "boundManuscriptPath", "contentHash", "createdAt", "exists",
    "id", "mimeType", "model", "previewUrl", "projectId", "prompt", "provider", "providerTemplate",
    "quality", "relativePath", "size", "source", "sourceDomain", "sourceLink", "thumbnailUrl", "title",
    "updatedAt"};

// The catalogue file with its keys in the order they were written.
OrderedJson media_library_test_catalog_file(const IngestAppWorld& world) {
  std::ifstream in(world.media() / "catalog.json");
  // Exceptions are turned off, so a missing or malformed file gives a discarded value instead of a
  // throw. Callers check is_object() first where the file may be absent.
  return OrderedJson::parse(in, nullptr, false);
}

std::vector<store::MediaAssetRecord> media_library_test_assets(const IngestAppWorld& world) {
  // The lambda returns a plain vector, so the records are copied out while the store is held. The
  // result stays as it was when later calls change the store.
  return persistence::with_store(*world.state, [](const store::AppStore& store) { return store.media_assets; }).value();
}

// Replaces the whole asset list instead of adding to it. An ASSERT that fails in here only leaves
// this helper; the calling test is marked as failed but goes on running.
void media_library_test_set_assets(const IngestAppWorld& world, std::vector<store::MediaAssetRecord> assets) {
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [&](store::AppStore& store) { store.media_assets = assets; }));
}

// Builds the smallest record the tests need. The "1" in updated_at is a marker that no real time
// text equals, so a test can tell that a call touched the record by checking that the value is no
// longer "1". Optional fields stay unset and show up as null in the answers, and exists is set
// without any file being there.
store::MediaAssetRecord media_library_test_record(std::string id, std::string created_at = "1") {
  store::MediaAssetRecord record;
  record.id = std::move(id);
  record.source = "imported";
  record.created_at = std::move(created_at);
  record.updated_at = "1";
  record.exists = true;
  return record;
}

// Puts a recording `xdg-open` first on PATH for the life of the value.
class MediaLibraryTestOpener {
 public:
  // Writes a shell script that appends its first argument as one line to the log and ends with
  // exit_code, so a test can see both what was opened and how a failing handler is reported. It
  // has to be constructed before the first call that opens something.
  explicit MediaLibraryTestOpener(const fs::path& home, int exit_code = 0)
      : bin_(home / "opener-bin"), log_(home / "opened.txt") {
    fs::create_directories(bin_);
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before it is made executable and run.
    std::ofstream(bin_ / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << log_.string() << "'\nexit "
                                     << exit_code << "\n";
    // A newly written file has no execute bit, and without it the script could not be started as a
    // program.
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The folder goes in front of the old value, so this xdg-open is found first while programs
    // such as ffmpeg can still be found further along.
    setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  // Puts the saved PATH back even when an ASSERT leaves the test early. With nested values, the
  // reverse order of destruction restores each older PATH in turn.
  ~MediaLibraryTestOpener() { setenv("PATH", old_path_.c_str(), 1); }

  // Returns the whole log, one opened path per line. If the script never ran there is no log file,
  // and the result is an empty string.
  std::string opened() const {
    std::ifstream in(log_);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

 private:
  fs::path bin_;
  fs::path log_;
  std::string old_path_;
};

// A one-second test video, or nothing when ffmpeg cannot make one here.
bool media_library_test_make_video(const fs::path& video) {
  // ffmpeg does not create the folder of its output file.
  fs::create_directories(video.parent_path());
  platform::process::ProcessOptions make;
  // The picture comes from ffmpeg's own colour source, so no sample file is needed. -nostdin keeps
  // ffmpeg away from the test runner's input, and -y stops it from asking before it overwrites a
  // file.
  make.argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "color=c=blue:s=160x120:d=1",
               "-pix_fmt", "yuv420p", video.string()};
  make.timeout = std::chrono::seconds(60);
  auto made = platform::process::run_process(make);
  // The order matters: made must hold a value before its status is read. The result is true only
  // if the program ran, ended with success and left a regular file, so callers can skip on false
  // whatever the cause.
  return made && made->status.success() && fs::is_regular_file(video);
}

// Imports one picture twice with the catalogue removed in between. The second call must answer
// with the stored record, leave a single copy in imports and still write a full catalogue.
TEST(MediaLibraryImport, SamePictureTwiceIsReusedAndTheCatalogueHoldsEveryKeySorted) {
  IngestAppWorld world;
  const fs::path picture = world.home.root() / "outside" / "Beach.Day.png";
  IngestAppWorld::write(picture, knowledge::png_bytes("beach"));

  Result<Json> first = import_media_files(*world.app, *world.state, {picture.string()});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["success"], true);
  EXPECT_EQ((*first)["imported"], 1);
  EXPECT_EQ((*first)["reused"], 0);
  const Json record = (*first)["assets"][0];
  EXPECT_TRUE(std::regex_match(record["id"].get<std::string>(), std::regex(R"(media-\d+)"))) << record["id"];
  EXPECT_EQ(record["source"], "imported");
  EXPECT_EQ(record["title"], "Beach.Day") << "only the last extension is dropped";
  EXPECT_EQ(record["mimeType"], "image/png");
  EXPECT_EQ(record["contentHash"], workspace::file_content_hash(picture).value());
  const std::string relative = record["relativePath"];
  EXPECT_TRUE(std::regex_match(relative, std::regex(R"(imports/\d+-Beach\.Day\.png)"))) << relative;
  // relativePath counts from the media folder, so joining the two must give absolutePath, and
  // previewUrl must be the file URL of that same path.
  EXPECT_EQ(record["absolutePath"], (world.media() / relative).string());
  EXPECT_EQ(record["previewUrl"], helpers::file_url_for_path(world.media() / relative));
  EXPECT_TRUE(record["thumbnailUrl"].is_null()) << "a picture needs no still";
  EXPECT_EQ(record["exists"], true);
  EXPECT_TRUE(record["createdAt"].get<std::string>().ends_with("Z"));

  // With the file gone, a catalogue found later can only have been written by the second import.
  fs::remove(world.media() / "catalog.json");
  Result<Json> second = import_media_files(*world.app, *world.state, {picture.string()});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["imported"], 0);
  EXPECT_EQ((*second)["reused"], 1);
  EXPECT_EQ((*second)["assets"][0], record) << "the stored record is answered unchanged";
  std::size_t copies = 0;
  for (const auto& entry : fs::directory_iterator(world.media() / "imports")) copies += entry.is_regular_file();
  EXPECT_EQ(copies, 1u) << "a reused file is not copied again";

  // The order-keeping JSON type is needed here: the default one sorts keys itself and would hide a
  // file written in another order.
  const OrderedJson catalog = media_library_test_catalog_file(world);
  ASSERT_TRUE(catalog.is_object()) << "the catalogue is rewritten also when every file was reused";
  std::vector<std::string> top;
  for (const auto& [key, value] : catalog.items()) top.push_back(key);
  EXPECT_EQ(top, (std::vector<std::string>{"assets", "version"}));
  EXPECT_EQ(catalog["version"], 1);
  ASSERT_EQ(catalog["assets"].size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : catalog["assets"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, kMediaLibraryTestSortedKeys);
  EXPECT_TRUE(catalog["assets"][0]["sourceLink"].is_null());
}

// Six different pictures plus the first one again make seven chosen paths. All seven count as
// imported, because reuse looks at what the store held before the call and not at files earlier in
// the same selection.
TEST(MediaLibraryImport, EveryFileOfOneCallGetsItsOwnRecordAndId) {
  IngestAppWorld world;
  const fs::path outside = world.home.root() / "outside";
  std::vector<std::string> chosen;
  for (int i = 0; i < 6; ++i) {
    const fs::path file = outside / ("p" + std::to_string(i) + ".png");
    IngestAppWorld::write(file, knowledge::png_bytes(std::to_string(i)));
    chosen.push_back(file.string());
  }
  chosen.push_back(chosen.front());  // chosen twice in one dialog: the store does not know it yet

  Result<Json> answer = import_media_files(*world.app, *world.state, chosen);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["imported"], 7);
  EXPECT_EQ((*answer)["reused"], 0);
  // A set drops duplicates, so its size is 7 only when no two records share an id.
  std::set<std::string> ids;
  for (const store::MediaAssetRecord& record : media_library_test_assets(world)) ids.insert(record.id);
  EXPECT_EQ(ids.size(), 7u) << "ids made in the same millisecond must still differ";
  std::size_t copies = 0;
  for (const auto& entry : fs::directory_iterator(world.media() / "imports")) copies += entry.is_regular_file();
  EXPECT_EQ(copies, 7u) << "a file chosen twice is copied twice, never over another copy";
  std::vector<std::string> titles;
  for (const Json& record : (*answer)["assets"]) titles.push_back(record["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4", "p5", "p0"})) << "dialog order";
}

// Choosing nothing is a refusal, so the Result holds a value with success false and the imports
// folder is not even created. A path that cannot be read makes the Result itself fail.
TEST(MediaLibraryImport, NoFileOrAFailingFileStoresNothing) {
  IngestAppWorld world;
  Result<Json> none = import_media_files(*world.app, *world.state, {});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, (Json{{"error", "未选择文件"}, {"success", false}}));
  EXPECT_FALSE(fs::exists(world.media() / "imports"));

  const fs::path good = world.home.root() / "outside" / "good.png";
  IngestAppWorld::write(good, knowledge::png_bytes("good"));
  // The good file comes first, so a record stored as soon as its own file was done would already
  // be in the store when the second path fails.
  Result<Json> broken =
      import_media_files(*world.app, *world.state, {good.string(), (world.home.root() / "missing.png").string()});
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().message().empty());
  EXPECT_TRUE(media_library_test_assets(world).empty()) << "records are only stored once every file went through";
}

// The store starts without media-earlier, which only catalog.json holds. Writing the store's list
// to the file without first taking that record in would lose it.
TEST(MediaLibraryImport, ALibraryOnlyInTheCatalogueSurvivesChanges) {
  IngestAppWorld world;
  Json earlier = write_record_value(media_library_test_record("media-earlier"));
  IngestAppWorld::write(world.media() / "catalog.json",
                        dump_pretty(Json{{"assets", Json::array({earlier})}, {"version", 1}}));
  // Even a refused delete rewrites the catalogue, so this call alone could already wipe the
  // earlier record. The import that follows checks both steps at once.
  commands::ChannelOutcome refused = commands::library::handle_library_channel(*world.app, *world.state, "media:delete",
                                                                               Json{{"assetId", "media-unknown"}});
  ASSERT_TRUE(refused.is_value()) << refused.error_text();
  EXPECT_EQ(refused.json()["success"], false);

  const fs::path picture = world.home.root() / "outside" / "new.png";
  IngestAppWorld::write(picture, knowledge::png_bytes("new"));
  Result<Json> imported = import_media_files(*world.app, *world.state, {picture.string()});
  ASSERT_TRUE(imported) << imported.error();
  const OrderedJson catalog = media_library_test_catalog_file(world);
  std::vector<std::string> ids;
  for (const auto& record : catalog["assets"]) ids.push_back(record["id"]);
  ASSERT_EQ(ids.size(), 2u) << catalog.dump();
  // The record taken from the file keeps its place ahead of the new one.
  EXPECT_EQ(ids[0], "media-earlier");
}

TEST(MediaLibraryImport, HeadlessDialogFailsWithItsText) {
  IngestAppWorld world;
  // The values are copied into strings before the variables are removed, since the pointer from
  // getenv may not outlive a change to the environment.
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  const std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  // Both variables must go, as either one can point to a desktop on the machine running the tests,
  // and then a real dialog could open.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  commands::ChannelOutcome outcome =
      commands::library::handle_library_channel(*world.app, *world.state, "media:import-files", Json());
  // Restored before the first ASSERT, which could otherwise leave the test with the variables
  // still missing for those that follow. A variable that was empty before is treated as unset and
  // not put back.
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
  ASSERT_TRUE(outcome.is_error());
  EXPECT_EQ(outcome.error_text(), "native file dialogs need a desktop session");
  EXPECT_FALSE(fs::exists(world.media() / "imports"));
}

TEST(MediaLibraryStills, UsableThumbnailUrls) {
  IngestAppWorld world;
  // The space in the name matters for the localhost case below, which passes the path as it is,
  // without any URL escaping.
  const fs::path still = world.media() / "thumbnails" / "a still.jpg";
  IngestAppWorld::write(still, "jpg");
  struct Case {
    std::optional<std::string> url;
    bool usable;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {"   ", false},
      {"https://cdn.example/x.jpg", true},
      {"data:image/png;base64,AAAA", true},
      {"FILE:///nowhere/at/all.jpg", true},
      {" " + helpers::file_url_for_path(still) + " ", true},
      {"file://localhost" + still.string(), true},
      {helpers::file_url_for_path(world.media() / "thumbnails" / "gone.jpg"), false},
      {helpers::file_url_for_path(world.media() / "thumbnails"), false},
      {"file://elsewhere/tmp", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_thumbnail_url_is_usable(c.url), c.usable) << c.url.value_or("<none>");
  }
}

// Covers three kinds of record in one listing: a video that needs a still, a video whose file is
// gone and a picture. The created_at values also check the sorting: 01-03 comes first, and the two
// of 01-02 keep their store order, clip before picture.
TEST(MediaLibraryStills, ListMakesAStillForAVideoAndSortsNewestFirst) {
  IngestAppWorld world;
  const fs::path video = world.home.root() / "outside" / "clip.mp4";
  if (!media_library_test_make_video(video)) GTEST_SKIP() << "ffmpeg cannot make a test video here";
  store::MediaAssetRecord clip = media_library_test_record("media-clip", "2026-01-02T00:00:00Z");
  clip.absolute_path = video.string();
  // A URL is set, but its file does not exist. The listing must treat that like having no still
  // and make a new one.
  clip.thumbnail_url = helpers::file_url_for_path(world.media() / "thumbnails" / "gone.jpg");
  store::MediaAssetRecord gone = media_library_test_record("media-gone", "2026-01-03T00:00:00Z");
  gone.absolute_path = (world.home.root() / "outside" / "gone.mp4").string();
  store::MediaAssetRecord picture = media_library_test_record("media-picture", "2026-01-02T00:00:00Z");
  picture.relative_path = "pic.png";
  IngestAppWorld::write(world.media() / "pic.png", knowledge::png_bytes("x"));
  media_library_test_set_assets(world, {clip, gone, picture});

  commands::ChannelOutcome outcome =
      commands::library::handle_library_channel(*world.app, *world.state, "media:list", Json());
  ASSERT_TRUE(outcome.is_value()) << outcome.error_text();
  const Json& answer = outcome.json();
  EXPECT_EQ(answer["success"], true);
  std::vector<std::string> order;
  for (const Json& record : answer["assets"]) order.push_back(record["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"media-gone", "media-clip", "media-picture"}))
      << "newest first, equal times in store order";

  const std::string url = answer["assets"][1]["thumbnailUrl"];
  EXPECT_TRUE(std::regex_match(url, std::regex(R"(file://.*/media/thumbnails/[0-9a-f]{16}\.jpg)"))) << url;
  EXPECT_TRUE(media_thumbnail_url_is_usable(url));
  // Storing the new still also renews updatedAt, so the marker from the helper is gone.
  EXPECT_NE(answer["assets"][1]["updatedAt"], "1");
  EXPECT_TRUE(answer["assets"][0]["thumbnailUrl"].is_null()) << "a video whose file is gone is not tried";
  EXPECT_TRUE(answer["assets"][2]["thumbnailUrl"].is_null()) << "pictures never get a still";
  const OrderedJson catalog = media_library_test_catalog_file(world);
  ASSERT_TRUE(catalog.is_object());
  // The catalogue keeps store order, so the clip is at index 0 here although the sorted answer has
  // it at index 1.
  EXPECT_EQ(catalog["assets"][0]["thumbnailUrl"], url);

  // An imported video gets its still on import.
  Result<Json> imported = import_media_files(*world.app, *world.state, {video.string()});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ((*imported)["reused"], 1) << "the same bytes are already in the library";
  const fs::path other = world.home.root() / "outside" / "other.mp4";
  // The same ffmpeg arguments can produce the same bytes as clip.mp4, and the import would then
  // answer with the stored record. The bytes appended next rule that out.
  ASSERT_TRUE(media_library_test_make_video(other));
  std::ofstream(other, std::ios::app) << "tail";  // different bytes, still playable
  imported = import_media_files(*world.app, *world.state, {other.string()});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ((*imported)["assets"][0]["mimeType"], "video/*");
  EXPECT_TRUE(media_thumbnail_url_is_usable((*imported)["assets"][0]["thumbnailUrl"].get<std::string>()));
}

TEST(MediaLibraryStills, ListAnswersWhenTheStillsCannotBeStored) {
  IngestAppWorld world;
  const fs::path video = world.home.root() / "outside" / "clip.mp4";
  if (!media_library_test_make_video(video)) GTEST_SKIP() << "ffmpeg cannot make a test video here";
  store::MediaAssetRecord clip = media_library_test_record("media-clip");
  clip.absolute_path = video.string();
  media_library_test_set_assets(world, {clip});
  // A folder where the catalogue file should be makes every catalogue write fail.
  fs::create_directories(world.media() / "catalog.json" / "blocked");

  // The clip has no thumbnail and its file exists, so the listing makes a still and tries to write
  // the catalogue. That write fails, yet the answer must be a value that carries the new URL.
  Result<Json> listed = media_list_value(*world.app, *world.state);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ((*listed)["assets"].size(), 1u);
  EXPECT_FALSE((*listed)["assets"][0]["thumbnailUrl"].is_null()) << "the store change stays";
}

// An update replaces title, projectId and prompt together: one that is absent, blank or of the
// wrong kind becomes null. A caller that wants to keep one of them has to send it again, while
// other fields such as model stay untouched.
TEST(MediaLibraryChannels, UpdateSetsOnlyItsThreeFieldsAndClearsLeftOutOnes) {
  IngestAppWorld world;
  store::MediaAssetRecord record = media_library_test_record("media-1");
  record.title = "old";
  record.project_id = "p";
  record.prompt = "prompt";
  record.model = "kept";
  media_library_test_set_assets(world, {record});

  // Turns a channel error into a failed Result, so the tests below can tell it from a refusal,
  // which arrives as a value with success false.
  const auto update = [&](const Json& payload) -> Result<Json> {
    commands::ChannelOutcome outcome =
        commands::library::handle_media_channel(*world.app, *world.state, "media:update", payload);
    if (outcome.is_error()) return fail(outcome.error_text());
    return outcome.json();
  };
  // A value of the wrong kind is no value, as the payload accessors read it: left out.
  Result<Json> wrong_kind = update(Json{{"assetId", "media-1"}, {"title", "x"}, {"prompt", 3}});
  ASSERT_TRUE(wrong_kind) << wrong_kind.error();
  EXPECT_EQ((*wrong_kind)["asset"]["title"], "x");
  EXPECT_TRUE((*wrong_kind)["asset"]["prompt"].is_null());
  // Text is trimmed before use: " media-1 " finds media-1, "  New  " is stored as New, and the
  // blank projectId counts as left out and clears the old "p".
  Result<Json> updated = update(Json{{"assetId", " media-1 "}, {"title", "  New  "}, {"projectId", "  "}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ((*updated)["success"], true);
  EXPECT_EQ((*updated)["asset"]["title"], "New");
  EXPECT_TRUE((*updated)["asset"]["prompt"].is_null());
  EXPECT_TRUE((*updated)["asset"]["projectId"].is_null());
  EXPECT_EQ((*updated)["asset"]["model"], "kept");
  EXPECT_NE((*updated)["asset"]["updatedAt"], "1");
  EXPECT_EQ(media_library_test_catalog_file(world)["assets"][0]["title"], "New");

  updated = update(Json{{"assetId", "media-1"}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_TRUE((*updated)["asset"]["title"].is_null());

  // Removed first, so that the file's presence at the end proves the refused update wrote it.
  fs::remove(world.media() / "catalog.json");
  updated = update(Json{{"assetId", "nope"}, {"title", "x"}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(*updated, (Json{{"error", "媒体资产不存在"}, {"success", false}}));
  EXPECT_TRUE(fs::exists(world.media() / "catalog.json")) << "rewritten after a refusal too";
}

TEST(MediaLibraryChannels, DeleteRemovesEveryRecordOfTheIdAndRefusesUnknownOnes) {
  IngestAppWorld world;
  const fs::path file = world.media() / "keep.png";
  IngestAppWorld::write(file, knowledge::png_bytes("keep"));
  store::MediaAssetRecord twin = media_library_test_record("media-twin");
  twin.relative_path = "keep.png";
  // The two records with the same id stand on either side of another one, so a delete that stopped
  // at the first match would leave two records instead of one.
  media_library_test_set_assets(world, {twin, media_library_test_record("media-other"), twin});

  commands::ChannelOutcome unknown = commands::library::handle_library_channel(*world.app, *world.state, "media:delete",
                                                                               Json{{"assetId", "media-unknown"}});
  ASSERT_TRUE(unknown.is_value()) << unknown.error_text();
  EXPECT_EQ(unknown.json(), (Json{{"error", "媒体资产不存在"}, {"success", false}}));
  ASSERT_TRUE(fs::exists(world.media() / "catalog.json")) << "the catalogue is rewritten after a refusal";
  EXPECT_EQ(media_library_test_catalog_file(world)["assets"].size(), 3u);
  // A refusal changes no record, so nobody is told to refresh the index.
  EXPECT_TRUE(world.events->payloads_of("knowledge:file-index-updated").empty());

  Result<Json> deleted =
      commands::library::media_delete_value(*world.app, *world.state, {.asset_id = "media-twin"});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, (Json{{"success", true}}));
  ASSERT_EQ(media_library_test_assets(world).size(), 1u);
  EXPECT_EQ(media_library_test_catalog_file(world)["assets"].size(), 1u);
  EXPECT_TRUE(fs::exists(file)) << "the file stays on disk";
  const std::vector<Json> events = world.events->payloads_of("knowledge:file-index-updated");
  // Two records went, but they share one id and make one event, whose sourceId is that id behind
  // "media:".
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["sourceId"], "media:media-twin");
  EXPECT_EQ(events[0]["reason"], "media-delete");
}

// The first change of a run's library writes its catalogue after the records only the
// file holds are brought into the store; a delete is not undone by that: the removed
// record stays gone from the store and the file.
TEST(MediaLibraryChannels, TheFirstDeleteOfARunIsNotUndoneByTheCatalogue) {
  IngestAppWorld world;
  // Both records go into the file and the store. If the file were merged in after the removal,
  // media-gone would look like a record only the file knows and would come back.
  const std::vector<store::MediaAssetRecord> assets = {media_library_test_record("media-gone"),
                                                media_library_test_record("media-kept")};
  Json listed = Json::array();
  for (const store::MediaAssetRecord& record : assets) listed.push_back(write_record_value(record));
  IngestAppWorld::write(world.media() / "catalog.json", dump_pretty(Json{{"assets", listed}, {"version", 1}}));
  media_library_test_set_assets(world, assets);

  Result<Json> deleted =
      commands::library::media_delete_value(*world.app, *world.state, {.asset_id = "media-gone"});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, (Json{{"success", true}}));
  const std::vector<store::MediaAssetRecord> left = media_library_test_assets(world);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "media-kept");
  const OrderedJson catalog = media_library_test_catalog_file(world);
  ASSERT_EQ(catalog["assets"].size(), 1u) << catalog.dump();
  EXPECT_EQ(catalog["assets"][0]["id"], "media-kept");
}

TEST(MediaLibraryChannels, OpenHandsThePathToTheDesktopHandler) {
  IngestAppWorld world;
  MediaLibraryTestOpener opener(world.home.root());
  store::MediaAssetRecord absolute = media_library_test_record("media-abs");
  // The path leads to no file and a relative path is set as well. The absolute one must win, and
  // it is handed on without a check that it exists.
  absolute.absolute_path = (world.home.root() / "missing.png").string();
  absolute.relative_path = "ignored.png";
  store::MediaAssetRecord relative = media_library_test_record("media-rel");
  relative.relative_path = "imports/a.png";
  media_library_test_set_assets(world, {absolute, relative, media_library_test_record("media-none")});

  struct Case {
    std::string id;
    Json answer;
  };
  const std::vector<Case> cases = {
      {"media-abs", Json{{"path", *absolute.absolute_path}, {"success", true}}},
      {"media-rel", Json{{"path", (world.media() / "imports/a.png").string()}, {"success", true}}},
      {"media-none", Json{{"error", "媒体资产没有可打开的文件路径"}, {"success", false}}},
      {"", Json{{"error", "媒体资产不存在"}, {"success", false}}},
  };
  for (const Case& c : cases) {
    commands::ChannelOutcome outcome =
        commands::library::handle_library_channel(*world.app, *world.state, "media:open", Json{{"assetId", c.id}});
    ASSERT_TRUE(outcome.is_value()) << c.id << ": " << outcome.error_text();
    EXPECT_EQ(outcome.json(), c.answer) << c.id;
  }
  Result<Json> root = media_open_root_value(*world.state);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, (Json{{"path", world.media().string()}, {"success", true}}));
  // Five calls were made but only three lines are logged: the record without a path and the empty
  // id are refused before the handler is started. Reading the log right away relies on each open
  // waiting for the handler to end.
  EXPECT_EQ(opener.opened(), *absolute.absolute_path + "\n" + (world.media() / "imports/a.png").string() + "\n" +
                                 world.media().string() + "\n");
}

// The record and its path are in order, so only the handler's exit code of 3 can make the call
// fail. That must surface as an error and not as a refusal, for one asset and for the media folder
// alike.
TEST(MediaLibraryChannels, AFailingHandlerFailsTheOpen) {
  IngestAppWorld world;
  MediaLibraryTestOpener opener(world.home.root(), 3);
  store::MediaAssetRecord record = media_library_test_record("media-abs");
  record.absolute_path = (world.home.root() / "x.png").string();
  media_library_test_set_assets(world, {record});
  Result<Json> opened = media_open_value(*world.state, MediaOpenRequest{"media-abs"});
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().message().empty());
  EXPECT_FALSE(media_open_root_value(*world.state));
}

}  // namespace
}  // namespace vantor::library
