// A save's incremental rich-post sync leaves byte for byte the files a full sync of the
// same edit leaves (times aside), over a run of edits that change the pagination at its
// start, middle and end, push pages on and pull them back, and change it all. The state
// a save answers, kept with its text, is the full sync's state, and its text is the
// library's compact text of it, also for a state an answer still held at the next sync.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/manuscripts_world.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/html_sync.h"
#include "persistence/store_access.h"
#include "store/app_store.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using test_world::ManuscriptsWorld;

std::string cjk_sentences(int index, int count) {
  static const char* kPhrases[] = {"清晨的山路被薄雾轻轻笼罩，", "我们沿着溪水慢慢向上走。", "路边的野花在风里摇晃，",
                                   "远处传来寺院的钟声；", "午后在小镇喝了一杯热茶。", "老板讲起这里百年的故事，"};
  std::string text = "第" + std::to_string(index) + "段";
  for (int i = 0; i < count; ++i) text += kPhrases[(index + i) % 6];
  return text;
}

// Paragraphs of very different lengths (some run over several cards) under headings.
std::vector<std::string> base_blocks() {
  std::vector<std::string> blocks{"# 山城三日"};
  for (int i = 1; i <= 70; ++i) {
    if (i % 9 == 0) {
      blocks.push_back("## 第" + std::to_string(i / 9) + "站");
    } else {
      blocks.push_back(cjk_sentences(i, i % 7 == 0 ? 60 : 2 + (i * 5) % 11));
    }
  }
  return blocks;
}

std::string joined(const std::vector<std::string>& blocks) {
  std::string text;
  for (const std::string& block : blocks) text += block + "\n\n";
  return text;
}

// Times and the package's own folder name taken out, so two packages compare.
std::string comparable(std::string text, const std::string& name) {
  static const std::regex times(R"re("(updatedAt|generatedAt|createdAt)": [0-9]+)re");
  static const std::regex versions(R"re(\?v=[0-9]+)re");
  static const std::regex package_ids(R"re(manuscript-package-[0-9]+)re");
  text = std::regex_replace(text, times, "\"$1\": 0");
  text = std::regex_replace(text, package_ids, "manuscript-package-0");
  text = std::regex_replace(text, versions, "?v=0");
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) text.replace(at, name.size(), "PKG");
  return text;
}

std::map<std::string, std::string> package_files(const fs::path& package, const std::string& name) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(package)) {
    if (!entry.is_regular_file()) continue;
    files[fs::relative(entry.path(), package).string()] = comparable(ManuscriptsWorld::read(entry.path()), name);
  }
  return files;
}

// Where two texts part, with a little of each around it.
std::string first_difference(const std::string& left, const std::string& right) {
  const std::size_t common = std::min(left.size(), right.size());
  std::size_t at = 0;
  while (at < common && left[at] == right[at]) ++at;
  const std::size_t from = at > 60 ? at - 60 : 0;
  return "at byte " + std::to_string(at) + ": " + left.substr(from, 160) + "\n  against: " + right.substr(from, 160);
}

// The state as the front end reads it, file times left out.
Json comparable_state(const Json& state, const std::string& name) {
  Json value = Json::parse(comparable(state.dump(2), name));
  std::function<void(Json&)> drop_times = [&](Json& node) {
    if (node.is_object()) {
      for (auto it = node.begin(); it != node.end();) {
        // The scene's version is a hash of a scene that names its own package, so two
        // packages' versions differ though their scenes compare equal once renamed.
        if (it.key().ends_with("UpdatedAt") || it.key() == "updatedAt" || it.key() == "remotionVersion") {
          it = node.erase(it);
        } else {
          drop_times(*it);
          ++it;
        }
      }
    } else if (node.is_array()) {
      for (Json& item : node) drop_times(item);
    }
  };
  drop_times(value);
  return value;
}

