#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/library/library_channel.h"
#include "knowledge/ingest_app_world.h"
#include "library/media_catalog.h"
#include "persistence/store_access.h"

namespace vantor::commands::library {
namespace {

namespace fs = std::filesystem;
using knowledge::IngestAppWorld;

store::CoverAssetRecord cover_library_record(std::string id, std::string updated_at) {
  store::CoverAssetRecord record;
  record.id = std::move(id);
  record.updated_at = std::move(updated_at);
  record.exists = true;
  return record;
}

// A recording `xdg-open` first on PATH while the object lives: each target it is handed
// becomes one line of its log; "fail" as a target makes it fail.
class CoverLibraryOpener {
 public:
  explicit CoverLibraryOpener(const fs::path& root) : log_(root / "opened.txt") {
    const fs::path bin = root / "bin";
    IngestAppWorld::write(bin / "xdg-open", "#!/bin/sh\n[ \"$1\" = fail ] && { echo no handler >&2; exit 3; }\n"
                                            "echo \"$1\" >> '" + log_.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }
  ~CoverLibraryOpener() { setenv("PATH", old_path_.c_str(), 1); }

  std::string opened() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path log_;
  std::string old_path_;
};

ChannelOutcome cover_library_call(IngestAppWorld& world, std::string_view channel, const Json& payload) {
  return handle_library_channel(*world.app, *world.state, channel, payload);
}

TEST(CoverLibrary, ListsNewestFirstAndFillsAnEmptyStoreFromTheCatalogue) {
  IngestAppWorld world;
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [](store::AppStore& store) {
    store.cover_assets = {cover_library_record("a", "1000"), cover_library_record("b", "999"),
                          cover_library_record("c", "1000")};
  }));
  ASSERT_TRUE(vantor::library::persist_cover_workspace_catalog(*world.state));
  const Json catalogue = IngestAppWorld::read_json(world.workspace / "cover" / "catalog.json");
  ASSERT_EQ(catalogue["assets"].size(), 3u);
  EXPECT_EQ(catalogue["assets"][0].size(), 14u);

  // A fresh store over the same workspace lists what the catalogue holds.
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [](store::AppStore& store) { store.cover_assets.clear(); }));
  ChannelOutcome listed = cover_library_call(world, "cover:list", nullptr);
  ASSERT_TRUE(listed.is_value());
  std::vector<std::string> ids;
  for (const Json& asset : listed.json()["assets"]) ids.push_back(asset["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c"}));  // "999" > "1000" as text
  EXPECT_EQ(listed.json()["success"], true);
  // "exists" is not taken from the catalogue: the loader looks for the cover file.
  Json expected = catalogue["assets"][1];
  expected["exists"] = false;
  EXPECT_EQ(listed.json()["assets"][0], expected);
}

TEST(CoverLibrary, OpensTheCoverFileElseItsPreviewAndRefusesTheRest) {
  IngestAppWorld world;
  CoverLibraryOpener opener(world.home.root());
  store::CoverAssetRecord with_file = cover_library_record("file", "1");
  with_file.relative_path = "generated/cover-1.png";
  with_file.preview_url = "file:///ignored.png";
  store::CoverAssetRecord with_preview = cover_library_record("preview", "2");
  with_preview.preview_url = "https://example.invalid/c.png";
  store::CoverAssetRecord bare = cover_library_record("bare", "3");
  store::CoverAssetRecord broken = cover_library_record("broken", "4");
  broken.preview_url = "fail";
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [&](store::AppStore& store) {
    store.cover_assets = {with_file, with_preview, bare, broken};
  }));
  const fs::path cover = world.workspace / "cover";

  struct Case {
    Json payload;
    Json answer;
  };
  for (const Case& c :
       {Case{Json{{"assetId", " file "}}, Json{{"path", (cover / "generated/cover-1.png").string()}, {"success", true}}},
        Case{Json{{"assetId", "preview"}}, Json{{"path", "https://example.invalid/c.png"}, {"success", true}}},
        Case{Json{{"assetId", "bare"}}, Json{{"error", "封面资产没有可打开的路径"}, {"success", false}}},
        Case{Json{{"assetId", "nope"}}, Json{{"error", "封面资产不存在"}, {"success", false}}},
        Case{Json(nullptr), Json{{"error", "封面资产不存在"}, {"success", false}}},
        // The id is read as the payload accessors read it: no text, or no object, is none.
        Case{Json("file"), Json{{"error", "封面资产不存在"}, {"success", false}}},
        Case{Json{{"assetId", 7}}, Json{{"error", "封面资产不存在"}, {"success", false}}}}) {
    ChannelOutcome outcome = cover_library_call(world, "cover:open", c.payload);
    ASSERT_TRUE(outcome.is_value()) << c.payload.dump() << ": " << outcome.error_text();
    EXPECT_EQ(outcome.json(), c.answer) << c.payload.dump();
  }
  ChannelOutcome failed = cover_library_call(world, "cover:open", Json{{"assetId", "broken"}});
  ASSERT_TRUE(failed.is_error());
  EXPECT_NE(failed.error_text().find("no handler"), std::string::npos) << failed.error_text();

  fs::remove_all(cover);
  ChannelOutcome root = cover_library_call(world, "cover:open-root", nullptr);
  ASSERT_TRUE(root.is_value()) << root.error_text();
  EXPECT_EQ(root.json(), (Json{{"path", cover.string()}, {"success", true}}));
  EXPECT_TRUE(fs::is_directory(cover));
  EXPECT_EQ(opener.opened(), (cover / "generated/cover-1.png").string() + "\nhttps://example.invalid/c.png\n" +
                                 cover.string() + "\n");
}

}  // namespace
}  // namespace vantor::commands::library
