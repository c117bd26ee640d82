/*
 * Exports Kestrix projects into a temporary workspace and checks the files on disk, the JSON
 * answer and the project record against one another. An ExportWorld seeds the store with projects;
 * an export then writes its files into a folder named after the project id and adds an entry to a
 * list in the project's metadata. One table describes the export families, so the shared rules run
 * over each of them, while separate tests cover failed writes, the rough-cut command and the
 * compliance scan. The last tests edit section drafts, which live in the same metadata. Refused or
 * failed calls must leave the record as it was seeded.
 */
#include "kestrix/exports.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/kestrix/project_sections.h"
#include "kestrix/export_documents.h"
#include "kestrix/project_outputs.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

namespace vantor::kestrix {
namespace exports_test {

namespace fs = std::filesystem;
using runtime_records::KestrixProjectRecord;

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened reads
// as an empty string, so the caller's comparison is what fails.
std::string read_file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

KestrixProjectRecord export_project(std::string id, std::optional<Json> metadata = std::nullopt) {
  KestrixProjectRecord project;
  project.id = std::move(id);
  project.goal = "A goal";
  project.status = "draft";
  project.metadata = std::move(metadata);
  // A marker far below any real time stamp: a test that still finds "1" knows that the record was
  // not touched.
  project.updated_at = "1";
  return project;
}

struct ExportWorld {
  // Must stay above the state: members are built in declaration order and the state's paths come
  // from this folder. It is also removed after the state is gone.
  testing::TempHome home;
  AppState state;

  explicit ExportWorld(std::vector<KestrixProjectRecord> projects)
      : state(home.root() / "Vantor" / "vantor-state.json", make_store(home.root(), std::move(projects))) {}

  // Static because it runs while the object is still being built. The workspace is set inside the
  // temporary home, so the exports land there.
  static store::AppStore make_store(const fs::path& root, std::vector<KestrixProjectRecord> projects) {
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root / "ws").string()}};
    store.active_space_id = "default";
    store.kestrix_state.projects = std::move(projects);
    return store;
  }
  // On an error the failure is recorded and a relative path comes back, so the caller can go on to
  // its own checks.
  fs::path kestrix_folder() {
    auto root = workspace::workspace_root(state);
    EXPECT_TRUE(root) << root.error();
    return root.value_or(fs::path()) / "kestrix";
  }
  // Copies the record out of the store. The copy does not follow later exports, so call this again
  // after each change. The index must name a seeded project.
  KestrixProjectRecord project(std::size_t index = 0) {
    return *persistence::with_store(state, [&](const store::AppStore& store) { return store.kestrix_state.projects[index]; });
  }
};

using ChannelExport = Result<Json> (*)(AppState&, const KestrixProjectRequest&);

// The export as its channel runs it: the payload read first, then the export.
Result<Json> export_through_channel(ChannelExport run, AppState& state, const Json& payload) {
  auto request = read_kestrix_project_request(payload);
  if (!request) return fail(request.error());
  return run(state, *request);
}

// What differs from one export to the next, so one test body can check them all.
struct FamilyCase {
  const char* name;
  ChannelExport run;
  const char* folder;
  // The metadata list that receives one entry per export.
  const char* exports_key;
  const char* schema;
  // The answer's key for the exported document. Two families share "package", so it does not tell
  // them apart.
  const char* document_key;
  std::vector<std::pair<const char*, const char*>> files;  // entry key, file name
};

// A row must list every file path that its export answers with, because the answer's keys are
// compared as a complete set.
std::vector<FamilyCase> families() {
  return {
      {"media plan", &export_kestrix_media_plan, "media-plans", "mediaPlanExports", "kestrix.mediaPlan.v1", "plan",
       {{"path", "media-plan.json"}, {"concatPath", "rough-cut.ffconcat"}, {"readmePath", "README.md"}}},
      {"xhs", &export_kestrix_xhs_package, "xhs-packages", "xhsPackageExports", "kestrix.xhsPackage.v1", "package",
       {{"jsonPath", "xhs-package.json"},
        {"markdownPath", "xhs-package.md"},
        {"layoutPath", "carousel-layout.json"},
        {"imageManifestPath", "image-manifest.json"}}},
      {"publish", &export_kestrix_publish_package, "publish-packages", "publishPackageExports",
       "kestrix.publishPackage.v1", "package",
       {{"jsonPath", "publish-package.json"}, {"markdownPath", "publish-package.md"}, {"coverBriefPath", "cover-brief.md"}}},
      {"review", &export_kestrix_review_report, "review-reports", "reviewReportExports", "kestrix.reviewReport.v1",
       "report", {{"jsonPath", "review-report.json"}, {"markdownPath", "review-report.md"}}},
  };
}

