/*
 * Checks how binding a media asset to a manuscript changes the asset record and, for post
 * packages, the package's bindings.json. Requests go through the channel handlers, and the tests
 * then read the store, the catalogue and the bindings file directly. The order of effects matters
 * in several cases: the path is recorded on the asset first, and a later failure with the package
 * does not take it back. The last test lets twelve threads bind to one package at the same time.
 */
#include "library/media_import.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/library/library_channel.h"
#include "commands/library/media_changes.h"
#include "commands/library/media_channels.h"
#include "knowledge/ingest_app_world.h"
#include "persistence/store_access.h"

namespace vantor::commands::library {
namespace {

namespace fs = std::filesystem;
using knowledge::IngestAppWorld;

// The two path members are initialized from world and from each other, so they must stay declared
// in this order.
struct MediaBindTestWorld {
  IngestAppWorld world;
  fs::path manuscripts = world.workspace / "manuscripts";
  fs::path package = manuscripts / "posts" / "spring.post";

  MediaBindTestWorld() {
    IngestAppWorld::write(package / "manifest.json", R"({"packageKind":"post"})");
    IngestAppWorld::write(manuscripts / "plain.md", "# plain");
    std::vector<store::MediaAssetRecord> assets;
    // Twelve assets, media-100 to media-111, one for each thread of the concurrency test. The old
    // "1" timestamps make any later update visible.
    for (int i = 0; i < 12; ++i) {
      store::MediaAssetRecord record;
      record.id = "media-" + std::to_string(100 + i);
      record.source = "imported";
      record.created_at = "1";
      record.updated_at = "1";
      record.exists = true;
      assets.push_back(record);
    }
    // GoogleTest's fatal assertions cannot be used in a constructor, so this is an EXPECT and a
    // failure here does not stop the test.
    EXPECT_TRUE(persistence::with_store_mut(*world.state, [&](store::AppStore& store) { store.media_assets = assets; }));
  }

  // Through the channel, which reads the request.
  Result<Json> bind(const Json& payload) {
    ChannelOutcome outcome = handle_media_channel(*world.app, *world.state, "media:bind", payload);
    // Only an error outcome becomes a failed Result; a refusal with "success": false passes
    // through as a value and must be checked by the test.
    if (outcome.is_error()) return fail(outcome.error_text());
    return outcome.json();
  }

  // Reads the store and not the channel's answer. An empty optional means either an unbound asset
  // or an unknown id.
  std::optional<std::string> bound_path(std::string_view id) const {
    return persistence::with_store(*world.state, [&](const store::AppStore& store) {
             for (const store::MediaAssetRecord& record : store.media_assets) {
               if (record.id == id) return record.bound_manuscript_path;
             }
             // The type is spelled out because both returns of the lambda must deduce to the same
             // one.
             return std::optional<std::string>();
           })
        .value();
  }

