// Images that only the media job database names, as an older version left them when it
// was killed between a job's row and the library's catalogue, come back into the media
// library at the next start, once each; a picture the user deleted, in this version or an
// older one, never comes back from its job's rows.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/generation/image_batch_stub.h"
#include "support/killable_program.h"
#include "support/media_job_records.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::media_runtime::lost_job_image_fold_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ImageProvider {
 public:
  ImageProvider() {
    server_.server().Post("/v1/images/generations", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(R"({"data":[{"b64_json":")") +
                               commands::generation::image_batch_testing::kOnePixelPng + "\"}]}",
                           "application/json");
    });
    server_.start();
  }
  std::string endpoint() const { return server_.base_url() + "/v1"; }

 private:
  testing::StubServer server_;
};

struct Image {
  fs::path file;
  std::int64_t recorded_ms = 0;  // the artifact row's time
};

struct World {
  ImageProvider provider;
  testing::TempHome home;
  fs::path media;                       // the library's folder
  std::map<std::string, Image> images;  // by asset id, from the job database

  World() {
    const fs::path state = state_file();
    fs::create_directories(state.parent_path());
    std::ofstream(state) << Json{{"settings",
                                  {{"image_endpoint", provider.endpoint()},
                                   {"image_model", "gpt-image-1"},
                                   {"image_api_key", "sk-image"}}}}
                                .dump();
  }
  fs::path state_file() const { return home.config() / "Vantor" / "vantor-state.json"; }

  // Three image jobs of two images each, side by side, all completed; then the program
  // is killed.
  void make_images() {
    std::set<std::string> completed;
    testing::KillableProgram program(home, [&](const Json& line) {
      if (line.value("event", "") != "generation:job-updated") return;
      const Json& payload = line["payload"];
      if (payload.is_object() && payload.value("status", "") == "completed") completed.insert(payload.value("jobId", ""));
    });
    for (int n = 0; n < 3; ++n) {
      ASSERT_TRUE(program.send(10 + n, "generation:submit-image",
                               Json{{"prompt", "fox " + std::to_string(n)}, {"count", 2}}));
    }
    ASSERT_TRUE(program.pump_until([&] { return completed.size() == 3; }, 90s)) << "the jobs did not complete";
    program.kill();

    auto database = testing::find_media_job_database(home.root());
    ASSERT_TRUE(database);
    SQLite::Database db(database->string(), SQLite::OPEN_READONLY);
    SQLite::Statement rows(db, "SELECT metadata_json, created_at FROM media_job_artifacts WHERE kind = 'media'");
    while (rows.executeStep()) {
      const Json asset = Json::parse(rows.getColumn(0).getString());
      images[asset.value("id", "")] = {asset.value("absolutePath", ""), std::stoll(rows.getColumn(1).getString())};
      media = fs::path(asset.value("absolutePath", "")).parent_path();
    }
    ASSERT_EQ(images.size(), 6u);
    // The catalogue sits at the library folder's root, which may be above the image's.
    while (!media.empty() && !fs::exists(media / "catalog.json")) media = media.parent_path();
    ASSERT_FALSE(media.empty()) << "no catalogue";
  }

