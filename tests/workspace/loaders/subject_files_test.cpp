/*
 * Runs subject create and delete with the record builder that writes media into the workspace,
 * then checks the catalog loader and the path and name helpers. Request JSON is parsed and handed
 * over with a context of callbacks, and the outcome is looked up in the answer, the in-memory
 * lists and the library folder. The snapshot and replace callbacks share one mutex but hold it
 * just for their own call, so a whole read-change-write sequence is not covered by that lock.
 */
#include "workspace/loaders/subject_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "support/temp_home.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// Binary mode brings back bytes such as CR, LF and NUL unchanged. A file that cannot be opened
// yields an empty string, so the comparison fails instead of throwing.
std::string read_subject_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The library operations over two lists guarded like the store, with the
// media-writing record builder.
class SubjectFilesTest : public ::testing::Test {
 protected:
  SubjectFilesTest() {
    context_.ensure_hydrated = [] { return Result<void>(); };
    context_.subjects_root = [this] { return Result<fs::path>(library_); };
    context_.snapshot = [this]() -> Result<store::SubjectLibrarySnapshot> {
      std::lock_guard hold(store_lock_);
      return store::subject_library_snapshot(categories_, subjects_);
    };
    context_.replace = [this](store::SubjectLibrarySnapshot library) -> Result<void> {
      std::lock_guard hold(store_lock_);
      // Both lists change under one lock, so a snapshot cannot pair new categories with old
      // subjects.
      store::replace_subject_library(categories_, subjects_, std::move(library));
      return {};
    };
    context_.build_record = workspace::loaders::build_subject_record_for_workspace;
  }

  testing::TempHome home_;
  // Built from home_, which therefore has to be declared before it.
  fs::path library_ = home_.root() / "ws" / "assets";
  std::mutex store_lock_;
  std::vector<store::SubjectCategory> categories_;
  std::vector<store::SubjectRecord> subjects_;
  store::SubjectLibraryContext context_;
};

TEST_F(SubjectFilesTest, InlineImagesAreWrittenIntoTheSubjectFolder) {
  // The explicit length is needed because the literal contains a NUL: without it the string would
  // end after 8 bytes instead of 11.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\1\2", 11);
  // The image has no name and a mixed-case media type and marker. The video has an empty media
  // type, so its extension has to come from clip.MOV.
  Json payload = {{"id", "s1"},
                  {"name", " Cup "},
                  {"images", {{{"dataUrl", "data:image/PNG;BASE64," + encode_base64(bytes)}}}},
                  {"video", {{"dataUrl", "data:;base64," + encode_base64("mov")}, {"name", "clip.MOV"}}}};
  auto answer = store::handle_subject_create(context_, *store::read_subject_mutation_request(payload));
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ((*answer)["success"], true) << answer->dump();
  // A file name is built from the kind, the position counted from one, and the base name. An
  // unnamed first image uses "image-1" as its base name, which gives image-1-image-1.png.
  EXPECT_EQ(read_subject_bytes(library_ / "s1" / "image-1-image-1.png"), bytes);
  EXPECT_EQ(read_subject_bytes(library_ / "s1" / "video-1-clip.mov"), "mov");
  const Json& subject = (*answer)["subject"];
  // Paths in the record are relative to the subject's own folder, so s1 does not appear in them.
  EXPECT_EQ(subject["imagePaths"], Json::array({"image-1-image-1.png"}));
  EXPECT_EQ(subject["name"], "Cup");
  // The video is the voice-clone sample when there is no voice file.
  EXPECT_EQ(subject["voice"]["sampleFilePath"], "video-1-clip.mov");
  EXPECT_EQ(subject["voice"]["status"], "queued");
  EXPECT_TRUE(fs::exists(library_ / "catalog.json"));
}

