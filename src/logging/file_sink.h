#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "logging/config.h"
#include "logging/event.h"

// The one writer of the current log files: a thread that appends each record it is
// sent as one NDJSON line to logs/current/<stem>.ndjson, and before a write moves a
// file that reached the rotation size into logs/archive as a zstd archive, keeping the
// newest archives of each stem. Callers never wait for disk work.
namespace vantor::logging::file_sink {

struct SinkChannel;

// A trace line of the back end: the "info" record of source "host", category
// "app.lifecycle" and event "legacy.trace" whose message (already redacted) is the given
// text, stamped with the sink's build. It reaches the file as exactly that record's line;
// only the two texts travel, since one is written for every streamed fragment.
struct TraceLine {
  std::string ts;  // epoch milliseconds in decimal
  std::string message;
};

class FileSinkHandle {
 public:
  FileSinkHandle(std::shared_ptr<SinkChannel> channel, std::thread thread);
  // Asks the thread to end after the records sent so far, and waits for it.
  ~FileSinkHandle();
  FileSinkHandle(const FileSinkHandle&) = delete;
  FileSinkHandle& operator=(const FileSinkHandle&) = delete;

  // Hands one record to the thread; never blocks on disk. Dropped once the thread ended.
  // Taken by reference to be moved once, straight into the queue.
  void send(event::LogEventRecord&& record) const;
  // The same, giving back the emptied room of a message already written (or an empty
  // text), for the caller's next record: texts then go round between the sender and the
  // writer instead of being made on one thread and freed on the other.
  std::string send_taking_spare(event::LogEventRecord&& record) const;
  // A trace line, in the same way.
  std::string send_trace_line_taking_spare(TraceLine&& line) const;

  // Waits until every record sent before this call has been handled, or `timeout`
  // passed. True when they were.
  bool flush(std::chrono::milliseconds timeout) const;

 private:
  std::shared_ptr<SinkChannel> channel_;
  std::thread thread_;
};

// Starts the sink thread for the logging root folder; trace lines carry `build`.
std::unique_ptr<FileSinkHandle> spawn_file_sink(std::filesystem::path root,
                                                config::LoggingConfig config,
                                                event::LogBuildMetadata build = {});

// logs/current/<stem>.ndjson under the root.
std::filesystem::path current_sink_path(const std::filesystem::path& root, std::string_view stem);

}  // namespace vantor::logging::file_sink
