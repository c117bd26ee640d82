#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "commands/manuscripts/manuscripts_world.h"
#include "manuscripts/export_paths.h"
#include "manuscripts/richpost_typography.h"
#include "platform/desktop_test_support.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using test_world::ManuscriptsWorld;
using test_world::refused;
using test_world::ScriptedSaveDialog;

// The standard output of a shell command.
std::string richpost_command_output(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
  ::pclose(pipe);
  return output;
}

std::string richpost_quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A world with one rich-post package "spring.notes" and one video package "clip".
struct RichpostWorld : ManuscriptsWorld {
  RichpostWorld() {
    EXPECT_TRUE(call("manuscripts:create-file", {{"kind", "post"}, {"name", "spring.notes"}, {"title", "Spring"}}));
    EXPECT_TRUE(call("manuscripts:create-file", {{"kind", "video"}, {"name", "clip"}}));
    write("plain/a.md", "a");
  }
  fs::path post() const { return root() / "spring.notes"; }
  fs::path downloads() const { return world.home.home() / "Downloads"; }
  Json manifest() const { return knowledge::IngestAppWorld::read_json(post() / "manifest.json"); }
};

TEST(RichpostTypography, ReadsBoundedRoundedScales) {
  struct Case {
    Json manifest;
    double font;
    double line_height;
  };
  for (const Case& c : std::vector<Case>{
           {Json::object(), 1, 1},
           {Json{{"richpostTypography", "big"}}, 1, 1},
           {Json::array(), 1, 1},
           {Json{{"richpostTypography", {{"fontScale", 2}, {"lineHeightScale", 1.5}}}}, 1.6, 1.4},
           {Json{{"richpostTypography", {{"fontScale", 0.5}}}}, 0.8, 1},
           {Json{{"richpostTypography", {{"fontScale", 1.234}}}}, 1.23, 1},
           {Json{{"richpostTypography", {{"fontScale", 1.236}}}}, 1.24, 1},
           {Json{{"richpostTypography", {{"fontScale", 1.2}}}}, 1.2, 1},
           {Json{{"richpostTypography", {{"fontScale", "1.2"}, {"lineHeightScale", 1}}}}, 1, 1},
       }) {
    const RichpostTypographySettings read = richpost_typography_settings_from_manifest(c.manifest);
    EXPECT_DOUBLE_EQ(read.font_scale, c.font) << c.manifest.dump();
    EXPECT_DOUBLE_EQ(read.line_height_scale, c.line_height) << c.manifest.dump();
  }
}

TEST(RichpostTypography, WritesFloatsOrRemovesTheKeyAtOne) {
  Json manifest{{"richpostTypography", {{"fontScale", 1.3}}}, {"title", "t"}};
  write_richpost_typography_settings_to_manifest(manifest, 1.0004, 0.9995);
  EXPECT_EQ(manifest, (Json{{"title", "t"}}));
  write_richpost_typography_settings_to_manifest(manifest, 1.2, 1);
  EXPECT_EQ(dump_compact(manifest), R"({"richpostTypography":{"fontScale":1.2,"lineHeightScale":1.0},"title":"t"})");
  Json text = "not a manifest";
  write_richpost_typography_settings_to_manifest(text, 1.2, 1.2);
  EXPECT_EQ(text, "not a manifest");
}