// A project id that names parent folders stays inside its family folder; a second
// export writes the same files and appends a second entry, newest last.
TEST(KestrixExports, EachFamilyWritesIntoItsSlugFolderAndAppendsEntries) {
  for (const FamilyCase& family : families()) {
    ExportWorld world({export_project("../../etc", Json{{"keep", 1}})});
    // The id "../../etc" is reduced to "etc", so the dots and slashes never become path steps.
    const fs::path package = world.kestrix_folder() / family.folder / "etc";
    // The blanks around the id are trimmed before the lookup; otherwise this call would not find
    // the project.
    auto first = export_through_channel(family.run, world.state, Json{{"projectId", " ../../etc "}});
    ASSERT_TRUE(first) << family.name << ": " << first.error();
    auto second = export_through_channel(family.run, world.state, Json{{"projectId", "../../etc"}});
    ASSERT_TRUE(second) << family.name << ": " << second.error();

    Json expected_keys = {"packagePath", "project", "success", family.document_key};
    for (const auto& [key, name] : family.files) {
      expected_keys.push_back(key);
      EXPECT_EQ((*second)[key], (package / name).string()) << family.name;
      EXPECT_TRUE(fs::is_regular_file(package / name)) << family.name << " " << name;
    }
    std::vector<std::string> keys;
    for (const auto& item : second->items()) keys.push_back(item.key());
    std::vector<std::string> wanted = expected_keys.get<std::vector<std::string>>();
    // JSON objects list their keys in sorted order, so the wanted names are sorted to match.
    // Comparing whole lists also catches a key too many.
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(keys, wanted) << family.name;
    EXPECT_EQ((*second)["packagePath"], package.string()) << family.name;
    EXPECT_EQ((*second)[family.document_key]["schema"], family.schema) << family.name;

    const KestrixProjectRecord project = world.project();
    ASSERT_TRUE(project.metadata);
    // Metadata that has nothing to do with exports must survive both of them.
    EXPECT_EQ((*project.metadata)["keep"], 1) << family.name;
    const Json& entries = (*project.metadata)[family.exports_key];
    ASSERT_EQ(entries.size(), 2u) << family.name;
    EXPECT_EQ(entries[1]["schema"], family.schema);
    // The newest entry and the record carry the same time stamp, so an export can be matched to
    // the change it made.
    EXPECT_EQ(entries[1]["createdAt"], project.updated_at) << family.name;
    // The times are stored as text and compared as numbers, since as text "9" would sort after
    // "10". Equal values are allowed because both exports can fall on the same clock reading.
    EXPECT_LE(std::stoll(entries[0]["createdAt"].get<std::string>()),
              std::stoll(entries[1]["createdAt"].get<std::string>()));
    EXPECT_EQ((*second)["project"]["metadata"][family.exports_key].size(), 2u) << family.name;
    EXPECT_EQ(fs::path(package).parent_path(), world.kestrix_folder() / family.folder);
  }
}

TEST(KestrixExports, ReplacesMetadataOrExportListsOfAnotherType) {
  struct Case {
    std::optional<Json> metadata;
    // What must be left of the metadata once the export list is taken out.
    Json kept;
  };
  // No metadata and plain text both become an object holding just the export list. In the last
  // case the text under the list's own key gives way to a real list, while "other" stays.
  const std::vector<Case> cases = {
      {std::nullopt, Json::object()},
      {Json("text"), Json::object()},
      {Json{{"mediaPlanExports", "not a list"}, {"other", true}}, Json{{"other", true}}},
  };
  for (const Case& item : cases) {
    ExportWorld world({export_project("p", item.metadata)});
    ASSERT_TRUE(export_kestrix_media_plan(world.state, KestrixProjectRequest{"p"}));
    Json metadata = *world.project().metadata;
    // Exactly one entry: the value of the wrong type was replaced, not wrapped into the new list.
    ASSERT_EQ(metadata["mediaPlanExports"].size(), 1u);
    metadata.erase("mediaPlanExports");
    EXPECT_EQ(metadata, item.kept);
  }
}

