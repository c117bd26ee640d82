/*
 * Runs the real file sink in a temporary home and checks what ends up on disk. Each test spawns a
 * sink, sends records and then calls flush or drops the handle before it reads, because sending
 * doesn't wait for the write. Current files are read as lines and parsed back. The rotation tests
 * lower the limit to 1 MiB, decompress the archives with zstd and compare their bytes with what
 * went in.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <zstd.h>

#include "base/json.h"
#include "logging/file_sink.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace vantor::logging {
namespace {

namespace fs = std::filesystem;
using event::LogEventRecord;
using event::LogSource;

// The fixed timestamp and build make the length of a line depend on its source and message alone,
// which the burst test uses to work out its size bound.
LogEventRecord record_of(LogSource source, std::string message) {
  LogEventRecord record;
  record.ts = "1";
  record.source = source;
  record.category = "test";
  record.event = "test.event";
  record.message = std::move(message);
  record.build = event::build_metadata();
  return record;
}

// Binary mode keeps the bytes exact, as compressed archives need.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A final newline adds no empty last line, and a missing file gives an empty list, so callers
// check the size before they index.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> archive_names(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / "logs" / "archive")) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified. The burst test joins archives in this sorted order and so
  // relies on names that sort by age.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileSink, WritesOneLinePerRecordIntoTheFileOfItsSource) {
  testing::TempHome home;
  fs::path root = home.root() / "Vantor";
  auto sink = file_sink::spawn_file_sink(root, config::LoggingConfig{});
  sink->send(record_of(LogSource::Host, "first\nsecond line"));
  sink->send(record_of(LogSource::Daemon, "from daemon"));
  sink->send(record_of(LogSource::UploadQueue, "queued"));
  sink->send(record_of(LogSource::Renderer, "front"));
  // Without a successful flush the reads below could run before the records are written.
  ASSERT_TRUE(sink->flush(std::chrono::seconds(5)));

  auto host = lines_of(file_sink::current_sink_path(root, "host"));
  // Host and Daemon both write to the host file, in the order sent. The newline inside the first
  // message is escaped, so it still takes one line.
  ASSERT_EQ(host.size(), 2u);
  EXPECT_EQ(parse_json(host[0]).value()["message"], "first\nsecond line");
  EXPECT_EQ(parse_json(host[1]).value()["source"], "daemon");
  EXPECT_EQ(lines_of(root / "logs/current/upload-queue.ndjson").size(), 1u);
  EXPECT_EQ(lines_of(root / "logs/current/renderer.ndjson").size(), 1u);
  EXPECT_TRUE(fs::is_directory(root / "logs/archive"));
}

// A burst of records, each message written into the room of one the sink already wrote
// and handed back: every line in the file is its own record's text, none shows another's.
TEST(FileSink, MessagesWrittenInTheRoomOfEarlierOnesReachTheFileAsSent) {
  testing::TempHome home;
  fs::path root = home.root() / "Vantor";
  auto sink = file_sink::spawn_file_sink(root, config::LoggingConfig{});
  std::vector<std::string> sent;
  std::string spare;
  std::size_t reused = 0;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 500; ++i) {
      std::string message = std::move(spare);
      // A capacity above that of a fresh string means the sink handed back a used buffer. The
      // first pass starts with a fresh spare and so never counts.
      if (message.capacity() > std::string().capacity()) ++reused;
      EXPECT_TRUE(message.empty());
      // Lengths from a few bytes to beyond the kept room, so rooms are reused, grown and
      // left behind.
      message.append(static_cast<std::size_t>((i * 37 + round) % 700), static_cast<char>('a' + i % 26));
      // The tag makes each message unique, so a line with another record's text can't pass. In
      // round 0, i = 18 gives 666 letters and "#0.18", while i = 19 gives 703 % 700 = 3 letters
      // and "#0.19": a short text right after a long one would show leftovers.
      message += "#" + std::to_string(round) + "." + std::to_string(i);
      // The copy has to be taken before the next statement moves the message into the sink.
      sent.push_back(message);
      spare = sink->send_taking_spare(record_of(LogSource::Host, std::move(message)));
    }
    ASSERT_TRUE(sink->flush(std::chrono::seconds(10)));
  }
  // Without this check the test would also pass if no buffer ever came back.
  EXPECT_GT(reused, 0u);
  auto host = lines_of(file_sink::current_sink_path(root, "host"));
  ASSERT_EQ(host.size(), sent.size());
  for (std::size_t at = 0; at < sent.size(); ++at) {
    ASSERT_EQ(parse_json(host[at]).value()["message"], sent[at]) << at;
  }
}

// A trace line reaches the file as the very line of the record it stands for, with the
// sink's build, between records sent whole; its room goes round like a record's.
TEST(FileSink, TraceLinesReachTheFileAsTheirWholeRecordsLines) {
  testing::TempHome home;
  fs::path root = home.root() / "Vantor";
  event::LogBuildMetadata build = event::build_metadata();
  // The commit differs from the default build, so the comparison below fails if the sink ignores
  // the build it was given.
  build.git_commit = "0123456789abcdef0123456789abcdef01234567";
  auto sink = file_sink::spawn_file_sink(root, config::LoggingConfig{}, build);
  // The second text starts with "2" although its trace line is sent with "1797": the timestamp
  // comes from the separate member, not from the text.
  const std::vector<std::string> messages = {"1797 | [runtime][emit] event=runtime:text-delta session=s task= "
                                             "stream=response content_chars=3",
                                             "2 | \"quoted\" \\ tab\t line\nend \xE2\x9C\x93 \x01 \x7f", ""};
  sink->send(record_of(LogSource::Host, "before"));
  for (const std::string& message : messages) {
    (void)sink->send_trace_line_taking_spare(file_sink::TraceLine{"1797", message});
  }
  sink->send(record_of(LogSource::Host, "after"));
  ASSERT_TRUE(sink->flush(std::chrono::seconds(5)));

  auto host = lines_of(file_sink::current_sink_path(root, "host"));
  ASSERT_EQ(host.size(), messages.size() + 2);
  EXPECT_EQ(parse_json(host.front()).value()["message"], "before");
  EXPECT_EQ(parse_json(host.back()).value()["message"], "after");
  // A trace line carries just a timestamp and a message, so the sink has to supply the level,
  // source, category, event and privacy set here. The offset of one skips the "before" record.
  for (std::size_t at = 0; at < messages.size(); ++at) {
    LogEventRecord record;
    record.ts = "1797";
    record.level = event::LogLevel::Info;
    record.source = LogSource::Host;
    record.category = "app.lifecycle";
    record.event = "legacy.trace";
    record.message = messages[at];
    record.build = build;
    record.privacy = event::LogPrivacy::Local;
    EXPECT_EQ(host[at + 1], event::to_line(record)) << at;
  }
}

TEST(FileSink, RotatesAFullFileIntoAZstdArchiveThatDecompressesToTheOldBytes) {
  testing::TempHome home;
  fs::path root = home.root() / "Vantor";
  // The full file must be in place before the sink starts, so its directory is made here.
  fs::create_directories(root / "logs/current");
  std::string old_content;
  while (old_content.size() < 1048576) old_content += "{\"old\":true}\n";
  // The loop stops at 80660 lines of 13 bytes, which is 1048580, so four bytes are cut to land
  // exactly on 1 MiB. The last line is then broken JSON, which doesn't matter because the archive
  // is compared byte for byte.
  old_content.resize(1048576);
  old_content.back() = '\n';
  std::ofstream(root / "logs/current/host.ndjson", std::ios::binary) << old_content;

  config::LoggingConfig config;
  // A file that is exactly at the limit already counts as full: it is rotated before the write, so
  // the new record is alone in the current file.
  config.max_file_mb = 1;
  auto sink = file_sink::spawn_file_sink(root, config);
  sink->send(record_of(LogSource::Host, "after rotation"));
  ASSERT_TRUE(sink->flush(std::chrono::seconds(5)));

  auto current = lines_of(root / "logs/current/host.ndjson");
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(parse_json(current[0]).value()["message"], "after rotation");
  auto names = archive_names(root);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("host-") && names[0].ends_with(".ndjson.zst")) << names[0];

  fs::path archive = root / "logs/archive" / names[0];
  std::string compressed = read_all(archive);
  // The buffer is sized from the frame header, so the sink has to store the content size there.
  // For an unknown size zstd returns a huge marker value, and the string could not be built.
  std::string restored(ZSTD_getFrameContentSize(compressed.data(), compressed.size()), '\0');
  ASSERT_EQ(ZSTD_decompress(restored.data(), restored.size(), compressed.data(), compressed.size()),
            old_content.size());
  EXPECT_EQ(restored, old_content);

  // The archive opens with the zstd program as well.
  platform::process::ProcessOptions options;
  options.argv = {"zstd", "-d", "-c", archive.string()};
  options.timeout = std::chrono::seconds(20);
  auto output = platform::process::run_process(options);
  // Where the zstd program can't be run this comparison is left out, and the library check above
  // stands alone.
  if (output && output->status.success()) {
    EXPECT_EQ(output->stdout_text, old_content);
  }
}

// A burst that fills the file several times over, sent faster than the sink writes:
// every record is kept once, in order, across the archives and the current file, and no
// file grows past the rotation size by more than one record.
TEST(FileSink, ABurstAcrossTheRotationSizeKeepsEveryRecordInOrder) {
  testing::TempHome home;
  fs::path root = home.root() / "Vantor";
  config::LoggingConfig config;
  config.max_file_mb = 1;
  auto sink = file_sink::spawn_file_sink(root, config);
  const std::string padding(1000, 'p');
  constexpr int kRecords = 2600;  // about 2.5 MiB of lines
  for (int i = 0; i < kRecords; ++i) sink->send(record_of(LogSource::Host, std::to_string(i) + padding));
  ASSERT_TRUE(sink->flush(std::chrono::seconds(30)));

  // Four digits are the widest index, as the last one is 2599, so this is the longest line of the
  // burst. The extra one is the newline.
  const std::size_t line_bytes = event::to_line(record_of(LogSource::Host, "0000" + padding)).size() + 1;
  std::vector<std::pair<std::string, std::string>> archives;  // name, content
  for (const auto& name : archive_names(root)) {
    std::string compressed = read_all(root / "logs/archive" / name);
    std::string restored(ZSTD_getFrameContentSize(compressed.data(), compressed.size()), '\0');
    ASSERT_FALSE(ZSTD_isError(ZSTD_decompress(restored.data(), restored.size(), compressed.data(), compressed.size())));
    archives.emplace_back(name, restored);
  }
  // The padding alone is 2,600,000 bytes, more than two files of 1048576 can take even with one
  // line of overshoot each.
  ASSERT_GE(archives.size(), 2u);
  std::string all;
  for (const auto& [name, content] : archives) {
    // The size is checked before a write, not after: a file at 1048575 bytes still takes one whole
    // line, and the next record starts a new file.
    EXPECT_GE(content.size(), 1048576u) << name;
    EXPECT_LT(content.size(), 1048576u + line_bytes) << name;
    all += content;
  }
  // The current file holds the newest records, so it goes last.
  all += read_all(root / "logs/current/host.ndjson");
  std::istringstream in(all);
  int expected = 0;
  // The counter is both the line number and the expected index, so a lost, doubled or swapped
  // record fails at once. The check after the loop catches a missing tail.
  for (std::string line; std::getline(in, line); ++expected) {
    ASSERT_EQ(parse_json(line).value()["message"], std::to_string(expected) + padding);
  }
  EXPECT_EQ(expected, kRecords);
}

TEST(FileSink, KeepsTheFiveNewestArchivesOfAStemAndTouchesNothingElse) {
  testing::TempHome home;
  fs::path root = home.root() / "Vantor";
  fs::create_directories(root / "logs/archive");
  fs::create_directories(root / "logs/current");
  std::ofstream(root / "logs/archive/renderer-1.ndjson.zst") << "r";
  std::ofstream(root / "logs/archive/host-notes.txt") << "t";
  // This name counts as a host archive although it lacks ".ndjson", while the two files above
  // differ in stem or ending and must survive. With six rotations it makes seven archives, so this
  // one and the first rotated file have to go.
  std::ofstream(root / "logs/archive/host-anything.zst") << "oldest";

  config::LoggingConfig config;
  config.max_file_mb = 1;
  auto sink = file_sink::spawn_file_sink(root, config);
  std::string full(1048576, 'x');
  for (int round = 0; round < 6; ++round) {
    // Overwriting the current file drops the record of the round before and makes it full again,
    // so every send rotates. The temporary stream is closed at the end of the statement, before
    // the sink is used.
    std::ofstream(root / "logs/current/host.ndjson", std::ios::binary | std::ios::trunc) << full;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // distinct archive names
    sink->send(record_of(LogSource::Host, "r"));
    // The flush also keeps the next round's overwrite from racing with the sink's write.
    ASSERT_TRUE(sink->flush(std::chrono::seconds(5)));
  }
  auto names = archive_names(root);
  int host_archives = 0;
  for (const auto& name : names) {
    if (name.starts_with("host-") && name.ends_with(".zst")) ++host_archives;
  }
  EXPECT_EQ(host_archives, 5);
  EXPECT_TRUE(fs::exists(root / "logs/archive/renderer-1.ndjson.zst"));
  EXPECT_TRUE(fs::exists(root / "logs/archive/host-notes.txt"));
  EXPECT_FALSE(fs::exists(root / "logs/archive/host-anything.zst"));
}

TEST(FileSink, DroppingTheHandleWritesWhatWasSentFirst) {
  testing::TempHome home;
  fs::path root = home.root() / "Vantor";
  {
    auto sink = file_sink::spawn_file_sink(root, config::LoggingConfig{});
    // There is no flush here on purpose: the handle is destroyed at the end of this block, and
    // that has to write the queued records before it returns.
    for (int i = 0; i < 50; ++i) sink->send(record_of(LogSource::Renderer, std::to_string(i)));
  }
  auto lines = lines_of(root / "logs/current/renderer.ndjson");
  ASSERT_EQ(lines.size(), 50u);
  // The last message shows that the end of the queue was written too.
  EXPECT_EQ(parse_json(lines.back()).value()["message"], "49");
}

}  // namespace
}  // namespace vantor::logging
