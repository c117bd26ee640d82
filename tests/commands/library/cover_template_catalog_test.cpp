/*
 * Drives the saving, listing, deletion, pruning and legacy import of cover templates, mostly by
 * sending JSON to the library channel and then looking at the catalogue and the asset folder on
 * disk. Two forms of a template meet here: answers carry file URLs under templateImage and
 * referenceImages, while catalog.json holds paths relative to the cover folder under
 * templateImagePath and referenceImagePaths. Steps inside a test build on one another, because a
 * save keeps stored values that the payload leaves out and deletes files that no template names.
 * The closing tests take the record reader and the path function alone, without a workspace.
 */
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/library/library_channel.h"
#include "helpers/manuscript_package_paths.h"
#include "knowledge/ingest_app_world.h"
#include "library/cover_template_channels.h"
#include "library/cover_templates.h"
#include "record_io/codec.h"

namespace vantor::library {
namespace {

namespace fs = std::filesystem;
using knowledge::IngestAppWorld;

// A workspace with its cover folder and a picture outside of it, and the library
// channel to talk to.
struct CoverTemplateWorld {
  // Stays the first member: the three paths below are initialised from it in declaration order.
  IngestAppWorld world;
  fs::path cover = world.workspace / "cover";
  fs::path templates = cover / "templates";
  fs::path outside = world.home.root() / "outside";

  // The bytes come from png_bytes whatever the name says, so a test can vary the extension freely.
  // A different tail makes files with different content.
  fs::path picture(const std::string& name, const std::string& tail = "x") const {
    IngestAppWorld::write(outside / name, knowledge::png_bytes(tail));
    return outside / name;
  }

  // A refusal such as {"success": false, "error": ...} is still a value and comes back from here;
  // only an outcome that is an error or not handled fails the test. The check is an EXPECT because
  // ASSERT needs a void function, so after a failure the test runs on with a null Json.
  Json call(std::string_view channel, const Json& payload) {
    commands::ChannelOutcome outcome =
        commands::library::handle_library_channel(*world.app, *world.state, channel, payload);
    EXPECT_TRUE(outcome.is_value()) << channel << ": " << (outcome.is_error() ? outcome.error_text() : "not handled");
    return outcome.is_value() ? outcome.json() : Json();
  }

  // The counterpart of call() for requests that must end in an error. An unexpected answer is
  // printed in the failure and gives an empty text.
  std::string error(std::string_view channel, const Json& payload) {
    commands::ChannelOutcome outcome =
        commands::library::handle_library_channel(*world.app, *world.state, channel, payload);
    EXPECT_TRUE(outcome.is_error()) << channel << " answered " << (outcome.is_value() ? outcome.json().dump() : "");
    return outcome.is_error() ? outcome.error_text() : "";
  }

  // Read from disk at every call, so it shows what the last request wrote and not what it
  // answered.
  Json catalog() const { return IngestAppWorld::read_json(templates / "catalog.json"); }

  std::string url(const std::string& relative) const { return helpers::file_url_for_path(cover / relative); }