TEST(KestrixExports, RefusesMissingIdsAndUnknownProjectsWithoutChangingTheStore) {
  for (const FamilyCase& family : families()) {
    ExportWorld world({export_project("Project-A")});
    for (const Json& payload : {Json::object(), Json{{"projectId", "   "}}}) {
      auto missing = export_through_channel(family.run, world.state, payload);
      ASSERT_FALSE(missing) << family.name;
      EXPECT_EQ(missing.error().message(), "projectId is required");
    }
    // An id that is a number is treated as missing and is not turned into text.
    EXPECT_EQ(export_through_channel(family.run, world.state, Json{{"projectId", 7}}).error().message(), "projectId is required");
    // Lookup is by exact id: "project-a" does not find "Project-A", although folder names are put
    // in lower case.
    auto unknown = export_through_channel(family.run, world.state, Json{{"projectId", "project-a"}});
    ASSERT_FALSE(unknown) << family.name;
    EXPECT_EQ(unknown.error().message(), "Kestrix project not found");
    EXPECT_EQ(world.project().metadata, std::nullopt) << family.name;
    EXPECT_EQ(world.project().updated_at, "1");
  }
}

TEST(KestrixExports, FailedWriteLeavesTheProjectUnchanged) {
  ExportWorld world({export_project("p")});
  const fs::path package = world.kestrix_folder() / "publish-packages" / "p";
  fs::create_directories(package / "cover-brief.md");  // a folder where the last file goes
  auto result = export_kestrix_publish_package(world.state, KestrixProjectRequest{"p"});
  ASSERT_FALSE(result);
  // The words come from the operating system's own error for writing to a folder, so the cause of
  // the failure reaches the caller.
  EXPECT_NE(result.error().message().find("Is a directory"), std::string::npos) << result.error();
  // Files written before the failure stay on disk; what is protected is the record, which changes
  // only after the writes have succeeded.
  EXPECT_TRUE(fs::is_regular_file(package / "publish-package.json"));
  EXPECT_EQ(world.project().metadata, std::nullopt);
  EXPECT_EQ(world.project().updated_at, "1");
}

TEST(KestrixExports, XhsPackageWithoutLayoutOrImagesWritesNullFiles) {
  ExportWorld world({export_project("p")});
  auto result = export_kestrix_xhs_package(world.state, KestrixProjectRequest{"p"});
  ASSERT_TRUE(result) << result.error();
  // The files are written even without content, as the JSON value null, so the paths in the answer
  // always lead to a file that parses.
  EXPECT_EQ(read_file_text((*result)["layoutPath"].get<std::string>()), "null");
  EXPECT_EQ(read_file_text((*result)["imageManifestPath"].get<std::string>()), "null");
  const std::string json_text = read_file_text((*result)["jsonPath"].get<std::string>());
  // The file must match the answered document byte for byte, which the next check narrows further:
  // no newline at the end.
  EXPECT_EQ(json_text, dump_pretty((*result)["package"]));
  EXPECT_NE(json_text.back(), '\n');
}

// The shell gives a status other than 0 when the program cannot be found, so a missing ffmpeg
// reads as false.
bool ffmpeg_available() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