TEST(RichpostPages, RefusesInCheckOrder) {
  RichpostWorld w;
  struct Case {
    std::string channel;
    Json payload;
    std::string refusal;
  };
  const Json plan{{"pages", Json::array()}};
  for (const Case& c : std::vector<Case>{
           {"manuscripts:render-richpost-pages", Json::object(), "filePath is required"},
           {"manuscripts:generate-richpost-page-plan", {{"filePath", " "}, {"path", ""}}, "filePath is required"},
           {"manuscripts:apply-richpost-page-plan", {{"filePath", "missing"}}, "plan is required"},
           {"manuscripts:apply-richpost-page-plan", {{"filePath", "missing"}, {"plan", nullptr}}, "plan is required"},
           {"manuscripts:apply-richpost-page-plan", {{"filePath", "plain/a.md"}, {"plan", plan}}, "Not a manuscript package"},
           {"manuscripts:apply-richpost-page-plan", {{"filePath", "clip"}, {"plan", plan}},
            "Only richpost packages support page plans"},
           {"manuscripts:render-richpost-pages", {{"path", "plain"}}, "Only richpost packages support page plans"},
           {"manuscripts:generate-richpost-page-plan", {{"filePath", "missing"}}, "Not a manuscript package"},
       }) {
    auto answer = w.call(c.channel, c.payload);
    ASSERT_TRUE(answer) << c.channel << " " << c.payload.dump() << ": " << answer.error();
    EXPECT_EQ(*answer, refused(c.refusal)) << c.channel << " " << c.payload.dump();
  }
  EXPECT_EQ(w.call("manuscripts:render-richpost-pages", {{"filePath", "/etc"}}).error().message(),
            "Path is outside manuscripts root");
  // A plan that is no object is none, refused before the package is looked at.
  for (const Json& plan : {Json::array(), Json("{}")}) {
    EXPECT_EQ(*w.call("manuscripts:apply-richpost-page-plan", {{"filePath", "missing"}, {"plan", plan}}),
              refused("plan is required"))
        << plan;
  }
}

TEST(RichpostPages, RenderStoresBoundedScalesThenSyncsThePages) {
  struct Case {
    Json payload;
    Json typography;  // null: no "richpostTypography" in the manifest
  };
  for (const Case& c : std::vector<Case>{
           {{{"fontScale", 2}}, {{"fontScale", 1.6}, {"lineHeightScale", 1.0}}},
           {{{"fontScale", 0.5}}, {{"fontScale", 0.8}, {"lineHeightScale", 1.0}}},
           {{{"fontScale", 1.256}}, {{"fontScale", 1.26}, {"lineHeightScale", 1.0}}},
           {{{"lineHeightScale", 1.45}}, {{"fontScale", 1.3}, {"lineHeightScale", 1.4}}},
           {{{"fontScale", 1}, {"lineHeightScale", 1}}, nullptr},
       }) {
    RichpostWorld w;
    Json manifest = w.manifest();
    manifest["richpostTypography"] = {{"fontScale", 1.3}};
    manifest["updatedAt"] = 5;
    w.write("spring.notes/manifest.json", manifest.dump());
    Json payload = c.payload;
    payload["filePath"] = "spring.notes";
    auto answer = w.call("manuscripts:render-richpost-pages", payload);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["success"], true);
    EXPECT_EQ((*answer)["state"]["manifest"]["title"], "Spring");
    EXPECT_TRUE(fs::exists(w.post() / "content-map.json"));
    const Json stored = w.manifest();
    EXPECT_EQ(stored.contains("richpostTypography") ? stored["richpostTypography"] : Json(nullptr), c.typography)
        << c.payload.dump();
    EXPECT_TRUE(stored["updatedAt"].is_number_integer());
    EXPECT_GT(stored["updatedAt"].get<std::int64_t>(), 5) << c.payload.dump();
    EXPECT_EQ(stored["title"], "Spring");
  }
}

TEST(RichpostPages, RenderTakesAScaleThatIsNoNumberAsNone) {
  RichpostWorld w;
  Json manifest = w.manifest();
  manifest["richpostTypography"] = {{"fontScale", 1.3}};
  w.write("spring.notes/manifest.json", manifest.dump());
  auto answer = w.call("manuscripts:render-richpost-pages", {{"filePath", "spring.notes"}, {"fontScale", "1.2"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["success"], true);
  EXPECT_EQ(w.manifest()["richpostTypography"]["fontScale"], 1.3);
}

// Every file of a folder with its content, to see that a call wrote nothing.
std::map<std::string, std::string> richpost_folder_snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ManuscriptsWorld::read(entry.path());
  }
  return files;
}

