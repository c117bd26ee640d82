#include "voice_service/clone_sample.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "voice_service/clone_fixtures.h"
#include "ffmpeg_runtime/media_binary.h"
#include "voice_world.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/workspace.h"

namespace vantor::voice_service {
namespace {

// The sample a clone request names, as the channel reads it.
std::optional<std::string> sample_of(const Json& payload) {
  auto request = read_voice_clone_request(payload);
  EXPECT_TRUE(request) << request.error();
  return request ? request->sample_path : std::nullopt;
}

namespace fs = std::filesystem;

using clone_fixtures::make_video_with_audio;
using clone_fixtures::make_video_without_audio;
using clone_fixtures::ScopedPathVariable;
using clone_fixtures::wav_format;
using clone_fixtures::write_file;
using testing_world::VoiceWorld;

bool folder_is_empty(const fs::path& folder) {
  return !fs::exists(folder) || fs::directory_iterator(folder) == fs::directory_iterator();
}

TEST(VoiceCloneSampleExtension, LowercasedAndEmptyWithoutOne) {
  struct Case {
    const char* path;
    const char* extension;
  };
  for (const Case& c : {Case{"/a/Voice.WAV", "wav"}, Case{"clip.Mp3", "mp3"}, Case{"/a/noext", ""},
                        Case{"/a/.hidden", ""}, Case{"a.tar.MOV", "mov"}, Case{"x.", ""}}) {
    EXPECT_EQ(voice_clone_sample_extension(c.path), c.extension) << c.path;
  }
  EXPECT_EQ(voice_clone_sample_extension(fs::path(std::string("a.w\xff"))), "");
}

TEST(VoiceCloneSample, PassThroughFormatsAreReadAsTheyAre) {
  VoiceWorld world;
  world.start();
  const fs::path sample = world.home.root() / "clips" / "Take One.MP3";
  write_file(sample, "ID3-mpeg-bytes");
  auto prepared = prepare_voice_clone_sample(nullptr, *world.state, sample_of(Json{{"samplePath", sample.string()}}), std::nullopt);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->source_path, sample);
  EXPECT_EQ(prepared->upload_path, sample);
  EXPECT_EQ(prepared->bytes, "ID3-mpeg-bytes");
  EXPECT_EQ(prepared->expected_size, 14u);
  EXPECT_EQ(prepared->upload_file_name, "Take One.MP3");
  EXPECT_EQ(prepared->mime_type, "audio/mpeg");
  EXPECT_TRUE(fs::exists(sample));  // the source is never touched
}

// Relative paths: under the owner's folder in the subject library, else the workspace;
// the first of the path keys wins; a missing pass-through file fails when read.
TEST(VoiceCloneSample, RelativePathsResolveUnderOwnerOrWorkspace) {
  VoiceWorld world;
  world.start();
  auto workspace = workspace::workspace_root(*world.state);
  ASSERT_TRUE(workspace) << workspace.error();
  const fs::path owned = workspace::loaders::subjects_folder(*workspace) / "s1" / "voice" / "a.wav";
  const fs::path loose = *workspace / "voice" / "a.wav";
  write_file(owned, "owned");
  write_file(loose, "loose");

  const Json payload{{"samplePath", "  "}, {"voicePath", "voice/a.wav"}};
  auto with_owner = prepare_voice_clone_sample(nullptr, *world.state, sample_of(payload), std::string("s1"));
  ASSERT_TRUE(with_owner) << with_owner.error();
  EXPECT_EQ(with_owner->bytes, "owned");
  EXPECT_EQ(with_owner->mime_type, "audio/wav");
  auto without_owner = prepare_voice_clone_sample(nullptr, *world.state, sample_of(payload), std::nullopt);
  ASSERT_TRUE(without_owner) << without_owner.error();
  EXPECT_EQ(without_owner->bytes, "loose");

  auto missing = prepare_voice_clone_sample(nullptr, *world.state, sample_of(Json{{"path", "gone.m4a"}}), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("failed to read voice sample metadata " + (*workspace / "gone.m4a").string() +
                                          ": "))
      << missing.error();

  auto none = prepare_voice_clone_sample(nullptr, *world.state, std::nullopt, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "voice.clone requires samplePath");
}

TEST(VoiceCloneSample, UnsupportedFormatsNameTheFile) {
  VoiceWorld world;
  world.start();
  for (const char* name : {"song.aiff", "recording"}) {
    const fs::path sample = world.home.root() / name;
    write_file(sample, "x");
    auto prepared = prepare_voice_clone_sample(nullptr, *world.state, sample_of(Json{{"filePath", sample.string()}}), std::nullopt);
    ASSERT_FALSE(prepared) << name;
    EXPECT_EQ(prepared.error().message(), std::string("声音复刻样本格式不支持：") + name +
                                    "。请使用带音轨的视频或 mp3、wav、m4a 文件。");
  }
}

TEST(VoiceCloneSample, VideoIsConvertedToMono24kWavThatDoesNotOutliveThePreparation) {
  VoiceWorld world;
  world.start();
  const fs::path video = world.home.root() / "clips" / "interview.mov";
  make_video_with_audio(video);
  auto prepared = prepare_voice_clone_sample(nullptr, *world.state, sample_of(Json{{"samplePath", video.string()}}), std::nullopt);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->source_path, video);
  EXPECT_TRUE(prepared->upload_file_name.starts_with("vantor-")) << prepared->upload_file_name;
  EXPECT_TRUE(prepared->upload_file_name.ends_with("-voice-clone.wav")) << prepared->upload_file_name;
  EXPECT_EQ(prepared->upload_path.filename(), prepared->upload_file_name);
  EXPECT_EQ(prepared->mime_type, "audio/wav");
  EXPECT_EQ(prepared->expected_size, prepared->bytes.size());
  auto format = wav_format(prepared->bytes);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->channels, 1);
  EXPECT_EQ(format->sample_rate, 24000u);
  EXPECT_FALSE(fs::exists(prepared->upload_path));
  EXPECT_FALSE(fs::exists(prepared->upload_path.parent_path()));
  EXPECT_TRUE(folder_is_empty(world.home.tmp()));
}

