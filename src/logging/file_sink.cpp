#include "logging/file_sink.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <zstd.h>

#include "base/clock.h"
#include "base/result.h"
#include "logging/file_io.h"
#include "platform/fd_write.h"

namespace vantor::logging::file_sink {

namespace fs = std::filesystem;

struct Shutdown {};
// A record is held by pointer, so that the queue's elements stay as small as the trace
// lines that make up nearly all of a burst.
using FileSinkCommand = std::variant<TraceLine, std::unique_ptr<event::LogEventRecord>, Shutdown>;

// An unbounded queue of commands with any number of senders and one receiver. The
// receiver takes everything queued at once. A record after a quiet spell is written at
// once; in a burst (woken again right after a write) the receiver gathers what follows
// for a short moment before it writes (`gathering`), and senders do not wake it again
// meanwhile: a streamed answer logs a record per delta, and waking the receiver for each
// one cost the streaming thread more than the record itself.
struct SinkChannel {
  std::mutex mutex;
  std::condition_variable work;          // the receiver waits here for commands
  std::condition_variable handled_more;  // `flush` waits here
  // A vector, handed back and forth with the receiver's batch, so that queueing a record
  // costs no allocation once both have grown to a burst's size.
  std::vector<FileSinkCommand> queue;
  bool receiver_gone = false;
  bool gathering = false;
  bool hurry = false;  // a flush or a shutdown waits: write at once
  std::uint64_t sent = 0;
  std::uint64_t handled = 0;
  // The room of messages already written, handed back to senders for their next
  // records: a record's text made on one thread and freed on this one made the two
  // wait on each other's allocator.
  std::vector<std::string> spare_texts;
};

namespace {

// A wake-up this soon after the last write counts as a burst; the sink then gathers
// records for at most the window (a record of a burst reaches its file at most this long
// after it was sent), or until this many are queued.
constexpr auto kBurstGap = std::chrono::milliseconds(2);
constexpr auto kGatherWindow = std::chrono::milliseconds(2);
constexpr std::size_t kGatherRecords = 1024;

// Messages whose room is kept for reuse: at most this many, of at most this many bytes.
constexpr std::size_t kSpareTexts = 4096;
constexpr std::size_t kSpareTextBytes = 512;

void prune_archives(const fs::path& archive_dir, std::string_view stem, std::size_t keep) {
  std::error_code error;
  fs::directory_iterator it(archive_dir, error);
  if (error) return;
  std::string prefix = fmt::format("{}-", stem);
  std::vector<std::pair<fs::file_time_type, fs::path>> archives;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".zst")) continue;
    std::error_code time_error;
    auto modified = fs::last_write_time(it->path(), time_error);
    if (time_error) continue;
    archives.emplace_back(modified, it->path());
  }
  std::stable_sort(archives.begin(), archives.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t index = 0;
  while (archives.size() - index > keep) {
    std::error_code ignored;
    fs::remove(archives[index].second, ignored);
    ++index;
  }
}

Result<void> rotate_if_needed(const fs::path& root, std::string_view stem,
                              std::uint64_t rotation_bytes, std::size_t archive_count) {
  fs::path current = current_sink_path(root, stem);
  std::error_code error;
  auto size = fs::file_size(current, error);
  if (error || size < rotation_bytes) return {};

  fs::path archive_dir = root / "logs" / "archive";
  std::int64_t millis = unique_ms();
  fs::path moved = archive_dir / fmt::format("{}-{}.ndjson", stem, millis);
  fs::rename(current, moved, error);
  if (error) return fail(error.message());

  auto data = file_io::read_file(moved);
  if (!data) return fail(data.error());
  std::string compressed(ZSTD_compressBound(data->size()), '\0');
  std::size_t length = ZSTD_compress(compressed.data(), compressed.size(), data->data(),
                                     data->size(), 3);
  if (ZSTD_isError(length)) return fail(ZSTD_getErrorName(length));
  compressed.resize(length);
  fs::path zst = moved;
  zst.replace_extension(".ndjson.zst");
  if (auto written = file_io::write_file(zst, compressed); !written) return written;
  fs::remove(moved, error);
  prune_archives(archive_dir, stem, archive_count);
  return {};
}

