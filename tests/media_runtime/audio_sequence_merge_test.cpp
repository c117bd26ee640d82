/*
 * Joins generated tones and silences with the real ffmpeg and checks the resulting file's name,
 * length and leftovers, then swaps in shell scripts for ffmpeg to force failures. The fixture
 * builds an application state whose workspace path contains a quote, and the tests pass it to the
 * merge along with clips from a second quoted folder. For the failure cases PATH is changed for
 * the whole process, so the clips those cases need are made before the change. The list line and
 * the codec choice are checked separately, without running a program.
 */
#include "media_runtime/audio_sequence_merge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "media_runtime/job_store.h"
#include "media_runtime/sequence_concat.h"
#include "media_runtime/video_worker_world.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::media_runtime {
namespace {

namespace fs = std::filesystem;

using video_world::read_file_bytes;
using video_world::run_media_program;

double audio_merge_duration(const fs::path& file) {
  const std::string out = run_media_program(
      {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file.string()});
  // stod throws on an empty string, so empty output is read as a length of 0.
  return std::stod(out.empty() ? "0" : out);
}

// Tones and silences share 44.1 kHz mono, so pieces of one format can follow each other in a
// single concat list.
fs::path audio_merge_tone(const fs::path& file, double seconds) {
  run_media_program({"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=44100", "-t", std::to_string(seconds), "-ac", "1", file.string()});
  return file;
}

fs::path audio_merge_silence(const fs::path& file, double seconds) {
  run_media_program({"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                   "anullsrc=r=44100:cl=mono", "-t", std::to_string(seconds), file.string()});
  return file;
}

// PATH with a folder in front, for the length of one test.
class AudioMergePathFront {
 public:
  // The folder goes in front and the old PATH stays behind it, so "ffmpeg" resolves to the script
  // while the shell still finds tools such as sleep.
  explicit AudioMergePathFront(const fs::path& folder) {
    const char* old = std::getenv("PATH");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    saved_ = old ? old : "";
    ::setenv("PATH", (folder.string() + ":" + saved_).c_str(), 1);
  }
  ~AudioMergePathFront() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// Each test gets its own home, state and clips folder, so job names such as "J" can recur between
// tests without meeting old files.
class AudioSequenceMerge : public ::testing::Test {
 protected:
  AudioSequenceMerge() {
    store::AppStore store{};
    // A quote in the workspace path puts one in every path the merge writes or reads.
    store.settings = Json{{"workspace_dir", (home.home() / "o'neil's ws").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
    clips = home.root() / "clips of o'neil";
    fs::create_directories(clips);
  }

  fs::path work_folder(std::string_view job) const { return *media_runtime_root(*state) / "audio-sequences" / job; }

  // A stand-in ffmpeg that runs `script` instead.
  fs::path fake_ffmpeg(const std::string& script) {
    const fs::path folder = home.root() / "fake-bin";
    fs::create_directories(folder);
    // The stream is a temporary and closes here, so the script is complete before it is made
    // executable and run.
    std::ofstream(folder / "ffmpeg") << "#!/bin/sh\n" << script << "\n";
    fs::permissions(folder / "ffmpeg", fs::perms::owner_all);
    return folder;
  }

  // Declared first and so destroyed last: the state and the clips live in folders below it.
  testing::TempHome home;
  testing::EventRecorder app;
  std::unique_ptr<AppState> state;
  fs::path clips;
};

TEST(AudioSequenceConcatLine, QuotesAreClosedEscapedAndReopened) {
  EXPECT_EQ(concat_list_line("/a/b.wav"), "file '/a/b.wav'\n");
  // A quote cannot be escaped inside single quotes, so each one closes the string, adds \' and
  // opens it again: o'neil becomes o'\''neil.
  EXPECT_EQ(concat_list_line("/home/o'neil/it's.mp3"), "file '/home/o'\\''neil/it'\\''s.mp3'\n");
  // Inside quotes ffmpeg keeps a backslash as it is, so it is not doubled.
  EXPECT_EQ(concat_list_line("/a\\b/c.wav"), "file '/a\\b/c.wav'\n");
}

TEST_F(AudioSequenceMerge, JoinsWavAndMp3SequencesWithSilencesUnderQuotedPaths) {
  // The concat demuxer copies packets, so one sequence's pieces share its output format.
  for (std::string format : {"mp3", "wav"}) {
    const std::vector<fs::path> pieces = {audio_merge_silence(clips / ("lead-silence." + format), 0.5),
                                          audio_merge_tone(clips / ("speech 1." + format), 1.0),
                                          audio_merge_silence(clips / ("gap-silence." + format), 0.5),
                                          audio_merge_tone(clips / ("it's speech 2." + format), 1.0)};
    // The job id carries a quote too, which puts one in the work folder's name and in the output
    // file's name.
    const std::string job = "job'" + format;
    auto merged = merge_audio_sequence_with_ffmpeg(app, *state, job, 1, format, pieces);
    ASSERT_TRUE(merged) << format << ": " << merged.error();
    EXPECT_EQ(merged->relative_path, "generated/tts/" + job + "-sequence." + format);
    EXPECT_TRUE(fs::is_regular_file(merged->absolute_path));
    // The temporary name keeps the format as its last extension, "job'mp3-sequence.tmp.mp3" for
    // instance, and must be gone once the merge has succeeded.
    EXPECT_FALSE(fs::exists(merged->absolute_path.parent_path() / (job + "-sequence.tmp." + format)));
    // 0.5 s silence, 1 s speech, 0.5 s silence, 1 s speech; MP3 frames add a little.
    EXPECT_NEAR(audio_merge_duration(merged->absolute_path), 3.0, 0.15) << format;

    std::string list;
    for (const fs::path& piece : pieces) list += concat_list_line(piece);
    // The list stays in the work folder after the merge. Comparing it byte for byte pins the order
    // of the pieces as well as the escaping.
    EXPECT_EQ(read_file_bytes(work_folder(job) / "concat.txt"), list);
  }
}

TEST_F(AudioSequenceMerge, OnePieceStillRunsAndOnlyTheSameAttemptsResultIsReplaced) {
  const fs::path tone = audio_merge_tone(clips / "only.wav", 0.6);
  // A single WAV piece asked for as m4a still has to be encoded, so handing the piece back
  // unchanged would be wrong.
  auto first = merge_audio_sequence_with_ffmpeg(app, *state, "J", 1, "m4a", {tone});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->relative_path, "generated/tts/J-sequence.m4a");
  const fs::path longer = audio_merge_tone(clips / "longer.wav", 1.5);
  auto second = merge_audio_sequence_with_ffmpeg(app, *state, "J", 1, "m4a", {longer});
  ASSERT_TRUE(second) << second.error();
  // The same job and attempt number map to the same path, so the 0.6 s result has given way to the
  // 1.5 s one.
  EXPECT_NEAR(audio_merge_duration(second->absolute_path), 1.5, 0.15);
  // A later attempt writes beside the first one's file.
  auto retried = merge_audio_sequence_with_ffmpeg(app, *state, "J", 2, "m4a", {tone});
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(retried->relative_path, "generated/tts/J-sequence-attempt-2.m4a");
  EXPECT_NEAR(audio_merge_duration(retried->absolute_path), 0.6, 0.15);
  // The first attempt's file is measured again after the retry: it still lasts 1.5 s, while the
  // new file lasts 0.6 s.
  EXPECT_NEAR(audio_merge_duration(second->absolute_path), 1.5, 0.15);
}

TEST_F(AudioSequenceMerge, FailuresReportTheTrimmedErrorAndLeaveNoTemporaryFile) {
  auto empty = merge_audio_sequence_with_ffmpeg(app, *state, "J", 1, "mp3", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "audio sequence has no generated segments to merge");

  auto missing = merge_audio_sequence_with_ffmpeg(app, *state, "J", 1, "mp3", {clips / "absent.wav"});
  ASSERT_FALSE(missing);
  // Only the prefix is compared, as the rest of the message depends on how the missing input is
  // reported.
  EXPECT_TRUE(missing.error().message().starts_with("audio sequence merge failed: ")) << missing.error();

  // The output argument comes last; each stand-in writes part of it before failing.
  struct Case {
    std::string script, error;
  };
  // "for last; do :; done" walks the arguments and leaves the final one, the output path, in
  // $last. The second script prints only blanks, which trim to nothing, so no colon and detail
  // follow the message. In the fourth, exec replaces the shell with sleep, so ending the child
  // ends the sleep as well.
  const Case cases[] = {
      {"for last; do :; done; echo partial > \"$last\"; exit 1", "audio sequence merge failed"},
      {"for last; do :; done; echo partial > \"$last\"; printf '  \\n \\n' >&2; exit 3", "audio sequence merge failed"},
      {"for last; do :; done; echo partial > \"$last\"; echo ' bad input ' >&2; exit 1",
       "audio sequence merge failed: bad input"},
      {"for last; do :; done; echo partial > \"$last\"; exec sleep 30",
       "audio sequence merge failed: ffmpeg did not finish within 300 ms"},
  };
  // Made while PATH still leads to the real ffmpeg; inside the loop the name means a script.
  const fs::path piece = audio_merge_tone(clips / "p.wav", 0.2);
  for (const auto& c : cases) {
    AudioMergePathFront front(fake_ffmpeg(c.script));
    const auto started = std::chrono::steady_clock::now();
    auto failed = merge_audio_sequence_with_ffmpeg(app, *state, "F", 1, "mp3", {piece}, std::chrono::milliseconds(300));
    ASSERT_FALSE(failed) << c.script;
    EXPECT_EQ(failed.error().message(), c.error) << c.script;
    // Ten seconds is far below the script's sleep of 30, so passing shows that the child was ended
    // and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    auto final_paths = audio_sequence_output_paths(*state, "F", 1, "mp3");
    ASSERT_TRUE(final_paths);
    EXPECT_FALSE(fs::exists(final_paths->absolute_path.parent_path() / "F-sequence.tmp.mp3")) << c.script;
    // The partial output must not reach the final name either, where it could be taken for a
    // finished sequence.
    EXPECT_FALSE(fs::exists(final_paths->absolute_path)) << c.script;
  }
}

TEST(AudioSequenceCodecs, FormatsPickTheirCodecs) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(audio_sequence_codec_args("wav"), (Args{"-c:a", "pcm_s16le"}));
  EXPECT_EQ(audio_sequence_codec_args("m4a"), (Args{"-c:a", "aac"}));
  EXPECT_EQ(audio_sequence_codec_args("ogg"), (Args{"-c:a", "libopus"}));
  EXPECT_EQ(audio_sequence_codec_args("flac"), (Args{"-c:a", "flac"}));
  // The match is exact and case-sensitive: "WAV" is not "wav", and "aac" and "opus" are codec
  // names rather than the "m4a" and "ogg" handled above. Whatever is not matched falls back to MP3
  // at 128k.
  for (std::string_view other : {"mp3", "WAV", "aac", "opus"}) {
    EXPECT_EQ(audio_sequence_codec_args(other), (Args{"-c:a", "libmp3lame", "-b:a", "128k"})) << other;
  }
}

}  // namespace
}  // namespace vantor::media_runtime