  // Sorted because a directory iterator promises no order. A missing assets folder counts as
  // empty, so this also works before the first image is copied.
  std::vector<std::string> asset_files() const {
    std::vector<std::string> names;
    if (!fs::exists(templates / "assets")) return names;
    for (const auto& entry : fs::directory_iterator(templates / "assets")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(CoverTemplateCatalog, ListsAnEmptyCatalogueAndLeavesTheFolderBehind) {
  CoverTemplateWorld w;
  EXPECT_EQ(w.call("cover:templates:list", nullptr), (Json{{"success", true}, {"templates", Json::array()}}));
  EXPECT_TRUE(fs::is_directory(w.templates));
  // Listing makes the folder but writes no catalogue. Later tests rely on this file being absent
  // to show that a refused request stored nothing.
  EXPECT_FALSE(fs::exists(w.templates / "catalog.json"));
}

TEST(CoverTemplateCatalog, SaveFillsDefaultsAndAnUpdateKeepsWhatItDoesNotSend) {
  CoverTemplateWorld w;
  // The fields may be wrapped in "template", as here, or stand at the top level, as in the saves
  // further down. The blanks around the name are trimmed before it is stored.
  Json first = w.call("cover:templates:save", Json{{"template", {{"name", " 春日 "}, {"promptSwitches", {{"a", 1}}}}}});
  const Json created = first["template"];
  EXPECT_TRUE(std::regex_match(created["id"].get<std::string>(), std::regex("cover-template-[0-9]+")));
  // The generated id and the time differ from run to run, so both are copied from the answer into
  // the expected value; all other fields are compared with fixed defaults.
  EXPECT_EQ(created, (Json{{"aspectRatio", nullptr}, {"count", 1}, {"id", created["id"]}, {"model", "gpt-image-1"},
                           {"name", "春日"}, {"projectId", nullptr}, {"prompt", nullptr},
                           {"promptSwitches", {{"a", 1}}}, {"quality", "standard"},
                           {"referenceImages", Json::array()}, {"size", nullptr}, {"styleHint", ""},
                           {"templateImage", nullptr}, {"titleGuide", ""}, {"titlePrefix", nullptr},
                           {"updatedAt", created["updatedAt"]}}));
  // The file holds the relative-path form, every key, in byte order.
  const Json stored = w.catalog();
  EXPECT_EQ(stored["version"], 1);
  ASSERT_EQ(stored["templates"].size(), 1u);
  EXPECT_EQ(stored["templates"][0]["referenceImagePaths"], Json::array());
  EXPECT_TRUE(stored["templates"][0]["templateImagePath"].is_null());

  // Top-level keys, blank texts and missing keys never clear what is stored.
  const std::string id = created["id"];
  // Stores a prompt and a count of 3, so that the next save, which sends neither, has something to
  // keep.
  w.call("cover:templates:save", Json{{"id", id}, {"name", "Renamed"}, {"styleHint", "  "},
                                   {"prompt", "p"}, {"count", 3}});
  // Only the size is new here. The switches checked below date from the very first save and have
  // now survived two updates that did not mention them.
  Json changed = w.call("cover:templates:save", Json{{"id", id}, {"name", "Renamed"}, {"size", "1024x1365"}});
  EXPECT_EQ(changed["template"]["prompt"], "p");
  EXPECT_EQ(changed["template"]["count"], 3);
  EXPECT_EQ(changed["template"]["promptSwitches"], (Json{{"a", 1}}));
  // No save in this test sends a time, and an update does not make up a new one.
  EXPECT_EQ(changed["template"]["updatedAt"], created["updatedAt"]);
  EXPECT_EQ(changed["templates"].size(), 1u);

  // The name is never taken from the stored template.
  EXPECT_EQ(w.error("cover:templates:save", Json{{"id", id}, {"name", "   "}}), "模板名称不能为空");
  // A template that is no object has no name; a reference image that is no text is
  // passed over, and a text one is stored (here, one that names no image).
  EXPECT_EQ(w.error("cover:templates:save", Json{{"template", "not an object"}}), "模板名称不能为空");
  EXPECT_EQ(w.error("cover:templates:save", Json{{"name", "N"}, {"referenceImages", {"/a.png", 7}}}), "未找到可用图片源");
  // An id that matches nothing adds a template under that id.
  Json added = w.call("cover:templates:save", Json{{"id", "mine"}, {"name", "Mine"}});
  EXPECT_EQ(added["template"]["id"], "mine");
  EXPECT_EQ(added["templates"].size(), 2u);
}

TEST(CoverTemplateCatalog, CountIsClampedAndOnlyWholeNumbersCount) {
  CoverTemplateWorld w;
  struct Case {
    Json count;
    int stored;
  };
  // The range is 1 to 4: 0 and -3 are raised to 1, and 9 is lowered to 4. Order matters, as all
  // cases save the same id: null keeps the 2 stored by the case just before it.
  const std::vector<Case> cases = {{0, 1}, {-3, 1}, {9, 4}, {2, 2}, {nullptr, 2}};
  for (const Case& c : cases) {
    Json saved = w.call("cover:templates:save", Json{{"id", "t"}, {"name", "T"}, {"count", c.count}});
    EXPECT_EQ(saved["template"]["count"], c.stored) << c.count.dump();
  }
  // A count that is no whole number of the signed range is missing: the stored one stays.
  const std::int64_t stored = w.call("cover:templates:save", Json{{"id", "t"}, {"name", "T"}, {"count", 3}})["template"]["count"];
  // A fraction, a text and 18446744073709551615, which is above the signed 64-bit maximum.
  // Clamping that last one would give 4, so the unchanged 3 shows that it was set aside and not
  // clamped.
  for (const Json& count : {Json(2.5), Json("3"), Json(std::numeric_limits<std::uint64_t>::max())}) {
    Json saved = w.call("cover:templates:save", Json{{"id", "t"}, {"name", "T2"}, {"count", count}});
    EXPECT_EQ(saved["template"]["count"], stored) << count.dump();
  }
  // Without an id there is no stored template to fall back on, so a missing count becomes the
  // default 1.
  Json fresh = w.call("cover:templates:save", Json{{"name", "Fresh"}});
  EXPECT_EQ(fresh["template"]["count"], 1);
}

TEST(CoverTemplateCatalog, TemplatesRunNewestFirstComparingTimesAsText) {
  CoverTemplateWorld w;
  // As numbers 1000 is the newest, but as text "999" comes after "1000" because '9' is greater
  // than '1'. So this template ends up last.
  w.call("cover:templates:save", Json{{"id", "a"}, {"name", "A"}, {"updatedAt", "1000"}});
  w.call("cover:templates:save", Json{{"id", "b"}, {"name", "B"}, {"updatedAt", "999"}});
  Json saved = w.call("cover:templates:save", Json{{"id", "c"}, {"name", "C"}, {"updatedAt", "999"}});
  std::vector<std::string> ids;
  for (const Json& t : saved["templates"]) ids.push_back(t["id"]);
  // "b" and "c" share the time "999" and stay in the order in which they were added.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a"}));
  // An update without a time keeps its place.
  w.call("cover:templates:save", Json{{"id", "a"}, {"name", "A2"}});
  ids.clear();
  // Listed anew, so the order is checked as it comes from the stored catalogue and not from a
  // save's answer.
  const Json listed = w.call("cover:templates:list", nullptr);
  for (const Json& t : listed["templates"]) ids.push_back(t["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a"}));
}

TEST(CoverTemplateCatalog, OutsideImagesAreCopiedInsideOnesKeptAndUnusedOnesPruned) {
  CoverTemplateWorld w;
  // The upper-case extension has to come out as .jpg, and the file without one below as .png.
  const fs::path jpg = w.picture("Cover.JPG");
  const fs::path bare = w.picture("noext");
  Json saved = w.call("cover:templates:save", Json{{"id", "t"}, {"name", "Spring Sale.final"},
                                                   {"templateImage", "file://" + jpg.string()},
                                                   {"referenceImages", {bare.string(), "  "}}});
  const Json stored = w.catalog()["templates"][0];
  // The template name serves as the file hint and is treated like a file name: ".final" is dropped
  // as an extension and the space becomes a dash, which gives "Spring-Sale" and then a number.
  const std::string image = stored["templateImagePath"];
  EXPECT_TRUE(std::regex_match(image, std::regex("templates/assets/Spring-Sale-[0-9]+\\.jpg"))) << image;
  ASSERT_EQ(stored["referenceImagePaths"].size(), 1u);
  const std::string reference = stored["referenceImagePaths"][0];
  EXPECT_TRUE(std::regex_match(reference, std::regex("templates/assets/Spring-Sale-[0-9]+\\.png"))) << reference;
  EXPECT_EQ(saved["template"]["templateImage"], w.url(image));
  // Braces round a single string build an array of one element in nlohmann::json, which is the
  // shape expected here.
  EXPECT_EQ(saved["template"]["referenceImages"], (Json{w.url(reference)}));
  EXPECT_TRUE(fs::exists(jpg));  // copied, not moved

  // The public URL of a stored image is taken back as it is, without another copy.
  w.call("cover:templates:save", Json{{"id", "t"}, {"name", "Spring Sale.final"},
                                      {"templateImage", saved["template"]["templateImage"]}});
  EXPECT_EQ(w.catalog()["templates"][0]["templateImagePath"], image);
  // The save did not mention the reference images, so the template still names its reference and
  // that file survives the pruning along with the template image.
  EXPECT_EQ(w.asset_files().size(), 2u);

  // An empty list clears the references, whose copy is pruned with the next save.
  w.call("cover:templates:save", Json{{"id", "t"}, {"name", "Spring Sale.final"}, {"referenceImages", Json::array()}});
  EXPECT_EQ(w.catalog()["templates"][0]["referenceImagePaths"], Json::array());
  // The reference is already gone after the save that cleared it; only the template image is left.
  EXPECT_EQ(w.asset_files(), (std::vector<std::string>{fs::path(image).filename()}));

  // Deleting the template deletes its copied image; the original stays.
  EXPECT_EQ(w.call("cover:templates:delete", Json{{"templateId", "t"}}),
            (Json{{"success", true}, {"templates", Json::array()}}));
  EXPECT_TRUE(w.asset_files().empty());
  EXPECT_TRUE(fs::exists(jpg));
}

TEST(CoverTemplateCatalog, ImageSourcesThatCannotBeStoredFailTheSave) {
  CoverTemplateWorld w;
  struct Case {
    std::string source;
    std::string error;
  };
  // The data URL has no comma and so no data part, which has an error of its own. A path without a
  // file and a URL with the ftp scheme share the "no usable image" text.
  for (const Case& c : {Case{"data:image/png;base64", "无效 data URL"},
                        Case{(w.outside / "missing.png").string(), "未找到可用图片源"},
                        Case{"ftp://example.invalid/a.png", "未找到可用图片源"}}) {
    EXPECT_EQ(w.error("cover:templates:save", Json{{"name", "N"}, {"templateImage", c.source}}), c.error) << c.source;
  }
  // A save that fails on its image leaves no catalogue behind, not even one with the template and
  // no image.
  EXPECT_FALSE(fs::exists(w.templates / "catalog.json"));

  // No fileHint is sent with this data URL, and the copy's name starts with "image". The type
  // image/jpeg ends up as the extension .jpg.
  Json decoded = w.call("cover:save-template-image", Json{{"imageSource", "data:image/jpeg;base64,/9j/4AA="}});
  EXPECT_TRUE(std::regex_match(decoded["relativePath"].get<std::string>(),
                               std::regex("templates/assets/image-[0-9]+\\.jpg")))
      << decoded.dump();
}

TEST(CoverTemplateCatalog, CopiedNamesComeFromTheHint) {
  CoverTemplateWorld w;
  // The source's own stem "a" shows up in none of the expected names; only its extension is taken
  // over, in lower case.
  const fs::path source = w.picture("a.Png");
  struct Case {
    std::string hint;
    std::string pattern;
  };
  // A blank hint is the channel's "template"; one with nothing usable gets a fresh stem.
  for (const Case& c : {Case{" ", "template-[0-9]+\\.png"}, Case{"封面", "template-[0-9]+-[0-9]+\\.png"},
                        Case{"dir/My Cover_v2.draft.png", "My-Cover_v2-draft-[0-9]+\\.png"},
                        Case{"--x--", "x-[0-9]+\\.png"}}) {
    // For "dir/My Cover_v2.draft.png" the folder and the last extension go first, leaving "My
    // Cover_v2.draft"; then the space and the dot become dashes while the underscore stays.
    // "--x--" loses its outer dashes. "封面" leaves nothing, so a stem with a number is made up and
    // the usual number follows it, hence two numbers in that pattern.
    Json stored = w.call("cover:save-template-image", Json{{"imageSource", source.string()}, {"fileHint", c.hint}});
    const std::string name = fs::path(stored["relativePath"].get<std::string>()).filename();
    EXPECT_TRUE(std::regex_match(name, std::regex(c.pattern))) << c.hint << " gave " << name;
    EXPECT_EQ(stored["previewUrl"], w.url(stored["relativePath"]));
  }
  // Already under the cover folder, so it is answered with its own relative path and not copied
  // into assets. Its content is no picture, and it is taken all the same.
  const fs::path inside = w.cover / "generated" / "kept.png";
  IngestAppWorld::write(inside, "x");
  EXPECT_EQ(w.call("cover:save-template-image", Json{{"imageSource", inside.string()}}),
            (Json{{"previewUrl", w.url("generated/kept.png")}, {"relativePath", "generated/kept.png"}, {"success", true}}));
  // A blank source is a refusal inside a normal answer and not a channel error, which is why
  // call() is used.
  EXPECT_EQ(w.call("cover:save-template-image", Json{{"imageSource", "  "}}),
            (Json{{"error", "缺少模板图"}, {"success", false}}));

  // Images stored on their own and never named by a template go with the next save.
  ASSERT_EQ(w.asset_files().size(), 4u);
  // The four copies came from the four hints above. Even a save without images removes them, so
  // whoever stores an image separately has to name it in a template before any other save happens.
  w.call("cover:templates:save", Json{{"name", "Keep nothing"}});
  EXPECT_TRUE(w.asset_files().empty());
  EXPECT_TRUE(fs::exists(inside));
}

TEST(CoverTemplateCatalog, PruningKeepsCataloguesFilesOutsideAndLinkTargets) {
  CoverTemplateWorld w;
  // The tree covers each rule of the pruning: an unnamed image in a subfolder, a catalogue beside
  // it, an image that a template will name, and a file outside the templates folder.
  IngestAppWorld::write(w.templates / "old" / "stale.png", "x");
  IngestAppWorld::write(w.templates / "old" / "catalog.json", "{}");
  IngestAppWorld::write(w.templates / "kept.png", "x");
  IngestAppWorld::write(w.cover / "generated" / "cover-1.png", "x");
  // A link to a folder elsewhere: the link goes, what it points at stays.
  const fs::path precious = w.picture("precious.png");
  // If the pruning walked through this link, it would find precious.png as a file no template
  // names and delete it in its real folder.
  fs::create_directory_symlink(w.outside, w.templates / "linked");

  // The image lies under the cover folder already, so its present path is stored; being named by
  // the template is also what saves it from this same save's pruning.
  w.call("cover:templates:save", Json{{"id", "k"}, {"name", "K"}, {"templateImage", (w.templates / "kept.png").string()}});
  EXPECT_EQ(w.catalog()["templates"][0]["templateImagePath"], "templates/kept.png");
  EXPECT_FALSE(fs::exists(w.templates / "old" / "stale.png"));
  EXPECT_TRUE(fs::is_directory(w.templates / "old"));
  // Kept for its file name alone: no template names it, and it is not the catalogue in use.
  EXPECT_TRUE(fs::exists(w.templates / "old" / "catalog.json"));
  EXPECT_TRUE(fs::exists(w.templates / "kept.png"));
  EXPECT_TRUE(fs::exists(w.cover / "generated" / "cover-1.png"));
  // is_symlink looks at the link itself, whereas exists would follow it to the target.
  EXPECT_FALSE(fs::is_symlink(w.templates / "linked"));
  EXPECT_TRUE(fs::exists(precious));
}

TEST(CoverTemplateCatalog, DeleteRefusesBlankAndUnknownIdsAndRemovesEveryMatch) {
  CoverTemplateWorld w;
  EXPECT_EQ(w.call("cover:templates:delete", Json{{"templateId", " "}}),
            (Json{{"error", "缺少模板 id"}, {"success", false}}));
  EXPECT_EQ(w.call("cover:templates:delete", Json{{"templateId", "nope"}}),
            (Json{{"error", "模板不存在"}, {"success", false}}));
  // Both refusals end without writing, so no empty catalogue appears.
  EXPECT_FALSE(fs::exists(w.templates / "catalog.json"));

  // Holds what a stored record needs, in the form with relative paths. The optional fields are
  // left out.
  Json twin = {{"id", "twin"}, {"name", "T"}, {"styleHint", ""}, {"titleGuide", ""}, {"model", "m"},
               {"quality", "q"}, {"count", 1}, {"updatedAt", "1"}, {"referenceImagePaths", Json::array()}};
  Json other = twin;
  other["id"] = "other";
  // Written straight to disk because a save with a known id updates that template, so two saves
  // cannot produce two entries with one id. The twins stand on either side of the other entry, so
  // stopping at the first match would leave one behind.
  IngestAppWorld::write(w.templates / "catalog.json", Json{{"templates", {twin, other, twin}}}.dump());
  Json left = w.call("cover:templates:delete", Json{{"templateId", "twin"}});
  ASSERT_EQ(left["templates"].size(), 1u);
  EXPECT_EQ(left["templates"][0]["id"], "other");
  EXPECT_EQ(w.catalog()["templates"].size(), 1u);
}

TEST(CoverTemplateCatalog, LegacyImportIsAllOrNothing) {
  CoverTemplateWorld w;
  // The template list is empty here although "kept" is stored: an import with nothing to import
  // does not answer with the catalogue.
  const Json nothing = {{"imported", 0}, {"success", true}, {"templates", Json::array()}};
  w.call("cover:templates:save", Json{{"id", "kept"}, {"name", "Kept"}, {"updatedAt", "5"}});
  const Json before = w.catalog();
  // An absent, null, empty or wrongly typed list, and a payload that is no object, all count as
  // nothing to import and not as errors.
  for (const Json& payload : {Json::object(), Json{{"templates", nullptr}}, Json{{"templates", Json::array()}},
                              Json{{"templates", "x"}}, Json::array()}) {
    EXPECT_EQ(w.call("cover:templates:import-legacy", payload), nothing) << payload.dump();
  }
  EXPECT_EQ(w.error("cover:templates:import-legacy",
                    Json{{"templates", {{{"id", "n"}, {"name", "N"}}, {{"id", "bad"}}}}}),
            "模板名称不能为空");
  // The first entry of that payload was valid, yet it is not stored either: one bad entry stops
  // the import before anything is written.
  EXPECT_EQ(w.catalog(), before);

  Json imported = w.call("cover:templates:import-legacy",
                         Json{{"templates",
                               {{{"id", "dup"}, {"name", "First"}, {"updatedAt", "7"}, {"prompt", "p"}},
                                {{"id", "dup"}, {"name", "Second"}}}}});
  // Counts the entries read, not the templates that result: both "dup" entries count, but the
  // second updates the first, which leaves "dup" and "kept".
  EXPECT_EQ(imported["imported"], 2);
  ASSERT_EQ(imported["templates"].size(), 2u);
  EXPECT_EQ(imported["templates"][0]["name"], "Second");
  // The second entry has no prompt, so the one from the first stays, just as with an ordinary
  // update. The time "7" stays too and puts "dup" ahead of "kept" with "5".
  EXPECT_EQ(imported["templates"][0]["prompt"], "p");
  EXPECT_EQ(imported["templates"][1]["id"], "kept");
}

TEST(CoverTemplateCatalog, ParallelSavesKeepEveryTemplateAndImage) {
  CoverTemplateWorld w;
  constexpr int kSaves = 10;
  std::vector<fs::path> sources;
  for (int i = 0; i < kSaves; ++i) sources.push_back(w.picture("p" + std::to_string(i) + ".png", std::to_string(i)));
  std::vector<std::thread> threads;
  // One slot for each thread, so the threads write without a lock. The slots are read only after
  // all threads have been joined.
  std::vector<std::string> errors(kSaves);
  for (int i = 0; i < kSaves; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      auto saved = cover_templates_save(*w.world.state, *read_cover_template_save_request(Json{
                                                             {"name", "same hint"}, {"templateImage", sources[i].string()}}),
                                        TemplateImageReach::any_local_file);
      if (!saved) errors[i] = saved.error().message();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& error : errors) EXPECT_EQ(error, "");

  // Each save reads the catalogue, adds its template and writes it back. If two of them
  // overlapped, one template would be lost and fewer than ten would be found.
  const Json templates = w.catalog()["templates"];
  ASSERT_EQ(templates.size(), static_cast<std::size_t>(kSaves));
  std::set<std::string> ids;
  // All the saves share one name and so one file stem, which leaves only the numbers to tell ids
  // and copies apart. The set drops duplicates, so a repeated id would make it smaller than ten.
  for (const Json& t : templates) {
    ids.insert(t["id"].get<std::string>());
    EXPECT_TRUE(fs::is_regular_file(w.cover / t["templateImagePath"].get<std::string>())) << t.dump();
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kSaves));
  EXPECT_EQ(w.asset_files().size(), static_cast<std::size_t>(kSaves));
}

TEST(CoverTemplateCatalog, UnreadableEntriesAreDroppedAndPositionalOnesRead) {
  CoverTemplateWorld w;
  const Json positional = Json::array(
      {"pos", "Positional", nullptr, "", "", nullptr, "m", "q", 2, "3", nullptr, Json::array(), nullptr, nullptr,
       nullptr, nullptr});
  // Lacks referenceImagePaths, which a record must have, so the entry is dropped on reading.
  const Json no_paths = {{"id", "np"}, {"name", "N"}, {"styleHint", ""}, {"titleGuide", ""}, {"model", "m"},
                         {"quality", "q"}, {"count", 1}, {"updatedAt", "1"}};
  IngestAppWorld::write(w.templates / "catalog.json",
                        Json{{"templates", {positional, no_paths, 5, "x"}}, {"extra", true}}.dump());
  // Of the four entries only the positional one, its 16 values in field order, can be read. The
  // others vanish without an error and without costing the good one.
  Json listed = w.call("cover:templates:list", nullptr);
  ASSERT_EQ(listed["templates"].size(), 1u);
  EXPECT_EQ(listed["templates"][0]["id"], "pos");
  EXPECT_EQ(listed["templates"][0]["count"], 2);

  IngestAppWorld::write(w.templates / "catalog.json", "{not json");
  // A catalogue that is not JSON reads as an empty one, and the listing still succeeds.
  EXPECT_EQ(w.call("cover:templates:list", nullptr)["templates"], Json::array());
}

TEST(CoverTemplateRecordReader, WordsItsFailuresLikeEveryRecordReader) {
  Json valid = {{"id", "i"}, {"name", "n"}, {"styleHint", ""}, {"titleGuide", ""}, {"model", "m"},
                {"quality", "q"}, {"count", 1}, {"updatedAt", "1"}, {"referenceImagePaths", Json::array()}};
  struct Case {
    Json value;
    std::string error;
  };
  Json count_text = valid;
  count_text["count"] = "3";
  Json null_paths = valid;
  null_paths["referenceImagePaths"] = nullptr;
  Json no_hints = valid;
  no_hints.erase("styleHint");
  no_hints.erase("titleGuide");
  // Null is not the same as missing for the image list, and of two missing fields the first is the
  // one named. A record given as an array must have all 16 elements.
  for (const Case& c : {Case{count_text, "invalid type: string \"3\", expected i64"},
                        Case{null_paths, "invalid type: null, expected a sequence"},
                        Case{no_hints, "missing field `styleHint`"},
                        Case{nullptr, "invalid type: null, expected struct CoverTemplateRecord"},
                        Case{Json::array({"i"}), "invalid length 1, expected struct CoverTemplateRecord with 16 elements"}}) {
    auto read = record_io::from_value<CoverTemplateRecord>(c.value);
    ASSERT_FALSE(read) << c.value.dump();
    EXPECT_EQ(read.error().message(), c.error);
  }
  // The switches are kept as whatever JSON they are: object, array, number and text all come back
  // unchanged.
  for (const Json& switches : {Json{{"k", true}}, Json::array({1}), Json(4), Json("s")}) {
    Json with = valid;
    with["promptSwitches"] = switches;
    auto read = record_io::from_value<CoverTemplateRecord>(with);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->prompt_switches, switches);
  }
}

TEST(CoverTemplatePaths, OnlyFilesUnderTheCoverFolderHaveARelativePath) {
  const fs::path cover = "/w/cover";
  struct Case {
    std::string path;
    std::optional<std::string> relative;
  };
  // The path is normalised and then compared by whole components. "/w/cover/../secret.png" becomes
  // "/w/secret.png" and falls outside, and "/w/cover-old" shares only leading letters with the
  // folder. The folder itself has no relative path.
  for (const Case& c : {Case{"/w/cover/templates/./assets/a.png", "templates/assets/a.png"},
                        Case{"/w/cover/generated/b.png", "generated/b.png"},
                        Case{"/w/cover/../secret.png", std::nullopt},
                        Case{"/w/cover-old/a.png", std::nullopt},
                        Case{"/w/cover", std::nullopt},
                        Case{"/elsewhere/a.png", std::nullopt}}) {
    EXPECT_EQ(relative_cover_path_from_absolute(cover, c.path), c.relative) << c.path;
  }
  // A trailing slash on the cover folder makes no difference.
  EXPECT_EQ(relative_cover_path_from_absolute("/w/cover/", "/w/cover/x.png"), "x.png");
}

}  // namespace
}  // namespace vantor::library