TEST_F(SubjectFilesTest, BadDataUrlsAndPathsAreRefused) {
  struct Case {
    Json images;
    std::string error;
  };
  // The first case lacks the "data:" prefix, the second lacks the base64 marker, and the third
  // sends six images against a limit of five.
  for (const auto& [images, error] : std::vector<Case>{
           {Json::array({{{"dataUrl", "image/png;base64,AA"}}}), "资产素材 data URL 无效"},
           {Json::array({{{"dataUrl", "data:image/png,AA"}}}), "资产素材 data URL 必须是 base64"},
           {Json(std::vector<Json>(6, Json::object())), "资产最多只能保存 5 张图片"},
       }) {
    auto answer = store::handle_subject_create(context_, *store::read_subject_mutation_request(Json{{"id", "s2"}, {"name", "n"}, {"images", images}}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), error);
  }
  EXPECT_TRUE(subjects_.empty());
  // A relative path that leaves the folder is skipped, a safe one kept.
  auto answer = store::handle_subject_create(context_, *store::read_subject_mutation_request(Json{{"id", "s3"}, {"name", "n"},
                     {"images", {{{"relativePath", "../../etc/passwd"}}, {{"relativePath", "\\pics\\a.png"}}}}}));
  ASSERT_TRUE(answer);
  // The backslashes turn into slashes and the leading one is dropped, so \pics\a.png becomes
  // pics/a.png. Unlike a bad data URL, the refused path does not fail the request.
  EXPECT_EQ((*answer)["subject"]["imagePaths"], Json::array({"pics/a.png"}));
}

TEST_F(SubjectFilesTest, ParallelCreatesKeepEverySubject) {
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    workers.emplace_back([this, i] {
      auto answer = store::handle_subject_create(context_, *store::read_subject_mutation_request(Json{{"id", "p" + std::to_string(i)}, {"name", "n"}}));
      EXPECT_TRUE(answer && (*answer)["success"] == true);
    });
  }
  for (auto& worker : workers) worker.join();
  // Two creates working from the same snapshot would lose a subject here, and an older catalog
  // written last would show up in the count read from disk.
  EXPECT_EQ(subjects_.size(), 8u);
  EXPECT_EQ(workspace::loaders::load_subjects_from_fs(library_).size(), 8u);
}

TEST_F(SubjectFilesTest, AStoredDotDotIdRemovesNoFolder) {
  fs::create_directories(library_ / "keep");
  store::SubjectRecord odd;
  odd.id = "..";
  odd.name = "odd";
  // Put straight into the list, past the create path. Joined to the library folder, ".." means ws
  // itself, so removing a folder by that id would take the whole workspace. The record still has
  // to leave the list.
  subjects_.push_back(odd);
  auto answer = store::handle_subject_delete(context_, store::SubjectDeleteRequest{".."});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(fs::exists(library_ / "keep"));
  EXPECT_TRUE(fs::exists(home_.root() / "ws"));
  EXPECT_TRUE(subjects_.empty());
}