TEST(VoiceCloneSample, VideoWithoutSoundFailsWithFfmpegsErrorAndLeavesNothing) {
  VoiceWorld world;
  world.start();
  const fs::path video = world.home.root() / "silent.mp4";
  make_video_without_audio(video);
  auto prepared = prepare_voice_clone_sample(nullptr, *world.state, sample_of(Json{{"samplePath", video.string()}}), std::nullopt);
  ASSERT_FALSE(prepared);
  EXPECT_TRUE(prepared.error().message().starts_with("声音复刻样本抽取失败")) << prepared.error();
  EXPECT_TRUE(folder_is_empty(world.home.tmp()));
}

// The converted file is written into a folder made fresh for this conversion, open only
// to this user, never straight into the shared temporary folder under a name another
// user could guess and plant a link at; ffmpeg reads the sample only as a local file.
TEST(VoiceCloneSample, ConversionRunsInAPrivateFreshFolder) {
  VoiceWorld world;
  world.start();
  auto real_ffmpeg = ffmpeg_runtime::resolve_media_binary(nullptr, "ffmpeg");
  ASSERT_TRUE(real_ffmpeg) << real_ffmpeg.error();
  const fs::path bin = world.home.root() / "bin";
  const fs::path record = world.home.root() / "ffmpeg-run.txt";
  write_file(bin / "ffmpeg", "#!/bin/sh\nfor last; do :; done\ndir=$(dirname \"$last\")\n"
                             "stat -c '%a' \"$dir\" > '" + record.string() + "'\n"
                             "echo \"$dir\" >> '" + record.string() + "'\n"
                             "printf '%s\\n' \"$@\" >> '" + record.string() + "'\n"
                             "exec '" + real_ffmpeg->string() + "' \"$@\"\n");
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  const fs::path video = world.home.root() / "-i.webm";
  clone_fixtures::make_media(video, {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "libopus"});

  ScopedPathVariable path(bin.string() + ":/usr/bin:/bin");
  auto prepared = prepare_voice_clone_sample(nullptr, *world.state, sample_of(Json{{"samplePath", video.string()}}), std::nullopt);
  ASSERT_TRUE(prepared) << prepared.error();

  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "700");
  const fs::path folder(lines[1]);
  EXPECT_EQ(folder.parent_path(), world.home.tmp());
  EXPECT_NE(folder, world.home.tmp());
  EXPECT_EQ(folder, prepared->upload_path.parent_path());
  const std::vector<std::string> args(lines.begin() + 2, lines.end());
  auto input = std::find(args.begin(), args.end(), "-i");
  ASSERT_NE(input, args.end());
  EXPECT_EQ(*(input + 1), "file:" + video.string());
  EXPECT_FALSE(fs::exists(folder));
}

TEST(VoiceCloneSample, WithoutFfmpegOnlyConversionFails) {
  VoiceWorld world;
  world.start();
  const fs::path webm = world.home.root() / "a.webm";
  const fs::path m4a = world.home.root() / "a.m4a";
  write_file(webm, "webm");
  write_file(m4a, "m4a");
  const fs::path empty_bin = world.home.root() / "empty-bin";
  fs::create_directories(empty_bin);
  ScopedPathVariable path(empty_bin.string());

  auto converted = prepare_voice_clone_sample(nullptr, *world.state, sample_of(Json{{"samplePath", webm.string()}}), std::nullopt);
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().message(), "ffmpeg binary is not bundled for " + std::string(ffmpeg_runtime::kMediaBinaryTarget) +
                                   " and was not found in PATH");
  auto direct = prepare_voice_clone_sample(nullptr, *world.state, sample_of(Json{{"samplePath", m4a.string()}}), std::nullopt);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->mime_type, "audio/mp4");
  EXPECT_TRUE(folder_is_empty(world.home.tmp()));
}

}  // namespace
}  // namespace vantor::voice_service