TEST(RichpostIncrementalSync, EveryEditLeavesWhatAFullSyncLeaves) {
  ManuscriptsWorld w;
  for (const char* name : {"pkg-inc", "pkg-ref"}) {
    ASSERT_TRUE(w.call("manuscripts:save", {{"path", name}, {"content", "# x"}, {"metadata", {{"kind", "post"}}}}));
    w.write(std::string(name) + "/images.json", R"({"items":[{"assetId":"card-1"},{"assetId":"card-2"}]})");
  }
  ASSERT_TRUE(persistence::with_store_mut(*w.world.state, [](store::AppStore& store) {
    for (const char* id : {"card-1", "card-2"}) {
      store::MediaAssetRecord asset;
      asset.id = id;
      asset.source = "imported";
      asset.preview_url = std::string("https://example.invalid/") + id + ".png";
      asset.exists = true;
      store.media_assets.push_back(asset);
    }
  }));

  std::vector<std::string> blocks = base_blocks();
  struct Edit {
    const char* name;
    std::function<void(std::vector<std::string>&)> change;
    std::optional<Json> typography;
    // Done to each package's files before the sync.
    std::function<void(const fs::path&)> files = nullptr;
  };
  const Edit edits[] = {
      {"first save", [](auto&) {}, std::nullopt},
      {"unchanged", [](auto&) {}, std::nullopt},
      {"first block", [](auto& b) { b[0] = "# 山城四日"; }, std::nullopt},
      {"middle words", [](auto& b) { b[30] += "又补了一句。"; }, std::nullopt},
      {"last block", [](auto& b) { b.back() = cjk_sentences(99, 3); }, std::nullopt},
      {"block split",
       [](auto& b) {
         const std::size_t cut = b[28].find("。", b[28].size() / 2) + std::string("。").size();
         b[28] = b[28].substr(0, cut) + "\n\n" + b[28].substr(cut);
       },
       std::nullopt},
      {"deletion pulls pages back", [](auto& b) { b.erase(b.begin() + 10, b.begin() + 16); }, std::nullopt},
      {"insertion pushes pages on",
       [](auto& b) {
         for (int i = 0; i < 5; ++i) b.insert(b.begin() + 12, cjk_sentences(200 + i, 9));
       },
       std::nullopt},
      {"image block",
       [](auto& b) {
         static const std::string image = "![山顶](media/peak.png)";
         b.insert(b.begin() + 25, image);
       },
       std::nullopt},
      {"page break", [](auto& b) { b[40] += "\n\n\n"; }, std::nullopt},
      {"long paragraph grows", [](auto& b) { b[7] = cjk_sentences(7, 75); }, std::nullopt},
      {"heading level", [](auto& b) { b[9] = "### 第1站"; }, std::nullopt},
      {"page settings", [](auto&) {}, Json{{"fontScale", 1.15}, {"lineHeightScale", 1.1}}},
      {"edit after settings", [](auto& b) { b[50] = cjk_sentences(50, 30); }, std::nullopt},
      {"content map edited by hand: two blocks with one id",
       [](auto&) {},
       std::nullopt,
       [](const fs::path& package) {
         Json map = Json::parse(ManuscriptsWorld::read(package / "content-map.json"));
         Json& stored = map["blocks"];
         for (std::size_t at : {20u, 45u}) {
           stored[at]["id"] = stored[at + 1]["id"];
           stored[at]["slot"] = stored[at + 1]["slot"];
         }
         std::ofstream(package / "content-map.json", std::ios::binary) << map.dump(2);
       }},
      {"edit after the hand edit", [](auto& b) { b[21] += "再补一句。"; }, std::nullopt},
      {"nearly everything deleted", [](auto& b) { b.resize(3); }, std::nullopt},
      {"all back", [](auto& b) { b = base_blocks(); }, std::nullopt},
  };
  // The states answered and still held by an answer, with the text each had.
  std::vector<std::pair<std::shared_ptr<const WrittenJson>, std::string>> held;
  std::size_t edit_number = 0;
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    edit.change(blocks);
    const std::string text = joined(blocks);
    std::map<std::string, Json> states;
    for (const char* name : {"pkg-inc", "pkg-ref"}) {
      const fs::path package = w.root() / name;
      if (edit.files) edit.files(package);
      if (edit.typography) {
        Json manifest = Json::parse(ManuscriptsWorld::read(package / "manifest.json"));
        manifest["richpostTypography"] = *edit.typography;
        w.write(std::string(name) + "/manifest.json", manifest.dump(2));
      }
      if (std::string(name) == "pkg-inc") {
        // As a save syncs: under the package's lock, the state kept with its text.
        const auto lock = lock_manuscript_package(package);
        auto written = sync_manuscript_package_html_assets_written_locked(*w.world.state, package, name, text);
        ASSERT_TRUE(written) << written.error();
        ASSERT_TRUE(*written);
        const std::string library_text = (*written)->value.dump();
        EXPECT_TRUE((*written)->text == library_text)
            << "the kept text is not the state's " << first_difference((*written)->text, library_text);
        states[name] = comparable_state((*written)->value, name);
        // Every third answer is still held through the syncs after it.
        if (++edit_number % 3 == 1) held.emplace_back(*written, (*written)->text);
      } else {
        auto state = sync_manuscript_package_html_assets(*w.world.state, package, name, text, RichpostSyncMode::full);
        ASSERT_TRUE(state) << state.error();
        states[name] = comparable_state(*state, name);
      }
    }
    for (const auto& [answer, answered_text] : held) {
      EXPECT_TRUE(answer->text == answered_text) << "a held answer changed";
      EXPECT_TRUE(answer->value.dump() == answered_text) << "a held answer's value changed";
    }
    const auto incremental = package_files(w.root() / "pkg-inc", "pkg-inc");
    const auto full = package_files(w.root() / "pkg-ref", "pkg-ref");
    ASSERT_GT(full.size(), 10u);
    EXPECT_EQ(incremental.size(), full.size());
    for (const auto& [file, bytes] : full) {
      const auto found = incremental.find(file);
      if (found == incremental.end()) {
        ADD_FAILURE() << file << " missing";
      } else {
        EXPECT_TRUE(found->second == bytes) << file << " differs " << first_difference(found->second, bytes);
      }
    }
    EXPECT_TRUE(states["pkg-inc"] == states["pkg-ref"])
        << "the package states differ " << first_difference(states["pkg-inc"].dump(1), states["pkg-ref"].dump(1));
  }
}

}  // namespace
}  // namespace vantor::manuscripts