TEST(RichpostPages, PlanGenerationIsSwitchedOffAndWritesNothing) {
  RichpostWorld w;
  const auto before = richpost_folder_snapshot(w.post());
  auto generated = w.call("manuscripts:generate-richpost-page-plan", {{"path", "spring.notes"}});
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error().message(), "图文分页方案功能已下线");
  EXPECT_EQ(richpost_folder_snapshot(w.post()), before);
}

TEST(RichpostExport, ArchiveHoldsDeflatedRegularFilesDated1980) {
  RichpostWorld w;
  const std::string png = knowledge::png_bytes(std::string(400, 'x'));
  auto padded = encode_base64(png);
  auto unpadded = encode_base64("second");
  while (unpadded.ends_with('=')) unpadded.pop_back();
  const fs::path output = w.downloads() / "new" / "cards";
  auto answer = w.call("manuscripts:save-richpost-export-archive",
                       {{"outputPath", output.string()},
                        {"entries", {{{"name", " page-1.png "}, {"dataBase64", padded}},
                                     {{"name", "notes/2.txt"}, {"dataBase64", unpadded}}}}});
  ASSERT_TRUE(answer) << answer.error();
  const fs::path archive = w.downloads() / "new" / "cards.zip";
  EXPECT_EQ(*answer, (Json{{"entryCount", 2}, {"path", archive.string()}, {"success", true}}));

  const std::string listing = richpost_command_output("unzip -Z " + richpost_quoted(archive));
  EXPECT_TRUE(std::regex_search(listing, std::regex(R"(-rw-r--r--.* unx .* def[NXFS] 80-Jan-01 00:00 page-1\.png)")))
      << listing;
  EXPECT_TRUE(std::regex_search(listing, std::regex(R"(-rw-r--r--.* unx .* 80-Jan-01 00:00 notes/2\.txt)")))
      << listing;
  EXPECT_EQ(richpost_command_output("unzip -p " + richpost_quoted(archive) + " page-1.png"), png);
  EXPECT_EQ(richpost_command_output("unzip -p " + richpost_quoted(archive) + " notes/2.txt"), "second");
}

TEST(RichpostExport, ArchiveStopsAtTheFirstBadEntryKeepingTheOnesBefore) {
  RichpostWorld w;
  const fs::path output = w.downloads() / "cards.zip";
  const Json good{{"name", "a.txt"}, {"dataBase64", encode_base64("first")}};
  struct Case {
    Json second;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{{"name", "b.txt"}}, "第 2 个导出文件缺少 dataBase64"},
           {{{"name", "  "}, {"dataBase64", "eA=="}}, "第 2 个导出文件缺少 name"},
           {{{"name", "b.txt"}, {"dataBase64", "data:text/plain;base64,eA=="}}, "Invalid symbol 58, offset 4."},
           {{{"name", "../escape.txt"}, {"dataBase64", "eA=="}}, "第 2 个导出文件的 name 不能是绝对路径或含有 .."},
           {{{"name", "/etc/escape.txt"}, {"dataBase64", "eA=="}}, "第 2 个导出文件的 name 不能是绝对路径或含有 .."},
           {{{"name", "a\\..\\..\\escape.txt"}, {"dataBase64", "eA=="}}, "第 2 个导出文件的 name 不能是绝对路径或含有 .."},
       }) {
    auto answer = w.call("manuscripts:save-richpost-export-archive",
                         {{"outputPath", output.string()}, {"entries", {good, c.second}}});
    ASSERT_FALSE(answer) << c.second.dump();
    EXPECT_EQ(answer.error().message(), c.error);
    EXPECT_EQ(richpost_command_output("unzip -Z1 " + richpost_quoted(output)), "a.txt\n") << c.second.dump();
  }
}