// The current file of one stem, kept open between records. Before the records of a
// batch are written it is checked against the file at its path: a file that was moved
// away (rotated by hand), deleted or replaced is closed and the path opened anew, so
// records always land in the file that the path names.
constexpr std::size_t kKeptPendingBytes = std::size_t{256} << 10;

struct CurrentFile {
  fs::path path;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;  // of the file, with what was appended since the check
  bool checked = false;    // in this batch
  std::string pending;     // lines of this batch not yet written

  void close_file() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Makes sure `fd` is the file at the path, opening (and creating) it when it is not.
  bool check() {
    if (checked && fd >= 0) return true;
    struct stat at_path {};
    if (fd >= 0) {
      if (::stat(path.c_str(), &at_path) == 0 && at_path.st_dev == device && at_path.st_ino == inode) {
        size = static_cast<std::uint64_t>(at_path.st_size);
        checked = true;
        return true;
      }
      close_file();
    }
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
      close_file();
      return false;
    }
    device = opened.st_dev;
    inode = opened.st_ino;
    size = static_cast<std::uint64_t>(opened.st_size);
    checked = true;
    return true;
  }

  // Writes the lines gathered so far; a failed write loses them, and the file is opened
  // again for the next record.
  void write_pending() {
    if (pending.empty()) return;
    if (fd < 0 || !platform::write_all_to_fd(fd, pending)) {
      close_file();
      checked = false;
    }
    pending.clear();
    // The room of a burst (the trace lines of a long streamed answer) goes back once it
    // is written; an ordinary batch's room is kept for the next one.
    if (pending.capacity() > kKeptPendingBytes) std::string().swap(pending);
  }
};

class CurrentFiles {
 public:
  CurrentFiles(fs::path root, std::uint64_t rotation_bytes, std::size_t archive_count)
      : root_(std::move(root)), rotation_bytes_(rotation_bytes), archive_count_(archive_count) {}
  ~CurrentFiles() {
    for (auto& [stem, file] : files_) file.close_file();
  }

  // Adds one record's line to the batch of its stem, rotating the file first when it
  // reached the rotation size. A failed rotation or open loses the record; the next
  // record of the stem tries again.
  void add(const event::LogEventRecord& record) {
    add_with(record.source, [&](std::string& out) { append_line(record, out); });
  }

  // The same for a line whose text `append_text` writes (without its line feed).
  template <class AppendText>
  void add_with(event::LogSource source, AppendText&& append_text) {
    std::string_view stem = event::source_file_stem(source);
    CurrentFile& file = file_of(stem);
    if (!file.check()) return;
    if (file.size >= rotation_bytes_) {
      file.write_pending();
      file.close_file();
      file.checked = false;
      if (!rotate_if_needed(root_, stem, rotation_bytes_, archive_count_)) return;
      if (!file.check()) return;
    }
    std::size_t before = file.pending.size();
    try {
      append_text(file.pending);
      file.pending.push_back('\n');
    } catch (...) {
      // Out of memory while formatting: the record is dropped, the sink goes on.
      file.pending.resize(before);
      return;
    }
    file.size += file.pending.size() - before;
  }

  // Writes every stem's lines of the batch; the next batch checks the files again.
  void finish_batch() {
    for (auto& [stem, file] : files_) {
      file.write_pending();
      file.checked = false;
    }
  }

 private:
  static void append_line(const event::LogEventRecord& record, std::string& out) { out += event::to_line(record); }

  CurrentFile& file_of(std::string_view stem) {
    for (auto& [name, file] : files_) {
      if (name == stem) return file;
    }
    files_.emplace_back(std::string(stem), CurrentFile{});
    files_.back().second.path = current_sink_path(root_, stem);
    return files_.back().second;
  }

  fs::path root_;
  std::uint64_t rotation_bytes_;
  std::size_t archive_count_;
  std::deque<std::pair<std::string, CurrentFile>> files_;  // a handful of stems
};