  // Takes `ids` out of the catalogue (its journal folded in) and the store file, as a
  // delete does, or as a kill between the job's row and the catalogue's write did. With
  // `before_their_rows` the catalogue reads as last written whole before any job's row.
  void take_out_of_library(const std::set<std::string>& ids, bool before_their_rows) {
    const fs::path catalog = media / "catalog.json";
    Json document = Json::parse(std::ifstream(catalog));
    std::vector<Json> assets = document["assets"].get<std::vector<Json>>();
    const fs::path journal = media / "catalog.journal.jsonl";
    if (fs::exists(journal)) {
      std::ifstream in(journal);
      std::string line;
      std::getline(in, line);  // the header
      while (std::getline(in, line)) {
        const Json entry = Json::parse(line, nullptr, false);
        if (entry.is_object()) assets.push_back(entry);
      }
      fs::remove(journal);
    }
    std::erase_if(assets, [&](const Json& entry) { return ids.contains(entry.value("id", "")); });
    document["assets"] = assets;
    std::ofstream(catalog, std::ios::trunc) << document.dump();

    Json state = Json::parse(std::ifstream(state_file()));
    if (state.contains("mediaAssets") && state["mediaAssets"].is_array()) {
      Json kept = Json::array();
      for (const Json& entry : state["mediaAssets"]) {
        if (!ids.contains(entry.value("id", ""))) kept.push_back(entry);
      }
      state["mediaAssets"] = kept;
    }
    std::ofstream(state_file(), std::ios::trunc) << state.dump();
    fs::remove(home.config() / "Vantor" / "vantor-state.journal.jsonl");

    if (before_their_rows) {
      std::int64_t first = INT64_MAX;
      for (const auto& [id, image] : images) first = std::min(first, image.recorded_ms);
      const auto at = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(first - 1000));
      fs::last_write_time(catalog, std::chrono::file_clock::from_sys(at));
    }
  }

  std::map<std::string, int> listed() {
    testing::KillableProgram program(home);
    auto answer = testing::listed_media_assets(program);
    EXPECT_TRUE(answer) << "no answer to media:list";
    return answer.value_or(std::map<std::string, int>{});
  }
};

std::set<std::string> first_ids(const World& world, std::size_t count) {
  std::set<std::string> ids;
  for (const auto& [id, image] : world.images) {
    if (ids.size() < count) ids.insert(id);
  }
  return ids;
}

TEST(LostJobImageFoldHeadless, ImagesOnlyInTheJobDatabaseAreListedOnceAfterEachStart) {
  World world;
  ASSERT_NO_FATAL_FAILURE(world.make_images());
  world.take_out_of_library(first_ids(world, 3), /*before_their_rows=*/true);

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const auto listed = world.listed();
    for (const auto& [id, image] : world.images) EXPECT_EQ(listed.count(id) ? listed.at(id) : 0, 1) << id;
    EXPECT_EQ(listed.size(), world.images.size());
  }
}

TEST(LostJobImageFoldHeadless, DeletedImagesNeverComeBackFromTheirJobs) {
  struct Case {
    const char* name;
    void (*remove)(World& world, const std::string& id);
    // Whether an image lost before the removal comes back: a catalogue written whole
    // after the job's rows leaves every row before it alone, a lost image's too.
    bool lost_comes_back;
  };
  const Case cases[] = {
      // The delete noted in the job database holds even when the catalogue reads as
      // written before the job's rows.
      {"deleted by this version",
       [](World& world, const std::string& id) {
         {
           testing::KillableProgram program(world.home);
           const Json answer = program.invoke("media:delete", Json{{"assetId", id}});
           ASSERT_TRUE(answer.contains("ok")) << answer.dump();
           program.kill();
         }
         world.take_out_of_library({}, /*before_their_rows=*/true);
       },
       true},
      // An older version's delete, which the job database never heard of, rewrote the
      // catalogue after the job's rows.
      {"deleted by an older version",
       [](World& world, const std::string& id) { world.take_out_of_library({id}, /*before_their_rows=*/false); },
       false},
      {"its file removed",
       [](World& world, const std::string& id) {
         world.take_out_of_library({id}, /*before_their_rows=*/true);
         fs::remove(world.images.at(id).file);
       },
       true},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    World world;
    ASSERT_NO_FATAL_FAILURE(world.make_images());
    const auto ids = first_ids(world, 2);
    const std::string gone = *ids.begin();
    const std::string lost = *ids.rbegin();
    // Beside it, an image lost from the library as a kill left it.
    world.take_out_of_library({lost}, /*before_their_rows=*/true);
    ASSERT_NO_FATAL_FAILURE(each.remove(world, gone));

    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      const auto listed = world.listed();
      EXPECT_EQ(listed.count(gone), 0u) << "the removed image came back";
      EXPECT_EQ(listed.count(lost) ? listed.at(lost) : 0, each.lost_comes_back ? 1 : 0) << "the lost image";
      EXPECT_EQ(listed.size(), world.images.size() - (each.lost_comes_back ? 1 : 2));
    }
  }
}

}  // namespace
}  // namespace vantor::media_runtime::lost_job_image_fold_headless
