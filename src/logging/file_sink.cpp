#include "logging/file_sink.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <zstd.h>

#include "base/clock.h"
#include "base/result.h"
#include "logging/file_io.h"

namespace vantor::logging::file_sink {

namespace fs = std::filesystem;

struct Shutdown {};
using FileSinkCommand = std::variant<event::LogEventRecord, Shutdown>;

// An unbounded queue of commands with any number of senders and one receiver.
struct SinkChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<FileSinkCommand> queue;
  bool receiver_gone = false;
  std::uint64_t sent = 0;
  std::uint64_t handled = 0;
};

namespace {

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

void run_worker(fs::path root, config::LoggingConfig config, std::shared_ptr<SinkChannel> channel) {
  std::error_code error;
  fs::create_directories(root / "logs" / "current", error);
  if (!error) fs::create_directories(root / "logs" / "archive", error);

  const std::uint64_t rotation_bytes = std::max<std::uint64_t>(config.max_file_mb, 1) * 1048576;
  const std::size_t archive_count =
      static_cast<std::size_t>(std::max<std::uint64_t>(config.max_archives_per_source, 1));

  while (true) {
    FileSinkCommand command;
    {
      std::unique_lock lock(channel->mutex);
      channel->changed.wait(lock, [&] { return !channel->queue.empty(); });
      command = std::move(channel->queue.front());
      channel->queue.pop_front();
    }
    if (std::holds_alternative<Shutdown>(command)) break;
    try {
      const auto& record = std::get<event::LogEventRecord>(command);
      std::string_view stem = event::source_file_stem(record.source);
      // A failed rotation or write loses the record; nothing reports it, logging stays
      // silent, and the next record of the stem tries again.
      if (rotate_if_needed(root, stem, rotation_bytes, archive_count)) {
        std::string line = event::to_line(record);
        line.push_back('\n');
        (void)file_io::append_file(current_sink_path(root, stem), line);
      }
    } catch (...) {
      // Out of memory while formatting: the record is dropped, the sink goes on.
    }
    {
      std::lock_guard lock(channel->mutex);
      ++channel->handled;
    }
    channel->changed.notify_all();
  }

  std::lock_guard lock(channel->mutex);
  channel->receiver_gone = true;
  // Whatever is still queued will never be written.
  channel->handled = channel->sent;
  channel->queue.clear();
  channel->changed.notify_all();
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
    }
  }
  channel_->changed.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FileSinkHandle::send(event::LogEventRecord record) const {
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->receiver_gone) return;
    channel_->queue.emplace_back(std::move(record));
    ++channel_->sent;
  }
  channel_->changed.notify_all();
}

bool FileSinkHandle::flush(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(channel_->mutex);
  std::uint64_t target = channel_->sent;
  return channel_->changed.wait_for(lock, timeout,
                                    [&] { return channel_->handled >= target; });
}

std::unique_ptr<FileSinkHandle> spawn_file_sink(fs::path root, config::LoggingConfig config) {
  auto channel = std::make_shared<SinkChannel>();
  std::thread thread;
  try {
    thread = std::thread(run_worker, std::move(root), std::move(config), channel);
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