  // The raw bytes, for checks on formatting; a file that does not exist reads as an empty string.
  std::string bindings_text() const {
    std::ifstream in(package / "bindings.json");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Parsing without exceptions turns a broken or absent file into a discarded value, so the
  // comparison fails instead of the test throwing.
  Json bindings() const { return Json::parse(bindings_text(), nullptr, false); }
};

// Rebinds one asset three times: to a plain file, to a package without a role, and to nothing.
TEST(MediaBind, PlainManuscriptOnlyRecordsThePath) {
  MediaBindTestWorld t;
  Result<Json> answer = t.bind(Json{{"assetId", "media-100"}, {"manuscriptPath", " plain.md "}, {"role", "cover"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["success"], true);
  // A role of "cover" alone does not bring in package state; the target must be a package as well.
  EXPECT_FALSE(answer->contains("state"));
  EXPECT_EQ((*answer)["asset"]["boundManuscriptPath"], "plain.md");
  EXPECT_NE((*answer)["asset"]["updatedAt"], "1");
  // Index 0 is media-100, the first record seeded, so this shows the trimmed path reached the file
  // on disk.
  EXPECT_EQ(IngestAppWorld::read_json(t.world.media() / "catalog.json")["assets"][0]["boundManuscriptPath"],
            "plain.md");

  // No role: a package path is recorded without touching its bindings.
  answer = t.bind(Json{{"assetId", "media-100"}, {"manuscriptPath", "posts/spring.post"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["asset"]["boundManuscriptPath"], "posts/spring.post");
  EXPECT_FALSE(fs::exists(t.package / "bindings.json"));

  // Unbinding clears the path and leaves the bindings alone.
  answer = t.bind(Json{{"assetId", "media-100"}, {"role", "cover"}});
  ASSERT_TRUE(answer) << answer.error();
  // Leaving out "manuscriptPath" is what unbinds; the member stays in the answer as null.
  EXPECT_TRUE((*answer)["asset"]["boundManuscriptPath"].is_null());
}

// Goes through the library handler, so it also shows that this handler passes media channels on.
TEST(MediaBind, UnknownAssetIsRefusedAndTheCatalogueStillRewritten) {
  MediaBindTestWorld t;
  ChannelOutcome outcome = handle_library_channel(*t.world.app, *t.world.state, "media:bind",
                                                  Json{{"assetId", "media-9"}, {"manuscriptPath", "plain.md"}});
  // An unknown asset is a normal answer with "success": false and not an error outcome.
  ASSERT_TRUE(outcome.is_value()) << outcome.error_text();
  EXPECT_EQ(outcome.json(), (Json{{"error", "媒体资产不存在"}, {"success", false}}));
  EXPECT_TRUE(fs::exists(t.world.media() / "catalog.json"));
}

// The path is recorded before the package is located, so the call fails with an error while the
// store already holds the outside path.
TEST(MediaBind, PathOutsideTheManuscriptsFolderFailsAfterRecordingIt) {
  MediaBindTestWorld t;
  const std::string outside = (t.world.home.root() / "elsewhere.post").string();
  Result<Json> answer = t.bind(Json{{"assetId", "media-101"}, {"manuscriptPath", outside}, {"role", "image"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Path is outside manuscripts root");
  EXPECT_EQ(t.bound_path("media-101"), outside);
}

// Starts from an entry without an "order" and a "targets" list, both of which must survive the
// binds that follow.
TEST(MediaBind, PackageBindingsAreAddedOnceAndOtherMembersKept) {
  MediaBindTestWorld t;
  IngestAppWorld::write(t.package / "bindings.json",
                        R"({"targets":[{"platform":"x"}],"media":[{"id":"media-old","role":"cover","note":"keep"}]})");

  // A cover or image binding on a package answers with the package's state.
  Result<Json> first = t.bind(Json{{"assetId", "media-102"}, {"manuscriptPath", "posts/spring.post"}, {"role", " IMAGE "}});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->contains("state"));
  EXPECT_TRUE((*first)["state"].is_object());
  EXPECT_EQ((*first)["asset"]["id"], "media-102");
  (void)t.bind(Json{{"assetId", "media-103"}, {"manuscriptPath", "posts/spring.post"}, {"role", "cover"}});
  (void)t.bind(Json{{"assetId", "media-102"}, {"manuscriptPath", "posts/spring.post"}, {"role", "Cover"}});
  (void)t.bind(Json{{"assetId", "media-104"}, {"manuscriptPath", "posts/spring.post"}, {"role", "video"}});

  // With one entry present, media-102 gets order 1 and media-103 order 2. Binding media-102 again
  // as "Cover" changes its role in place and keeps its order, so there is no second entry. The
  // role is trimmed and matched without regard to case, and media-104 is absent because "video"
  // adds no binding.
  const Json expected = Json::parse(R"({
    "media": [
      {"id": "media-old", "note": "keep", "role": "cover"},
      {"id": "media-102", "order": 1, "role": "cover", "source": "media-library"},
      {"id": "media-103", "order": 2, "role": "cover", "source": "media-library"}
    ],
    "targets": [{"platform": "x"}]
  })");
  EXPECT_EQ(t.bindings(), expected) << t.bindings_text();
  EXPECT_EQ(t.bindings_text(), dump_pretty(expected)) << "pretty-printed, keys in byte order";
  EXPECT_EQ(t.bound_path("media-104"), "posts/spring.post") << "other roles only record the path";

  // A missing file, or one holding something other than an object, starts from the default document.
  fs::remove(t.package / "bindings.json");
  (void)t.bind(Json{{"assetId", "media-105"}, {"manuscriptPath", "posts/spring.post"}, {"role", "image"}});
  // The first entry of a fresh document has order 0, and the role "image" is stored as "gallery".
  EXPECT_EQ(t.bindings(), Json::parse(R"({"inspirations":[],"publishedPosts":[],"sources":[],"targets":[],
    "media":[{"id":"media-105","order":0,"role":"gallery","source":"media-library"}]})"));
}

// A file that cannot be parsed must not be replaced by the default document, which would discard
// what it holds.
TEST(MediaBind, AnUnreadableBindingsFileIsRefusedAndLeftAsItIs) {
  MediaBindTestWorld t;
  const std::string broken = "{\"media\": [ {\"id\": \"media-x\"";
  IngestAppWorld::write(t.package / "bindings.json", broken);
  Result<Json> answer = t.bind(Json{{"assetId", "media-106"}, {"manuscriptPath", "posts/spring.post"}, {"role", "cover"}});
  // The call succeeds and the refusal is in the answer, unlike the outside path, which fails the
  // call.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["success"], false);
  EXPECT_TRUE((*answer)["error"].get<std::string>().starts_with("bindings.json 无法读取: ")) << *answer;
  EXPECT_EQ(t.bindings_text(), broken);
  EXPECT_EQ(t.bound_path("media-106"), "posts/spring.post") << "the asset change comes first and stays";
}

// Every bind reads the bindings, adds an entry and writes the file back. If two of them
// overlapped, one would overwrite the other's entry.
TEST(MediaBind, ConcurrentBindsOnOnePackageKeepEveryEntry) {
  MediaBindTestWorld t;
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i) {
    // The index is captured by value because the loop goes on changing it; the world is shared by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&t, i] {
      (void)t.bind(Json{{"assetId", "media-" + std::to_string(100 + i)},
                        {"manuscriptPath", "posts/spring.post"},
                        {"role", i % 2 == 0 ? "cover" : "image"}});
    });
  }
  // All binds must be finished before the file is read. Their answers are dropped, so the file
  // alone decides the result.
  for (std::thread& thread : threads) thread.join();
  const Json bindings = t.bindings();
  ASSERT_TRUE(bindings.contains("media")) << t.bindings_text();
  std::set<std::string> ids;
  std::set<std::int64_t> orders;
  for (const Json& entry : bindings["media"]) {
    ids.insert(entry["id"].get<std::string>());
    orders.insert(entry["order"].get<std::int64_t>());
  }
  // Twelve distinct ids mean no entry was lost, and twelve distinct orders mean no two binds
  // counted the same list.
  EXPECT_EQ(ids.size(), 12u);
  EXPECT_EQ(orders.size(), 12u);
  for (const fs::directory_entry& entry : fs::directory_iterator(t.package)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "manifest.json" || name == "bindings.json") << "no temporary file is left: " << name;
  }
}

}  // namespace
}  // namespace vantor::commands::library