// The file line of a trace line, in three fixed parts around its time and its message:
// cut once from the line of the record every trace line stands for, so the two can never
// differ, and a trace line costs the escaping of its two texts.
class TraceLineShape {
 public:
  explicit TraceLineShape(event::LogBuildMetadata build) {
    event::LogEventRecord record;
    record.level = event::LogLevel::Info;
    record.source = event::LogSource::Host;
    record.category = "app.lifecycle";
    record.event = "legacy.trace";
    record.fields = nullptr;
    record.build = std::move(build);
    record.privacy = event::LogPrivacy::Local;
    // With both texts empty the line is {"ts":"" <middle> "" <end>, the middle ending
    // with the message's key.
    const std::string line = event::to_line(record);
    constexpr std::string_view kHead = "{\"ts\":\"\"";
    constexpr std::string_view kMessageKey = ",\"message\":";
    const std::size_t message = line.find(kMessageKey, kHead.size());
    middle_ = line.substr(kHead.size(), message + kMessageKey.size() - kHead.size());
    end_ = line.substr(message + kMessageKey.size() + 2);
  }

  void append(std::string& out, const TraceLine& line) const {
    out += "{\"ts\":";
    event::append_line_text(out, line.ts);
    out += middle_;
    event::append_line_text(out, line.message);
    out += end_;
  }

 private:
  std::string middle_;
  std::string end_;
};

void run_worker(fs::path root, config::LoggingConfig config, event::LogBuildMetadata build,
                std::shared_ptr<SinkChannel> channel) {
  std::error_code error;
  fs::create_directories(root / "logs" / "current", error);
  if (!error) fs::create_directories(root / "logs" / "archive", error);

  const std::uint64_t rotation_bytes = std::max<std::uint64_t>(config.max_file_mb, 1) * 1048576;
  const std::size_t archive_count =
      static_cast<std::size_t>(std::max<std::uint64_t>(config.max_archives_per_source, 1));
  CurrentFiles files(root, rotation_bytes, archive_count);
  const TraceLineShape trace_shape(std::move(build));

  std::vector<FileSinkCommand> batch;
  std::vector<std::string> written_texts;
  bool shutdown = false;
  std::chrono::steady_clock::time_point last_write{};
  while (!shutdown) {
    bool burst = false;
    {
      std::unique_lock lock(channel->mutex);
      channel->work.wait(lock, [&] { return !channel->queue.empty(); });
      burst = std::chrono::steady_clock::now() - last_write < kBurstGap;
      if (burst && !channel->hurry) {
        channel->gathering = true;
        channel->work.wait_for(lock, kGatherWindow, [&] {
          return channel->hurry || channel->queue.size() >= kGatherRecords;
        });
        channel->gathering = false;
      }
      channel->hurry = false;
      // After a quiet spell the room of the last burst goes back on both sides: the
      // queue gets a fresh one, and the batch's below.
      if (!burst && batch.capacity() > kGatherRecords) std::vector<FileSinkCommand>().swap(batch);
      batch.swap(channel->queue);
    }
    std::uint64_t count = 0;
    for (FileSinkCommand& command : batch) {
      if (std::holds_alternative<Shutdown>(command)) {
        // Records sent after the shutdown are dropped below with the rest of the queue.
        shutdown = true;
        break;
      }
      if (const auto* line = std::get_if<TraceLine>(&command)) {
        files.add_with(event::LogSource::Host, [&](std::string& out) { trace_shape.append(out, *line); });
      } else {
        files.add(*std::get<std::unique_ptr<event::LogEventRecord>>(command));
      }
      ++count;
    }
    // The batch's lines reach the files before `flush` hears of them.
    files.finish_batch();
    last_write = std::chrono::steady_clock::now();
    for (FileSinkCommand& command : batch) {
      if (written_texts.size() >= kSpareTexts) break;
      std::string* message = nullptr;
      if (auto* line = std::get_if<TraceLine>(&command)) {
        message = &line->message;
      } else if (auto* record = std::get_if<std::unique_ptr<event::LogEventRecord>>(&command)) {
        message = &(*record)->message;
      }
      if (!message) continue;
      std::string& text = *message;
      // A short text has no room of its own, and a long one is not worth keeping.
      if (text.capacity() > std::string().capacity() && text.capacity() <= kSpareTextBytes) {
        written_texts.push_back(std::move(text));
      }
    }
    // The room of a burst's batches is kept while the burst lasts.
    batch.clear();
    if (!burst && batch.capacity() > kGatherRecords) std::vector<FileSinkCommand>().swap(batch);
    {
      std::lock_guard lock(channel->mutex);
      channel->handled += count;
      for (std::string& text : written_texts) {
        if (channel->spare_texts.size() >= kSpareTexts) break;
        channel->spare_texts.push_back(std::move(text));
      }
    }
    written_texts.clear();
    channel->handled_more.notify_all();
  }

  std::lock_guard lock(channel->mutex);
  channel->receiver_gone = true;
  // Whatever is still queued will never be written.
  channel->handled = channel->sent;
  channel->queue.clear();
  channel->handled_more.notify_all();
}

}  // namespace