TEST_F(SubjectFilesTest, MediaPartsAreReadAsRecords) {
  // The array form gives every field by position.
  auto answer = store::handle_subject_create(context_, *store::read_subject_mutation_request(Json{{"id", "s4"},
                     {"name", "n"},
                     {"images", {Json::array({"pics/a.png", nullptr, nullptr})}},
                     {"voice", {{"relativePath", "v.webm"}, {"scriptText", "  你好  "}}}}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["subject"]["imagePaths"], Json::array({"pics/a.png"}));
  EXPECT_EQ((*answer)["subject"]["voicePath"], "v.webm");
  EXPECT_EQ((*answer)["subject"]["voiceScript"], "你好");
  // Each body has one value of the wrong type: a number as path, a bare string as image, an array
  // as script text. Parsing the request still succeeds, and the refusal comes from the create
  // call.
  for (const Json& bad : {Json{{"video", {{"relativePath", 3}}}}, Json{{"images", Json::array({"a.png"})}},
                          Json{{"voice", {{"scriptText", Json::array()}}}}}) {
    Json payload = bad;
    payload["id"] = "s5";
    payload["name"] = "n";
    auto refused = store::handle_subject_create(context_, *store::read_subject_mutation_request(payload));
    ASSERT_FALSE(refused) << bad.dump();
    EXPECT_TRUE(refused.error().message().starts_with("资产参数无效: ")) << refused.error();
  }
}

// catalog.json holds the fifteen stored fields of each subject and nothing derived; the
// loader takes items written with fewer keys or snake_case ones.
TEST_F(SubjectFilesTest, CatalogItemsHoldTheStoredFieldsOnly) {
  store::SubjectRecord subject;
  subject.id = "s6";
  subject.name = "杯子";
  subject.image_paths = {"a.png"};
  subject.created_at = "1";
  subject.updated_at = "2";
  const Json item = store::subject_catalog_item(subject);
  // Unset optional fields are written as null and empty lists as [], so the count stays at fifteen
  // even for a subject this sparse.
  EXPECT_EQ(item.size(), 15u);
  EXPECT_TRUE(item["voice"].is_null());
  EXPECT_TRUE(item["brandId"].is_null());
  EXPECT_EQ(item["skus"], Json::array());
  EXPECT_FALSE(item.contains("absoluteImagePaths"));
  ASSERT_TRUE(store::persist_subjects_workspace(library_, {}, {subject}));
  auto stored = workspace::loaders::load_subjects_from_fs(library_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].image_paths, subject.image_paths);
  // Absolute paths are not stored; the loader rebuilds them, one for the single image path.
  EXPECT_EQ(stored[0].absolute_image_paths.size(), 1u);

  // The temporary stream closes at the end of this statement, so the catalog is complete before
  // the loader opens it.
  std::ofstream(library_ / "catalog.json", std::ios::trunc) << Json{
      {"subjects",
       {{{"id", "old"},
         {"category_id", "c"},
         {"tags", {"t", 1}},
         {"skus", {{{"name", " 大号 "}, {"attributes", {{{"key", "色"}}, {{"value", "x"}}}}}, {{"name", " "}}}}},
        {{"name", "no id"}}}}}.dump();
  stored = workspace::loaders::load_subjects_from_fs(library_);
  // The item without an id is dropped, while the one without a name is kept and gets a default
  // name.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "未命名主体");
  EXPECT_EQ(stored[0].category_id, "c");
  // The number 1 among the tags is skipped, and the rest of the item survives.
  EXPECT_EQ(stored[0].tags, std::vector<std::string>{"t"});
  EXPECT_EQ(stored[0].created_at, "0");
  // The entry with a blank name is dropped. The other has its name trimmed and receives a
  // generated id; its attribute without a value gets an empty one, and the attribute without a key
  // is left out.
  ASSERT_EQ(stored[0].skus.size(), 1u);
  EXPECT_EQ(stored[0].skus[0].name, "大号");
  EXPECT_TRUE(stored[0].skus[0].id.starts_with("sku-"));
  EXPECT_EQ(stored[0].skus[0].attributes, (std::vector<store::SubjectAttribute>{{"色", ""}}));
}

TEST(SubjectFileNames, ExtensionsAndNamesFollowTheMediaTable) {
  EXPECT_EQ(workspace::loaders::subject_data_url_extension("image/PNG;BASE64", "x"), "png");
  // An empty media type falls back to the second argument, here the lower-cased extension of
  // clip.MOV rather than mp4.
  EXPECT_EQ(workspace::loaders::subject_data_url_extension(";base64", workspace::loaders::subject_input_file_extension("clip.MOV", "mp4")), "mov");
  EXPECT_EQ(workspace::loaders::subject_data_url_extension("audio/x-wav", "webm"), "wav");
  // A leading dot does not start an extension, so the fallback is used.
  EXPECT_EQ(workspace::loaders::subject_input_file_extension(".hidden", "webm"), "webm");
  EXPECT_EQ(workspace::loaders::subject_asset_file_name("voice", 0, std::nullopt, "webm"), "voice-1-voice-1.webm");
  // Index 2 becomes 3, the shots folder is dropped, and the extension passed in replaces .jpeg.
  EXPECT_EQ(workspace::loaders::subject_asset_file_name("image", 2, "shots/clip.jpeg", "jpg"), "image-3-clip.jpg");
  // Refused even though it would resolve to b inside the folder: a ".." part is enough.
  EXPECT_FALSE(workspace::loaders::safe_subject_relative_path("a/../b"));
  EXPECT_FALSE(workspace::loaders::safe_subject_relative_path("c:/x"));
  EXPECT_FALSE(workspace::loaders::safe_subject_relative_path("//"));
}

}  // namespace
}  // namespace vantor
