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
    context_.snapshot = [this]() -> Result<SubjectLibrarySnapshot> {
      std::lock_guard hold(store_lock_);
      return subject_library_snapshot(categories_, subjects_);
    };
    context_.replace = [this](SubjectLibrarySnapshot library) -> Result<void> {
      std::lock_guard hold(store_lock_);
      replace_subject_library(categories_, subjects_, std::move(library));
      return {};
    };
    context_.build_record = build_subject_record_for_workspace;
  }

  testing::TempHome home_;
  fs::path library_ = home_.root() / "ws" / "assets";
  std::mutex store_lock_;
  std::vector<SubjectCategory> categories_;
  std::vector<SubjectRecord> subjects_;
  SubjectLibraryContext context_;
};

TEST_F(SubjectFilesTest, InlineImagesAreWrittenIntoTheSubjectFolder) {
  const std::string bytes("\x89PNG\r\n\x1a\n\0\1\2", 11);
  Json payload = {{"id", "s1"},
                  {"name", " Cup "},
                  {"images", {{{"dataUrl", "data:image/PNG;BASE64," + encode_base64(bytes)}}}},
                  {"video", {{"dataUrl", "data:;base64," + encode_base64("mov")}, {"name", "clip.MOV"}}}};
  auto answer = handle_subject_create(context_, payload);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ((*answer)["success"], true) << answer->dump();
  EXPECT_EQ(read_subject_bytes(library_ / "s1" / "image-1-image-1.png"), bytes);
  EXPECT_EQ(read_subject_bytes(library_ / "s1" / "video-1-clip.mov"), "mov");
  const Json& subject = (*answer)["subject"];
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
  for (const auto& [images, error] : std::vector<Case>{
           {Json::array({{{"dataUrl", "image/png;base64,AA"}}}), "资产素材 data URL 无效"},
           {Json::array({{{"dataUrl", "data:image/png,AA"}}}), "资产素材 data URL 必须是 base64"},
           {Json(std::vector<Json>(6, Json::object())), "资产最多只能保存 5 张图片"},
       }) {
    auto answer = handle_subject_create(context_, Json{{"id", "s2"}, {"name", "n"}, {"images", images}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error);
  }
  EXPECT_TRUE(subjects_.empty());
  // A relative path that leaves the folder is skipped, a safe one kept.
  auto answer = handle_subject_create(
      context_, Json{{"id", "s3"}, {"name", "n"},
                     {"images", {{{"relativePath", "../../etc/passwd"}}, {{"relativePath", "\\pics\\a.png"}}}}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["subject"]["imagePaths"], Json::array({"pics/a.png"}));
}

TEST_F(SubjectFilesTest, ParallelCreatesKeepEverySubject) {
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([this, i] {
      auto answer = handle_subject_create(context_, Json{{"id", "p" + std::to_string(i)}, {"name", "n"}});
      EXPECT_TRUE(answer && (*answer)["success"] == true);
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(subjects_.size(), 8u);
  EXPECT_EQ(load_subjects_from_fs(library_).size(), 8u);
}

TEST_F(SubjectFilesTest, AStoredDotDotIdRemovesNoFolder) {
  fs::create_directories(library_ / "keep");
  SubjectRecord odd;
  odd.id = "..";
  odd.name = "odd";
  subjects_.push_back(odd);
  auto answer = handle_subject_delete(context_, Json{{"id", ".."}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(fs::exists(library_ / "keep"));
  EXPECT_TRUE(fs::exists(home_.root() / "ws"));
  EXPECT_TRUE(subjects_.empty());
}

TEST(SubjectFileNames, ExtensionsAndNamesFollowTheMediaTable) {
  EXPECT_EQ(subject_data_url_extension("image/PNG;BASE64", "x"), "png");
  EXPECT_EQ(subject_data_url_extension(";base64", subject_input_file_extension("clip.MOV", "mp4")), "mov");
  EXPECT_EQ(subject_data_url_extension("audio/x-wav", "webm"), "wav");
  EXPECT_EQ(subject_input_file_extension(".hidden", "webm"), "webm");
  EXPECT_EQ(subject_asset_file_name("voice", 0, std::nullopt, "webm"), "voice-1-voice-1.webm");
  EXPECT_EQ(subject_asset_file_name("image", 2, "shots/clip.jpeg", "jpg"), "image-3-clip.jpg");
  EXPECT_FALSE(safe_subject_relative_path("a/../b"));
  EXPECT_FALSE(safe_subject_relative_path("c:/x"));
  EXPECT_FALSE(safe_subject_relative_path("//"));
}

}  // namespace
}  // namespace vantor