// Clips made by ffmpeg (one named with a quote) are exported as a media plan; the
// command the README gives, run in the package folder, joins them into a rough cut.
TEST(KestrixExports, RoughCutCommandOfTheReadmeJoinsTheClips) {
  if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
  testing::TempHome clips_home;
  const fs::path clips = clips_home.root() / "clips";
  fs::create_directories(clips);
  // The apostrophe matters because an ffconcat list quotes its paths with that same character, so
  // the export has to escape it.
  const std::vector<std::string> names = {"first.mp4", "it's.mp4"};
  for (const std::string& name : names) {
    // The quote in the name is passed through a double-quoted shell word.
    const std::string command = "ffmpeg -y -loglevel error -f lavfi -i testsrc=duration=1:size=160x120:rate=10 "
                                "-pix_fmt yuv420p \"" + (clips / name).string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // Shows both ways to describe a clip: "path" with a duration, and "filePath" with a start and an
  // end. Each comes to one second, the second one as 1 - 0.
  const Json media_plan = {{"timelinePlan",
                            {{{"path", (clips / names[0]).string()}, {"duration", 1}},
                             {{"filePath", (clips / names[1]).string()}, {"startAt", 0}, {"endAt", 1}}}}};
  // The artifact is JSON dumped into a string, not a nested object, so the export has to parse it
  // to reach the timeline.
  ExportWorld world({export_project(
      "Rough Cut", Json{{"orchestrationOutputs", {{{"roleId", "media_agent"}, {"artifact", media_plan.dump()}}}}})});
  auto result = export_kestrix_media_plan(world.state, KestrixProjectRequest{"Rough Cut"});
  ASSERT_TRUE(result) << result.error();
  const fs::path package = (*result)["packagePath"].get<std::string>();
  // The folder name is the id in lower case with the blank turned into a hyphen: "Rough Cut" gives
  // "rough-cut".
  EXPECT_EQ(package, world.kestrix_folder() / "media-plans" / "rough-cut");

  const std::string readme = read_file_text(package / "README.md");
  const std::string fence = "```bash\n";
  const std::size_t start = readme.find(fence);
  ASSERT_NE(start, std::string::npos) << readme;
  const std::size_t end = readme.find('\n', start + fence.size());
  // Takes the first line inside the fence. The fence is 8 characters long, so with the fence at
  // 100 and the line's end at 150 the command starts at 108 and has 150 - 100 - 8 = 42 characters.
  const std::string command = readme.substr(start + fence.size(), end - start - fence.size());
  EXPECT_EQ(command, kRoughCutCommand);
  // The command is run from inside the package folder, where the files it names lie. Its output
  // goes to a log that is printed if the join fails.
  const std::string run = "cd \"" + package.string() + "\" && " + command + " > ffmpeg.log 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0) << read_file_text(package / "ffmpeg.log");
  EXPECT_GT(fs::file_size(package / "rough-cut.mp4"), 0u);
}

// The copy body of a note with a medical claim behind a guarantee, exported under a
// project id written only in Chinese: the scan lists its findings in list order and
// blocks the package, which lands in the fallback folder.
TEST(KestrixExports, XhsPackageScanBlocksMedicalClaimsInScanOrder) {
  // The text holds three listed terms in the order 药到病除, 保证, 疗效. The scan must report them in
  // another order, its own.
  const Json copy = {{"body", "药到病除，保证疗效"}};
  ExportWorld world({export_project(
      "全中文", Json{{"orchestrationOutputs", {{{"roleId", "copy_agent"}, {"artifact", copy.dump()}}}}})});
  auto result = export_kestrix_xhs_package(world.state, KestrixProjectRequest{"全中文"});
  ASSERT_TRUE(result) << result.error();
  // The id has no characters that can go into a folder name, so the fixed name is used.
  EXPECT_EQ((*result)["packagePath"], (world.kestrix_folder() / "xhs-packages" / "kestrix-project").string());
  const Json& scan = (*result)["package"]["deterministicCompliance"];
  // The two medical terms block the package and get no rewrite. The guarantee 保证 is listed as
  // sensitive and gets a suggested rewrite but does not block by itself. The blocking issues are
  // what go with approved false and the high risk level.
  const Json expected = {
      {"approved", false},
      {"blockingIssues",
       {{{"field", "body"},
         {"message", "Medical efficacy claims need evidence and careful wording before publishing."},
         {"risk", "medical_claim"},
         {"term", "疗效"}},
        {{"field", "body"},
         {"message", "Medical efficacy claims need evidence and careful wording before publishing."},
         {"risk", "medical_claim"},
         {"term", "药到病除"}}}},
      {"riskLevel", "high"},
      {"schema", "kestrix.xhsDeterministicCompliance.v1"},
      {"sensitiveTerms",
       {{{"field", "body"}, {"term", "保证"}}, {{"field", "body"}, {"term", "疗效"}}, {{"field", "body"}, {"term", "药到病除"}}}},
      {"suggestedRewrites",
       {{{"field", "body"},
         {"suggestion", "Replace absolute wording with evidence-backed, conditional wording."},
         {"term", "保证"}}}}};
  EXPECT_EQ(scan, expected);
  const std::string written = read_file_text((*result)["jsonPath"].get<std::string>());
  EXPECT_EQ(written, dump_pretty((*result)["package"]));
  EXPECT_NE(written.find("药到病除"), std::string::npos);  // written unescaped
}

TEST(KestrixProjectSection, ValidatesInOrderBeforeTouchingTheStore) {
  ExportWorld world({export_project("p")});
  struct Case {
    Json payload;
    const char* error;
  };
  // Each row is refused for one reason. The second lacks both the section and the content and must
  // name the section, which fixes the order of those two checks. "Script" and "P" show that
  // section names and project ids are matched with their letter case.
  const std::vector<Case> cases = {
      {Json{{"sectionId", "script"}, {"content", "x"}}, "projectId is required"},
      {Json{{"projectId", "p"}}, "sectionId is required"},
      {Json{{"projectId", "p"}, {"sectionId", "script"}, {"content", "  \n "}}, "content is required"},
      {Json{{"projectId", "p"}, {"sectionId", "Script"}, {"content", "x"}}, "sectionId is not supported"},
      {Json{{"projectId", "P"}, {"sectionId", "script"}, {"content", "x"}}, "Kestrix project not found"},
  };
  for (const Case& item : cases) {
    auto result = commands::kestrix::update_kestrix_project_section(world.state, item.payload);
    ASSERT_FALSE(result) << item.payload.dump();
    EXPECT_EQ(result.error().message(), item.error);
  }
  // Checked once after all the rows, since they share one world and none of them may have changed
  // the record.
  EXPECT_EQ(world.project().metadata, std::nullopt);
  EXPECT_EQ(world.project().updated_at, "1");
}

// A later edit of one section replaces its draft and keeps the others; a metadata
// that is not an object becomes one.
TEST(KestrixProjectSection, StoresTrimmedDraftsPerSection) {
  ExportWorld world({export_project("p", Json("x"))});
  // Both values are trimmed: " script " is stored under "script", and the draft loses its leading
  // blanks and its final newline.
  auto first = commands::kestrix::update_kestrix_project_section(
      world.state, Json{{"projectId", "p"}, {"sectionId", " script "}, {"content", "  First draft \n"}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["sectionId"], "script");
  ASSERT_TRUE(commands::kestrix::update_kestrix_project_section(
      world.state, Json{{"projectId", "p"}, {"sectionId", "brief"}, {"content", "Brief"}}));
  auto again = commands::kestrix::update_kestrix_project_section(
      world.state, Json{{"projectId", "p"}, {"sectionId", "script"}, {"content", "Second"}});
  ASSERT_TRUE(again) << again.error();

  const KestrixProjectRecord project = world.project();
  ASSERT_TRUE(project.metadata);
  const Json& drafts = (*project.metadata)["sectionDrafts"];
  // The drafts are the only key, so the text that stood in place of the metadata was dropped and
  // not kept under some other name.
  EXPECT_EQ(project.metadata->size(), 1u);
  EXPECT_EQ(drafts.size(), 2u);
  EXPECT_EQ(drafts["brief"]["content"], "Brief");
  EXPECT_EQ(drafts["script"]["content"], "Second");
  EXPECT_EQ(drafts["script"]["source"], "user_edit");
  // The draft and the record get the same time stamp from one edit.
  EXPECT_EQ(drafts["script"]["updatedAt"], project.updated_at);
  // The answer carries the project as it now stands in the store, so a caller need not read it
  // again.
  EXPECT_EQ((*again)["project"]["metadata"], *project.metadata);
  // The first answer is a value of its own: it still shows the trimmed first draft after the store
  // has moved on to "Second".
  EXPECT_EQ((*first)["project"]["metadata"]["sectionDrafts"]["script"]["content"], "First draft");
}

}  // namespace exports_test
}  // namespace vantor::kestrix