FileSinkHandle::FileSinkHandle(std::shared_ptr<SinkChannel> channel, std::thread thread)
    : channel_(std::move(channel)), thread_(std::move(thread)) {}

FileSinkHandle::~FileSinkHandle() {
  {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->receiver_gone) {
      channel_->queue.emplace_back(Shutdown{});
      ++channel_->sent;
      channel_->hurry = true;
    }
  }
  channel_->work.notify_one();
  if (thread_.joinable()) thread_.join();
}

namespace {

// Queues the command, wakes the thread when it waits for it, and takes a spare text when
// asked to.
template <class Command>
std::string queue_record(SinkChannel& channel, Command&& command, bool take_spare) {
  bool wake = false;
  std::string spare;
  {
    std::lock_guard lock(channel.mutex);
    if (channel.receiver_gone) return spare;
    channel.queue.emplace_back(std::forward<Command>(command));
    ++channel.sent;
    wake = !channel.gathering || channel.queue.size() >= kGatherRecords;
    if (take_spare && !channel.spare_texts.empty()) {
      spare = std::move(channel.spare_texts.back());
      channel.spare_texts.pop_back();
    }
  }
  if (wake) channel.work.notify_one();
  spare.clear();
  return spare;
}

}  // namespace

void FileSinkHandle::send(event::LogEventRecord&& record) const {
  (void)queue_record(*channel_, std::make_unique<event::LogEventRecord>(std::move(record)), false);
}

std::string FileSinkHandle::send_taking_spare(event::LogEventRecord&& record) const {
  return queue_record(*channel_, std::make_unique<event::LogEventRecord>(std::move(record)), true);
}

std::string FileSinkHandle::send_trace_line_taking_spare(TraceLine&& line) const {
  return queue_record(*channel_, std::move(line), true);
}

bool FileSinkHandle::flush(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(channel_->mutex);
  std::uint64_t target = channel_->sent;
  if (channel_->handled < target) {
    channel_->hurry = true;
    channel_->work.notify_one();
  }
  return channel_->handled_more.wait_for(lock, timeout,
                                    [&] { return channel_->handled >= target; });
}

std::unique_ptr<FileSinkHandle> spawn_file_sink(fs::path root, config::LoggingConfig config,
                                                event::LogBuildMetadata build) {
  auto channel = std::make_shared<SinkChannel>();
  std::thread thread;
  try {
    thread = std::thread(run_worker, std::move(root), std::move(config), std::move(build), channel);
  } catch (const std::system_error&) {
    // Without its thread the sink accepts nothing: logging stays silent.
    channel->receiver_gone = true;
  }
  return std::make_unique<FileSinkHandle>(std::move(channel), std::move(thread));
}

fs::path current_sink_path(const fs::path& root, std::string_view stem) {
  return root / "logs" / "current" / fmt::format("{}.ndjson", stem);
}

}  // namespace vantor::logging::file_sink