TEST(RichpostExport, RefusesMissingInputs) {
  RichpostWorld w;
  const std::string output = (w.downloads() / "x.zip").string();
  struct Case {
    std::string channel;
    Json payload;
    std::string refusal;
  };
  for (const Case& c : std::vector<Case>{
           {"manuscripts:save-richpost-export-archive", {{"entries", Json::array()}}, "outputPath is required"},
           {"manuscripts:save-richpost-export-archive", {{"outputPath", output}}, "entries is required"},
           {"manuscripts:save-richpost-export-archive", {{"outputPath", output}, {"entries", Json::array()}},
            "entries is required"},
           {"manuscripts:save-richpost-export-image", {{"dataBase64", "eA=="}}, "outputPath is required"},
           {"manuscripts:save-richpost-export-image", {{"outputPath", output}, {"dataBase64", " "}},
            "dataBase64 is required"},
           {"manuscripts:save-richpost-card-preview", {{"dataBase64", "eA=="}}, "filePath is required"},
           {"manuscripts:save-richpost-card-preview", {{"filePath", "spring.notes"}}, "dataBase64 is required"},
           {"manuscripts:save-richpost-card-preview", {{"filePath", "plain/a.md"}, {"dataBase64", "eA=="}},
            "Not a manuscript package"},
       }) {
    auto answer = w.call(c.channel, c.payload);
    ASSERT_TRUE(answer) << c.channel << " " << c.payload.dump() << ": " << answer.error();
    EXPECT_EQ(*answer, refused(c.refusal)) << c.channel << " " << c.payload.dump();
  }
  EXPECT_EQ(w.call("manuscripts:save-richpost-export-archive", {{"outputPath", output}, {"entries", {{"name", "a"}}}})
                .error().message(),
            "请求参数 `entries` 应为列表");
  EXPECT_FALSE(fs::exists(output));
}

TEST(RichpostExport, WritesOnlyToPickedExportOrDownloadFolders) {
  RichpostWorld w;
  const fs::path home = w.world.home.home();
  fs::create_directories(w.downloads());
  knowledge::IngestAppWorld::write(home / ".bashrc", "keep");
  fs::create_symlink(home / ".bashrc", w.downloads() / "link.png");
  const Json entries = Json::array({{{"name", "a.txt"}, {"dataBase64", "eA=="}}});
  for (const std::string& output : {(home / ".bashrc").string(), std::string("~/.bashrc"), std::string("cards.png"),
                                    (w.downloads() / ".." / ".bashrc").string(), (w.downloads() / "link.png").string(),
                                    (w.post() / "card.png").string()}) {
    auto image = w.call("manuscripts:save-richpost-export-image", {{"outputPath", output}, {"dataBase64", "eA=="}});
    ASSERT_FALSE(image) << output;
    EXPECT_EQ(image.error().message(), "Export path is not allowed: " + output);
    EXPECT_FALSE(w.call("manuscripts:save-richpost-export-archive", {{"outputPath", output}, {"entries", entries}}))
        << output;
  }
  EXPECT_EQ(ManuscriptsWorld::read(home / ".bashrc"), "keep");
  EXPECT_FALSE(fs::exists(w.post() / "card.png"));

  // Below the download folder, missing folders are made.
  const fs::path image = w.downloads() / "a" / "b" / "card.webp";
  auto written = w.call("manuscripts:save-richpost-export-image",
                        {{"outputPath", image.string()}, {"dataBase64", encode_base64("pixels")}});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, (Json{{"path", image.string()}, {"success", true}}));
  EXPECT_EQ(ManuscriptsWorld::read(image), "pixels");
  EXPECT_EQ(fs::status(image).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // A folder the user picked in the save dialog may be written.
  const fs::path picked_folder = home / "Desktop" / "exports";
  fs::create_directories(picked_folder);
  remember_picked_export_path(picked_folder / "spring.zip");
  auto archived = w.call("manuscripts:save-richpost-export-archive",
                         {{"outputPath", (picked_folder / "spring.zip").string()}, {"entries", entries}});
  ASSERT_TRUE(archived) << archived.error();
  EXPECT_EQ(richpost_command_output("unzip -p " + richpost_quoted(picked_folder / "spring.zip") + " a.txt"), "x");
  EXPECT_FALSE(w.call("manuscripts:save-richpost-export-image",
                      {{"outputPath", (home / "Desktop" / "card.png").string()}, {"dataBase64", "eA=="}}));
}

TEST(RichpostExport, PickProposesAnArchiveNameInTheDownloadFolder) {
  RichpostWorld w;
  const ScriptedSaveDialog dialog(w.world.home.root());

  EXPECT_EQ(*w.call("manuscripts:pick-richpost-export-path", {{"filePath", "clip"}}),
            refused("Only richpost packages support image export"));
  EXPECT_EQ(*w.call("manuscripts:pick-richpost-export-path", {{"filePath", "plain/a.md"}}),
            refused("Not a manuscript package"));
  EXPECT_EQ(*w.call("manuscripts:pick-richpost-export-path", Json::object()),
            refused("Only richpost packages support image export"));

  const fs::path chosen_folder = w.world.home.home() / "Pictures";
  fs::create_directories(chosen_folder);
  struct Case {
    std::string typed;
    std::string answered;
  };
  for (const Case& c : std::vector<Case>{{"cards", "cards.zip"}, {"cards.ZIP", "cards.ZIP"}, {"cover.png", "cover.png"}}) {
    dialog.play("echo '" + (chosen_folder / c.typed).string() + "'");
    auto picked = w.call("manuscripts:pick-richpost-export-path", {{"filePath", "spring.notes"}});
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(*picked, (Json{{"canceled", false}, {"path", (chosen_folder / c.answered).string()}, {"success", true}}));
    const std::string shown = ManuscriptsWorld::read(dialog.arguments);
    EXPECT_TRUE(std::regex_search(shown, std::regex(w.downloads().string() + R"(/spring-notes-[0-9]{13}\.zip)")))
        << shown;
    EXPECT_NE(shown.find("选择导出压缩包位置"), std::string::npos) << shown;
  }
  EXPECT_TRUE(fs::is_directory(w.downloads()));
  // The picked folder is now a place the export may write.
  auto archived = w.call("manuscripts:save-richpost-export-archive",
                         {{"outputPath", (chosen_folder / "cards").string()},
                          {"entries", {{{"name", "a.txt"}, {"dataBase64", "eA=="}}}}});
  EXPECT_TRUE(archived) << archived.error();

  dialog.play("exit 1");
  EXPECT_EQ(*w.call("manuscripts:pick-richpost-export-path", {{"filePath", "spring.notes"}}),
            (Json{{"canceled", true}, {"success", true}}));
}

TEST(RichpostExport, CardPreviewReplacesTheFileInAnyPackageFolder) {
  RichpostWorld w;
  for (const std::string& folder : {std::string("spring.notes"), std::string("plain")}) {
    auto saved = w.call("manuscripts:save-richpost-card-preview",
                        {{"filePath", folder}, {"dataBase64", encode_base64("not even a png")}});
    ASSERT_TRUE(saved) << saved.error();
    const fs::path target = w.root() / folder / "previews" / "card-first-page.png";
    EXPECT_EQ(ManuscriptsWorld::read(target), "not even a png");
    EXPECT_EQ((*saved)["path"], target.string());
    EXPECT_EQ((*saved)["success"], true);
    EXPECT_EQ((*saved)["fileUrl"].get<std::string>().rfind("file://", 0), 0u) << (*saved)["fileUrl"];
    ASSERT_TRUE((*saved)["updatedAt"].is_number_integer());

    // A second call replaces the file and reads the new time back.
    fs::last_write_time(target, fs::last_write_time(target) - std::chrono::hours(24));
    const std::int64_t first = (*saved)["updatedAt"];
    auto again = w.call("manuscripts:save-richpost-card-preview", {{"filePath", folder}, {"dataBase64", "eQ"}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(ManuscriptsWorld::read(target), "y");
    EXPECT_GE((*again)["updatedAt"].get<std::int64_t>(), first);
  }
  EXPECT_EQ(w.call("manuscripts:save-richpost-card-preview", {{"filePath", "plain"}, {"dataBase64", "e"}}).error().message(),
            "Invalid input length.");
}

}  // namespace
}  // namespace vantor::manuscripts
