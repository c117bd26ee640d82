#include "persistence/session_record_writes.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace vantor::persistence {

namespace {

struct NotedWrite {
  std::uint64_t write = 0;
  bool appended_only = false;
  std::size_t named = 0;   // how many sessions the write named
  std::string session_id;  // the one it named
};

// The latest writes of the latest store noted; a reader further behind walks
// afresh.
constexpr std::size_t kNotedWrites = 256;

struct WriteLog {
  std::mutex lock;
  std::uint64_t store = 0;
  std::deque<NotedWrite> writes;
};

WriteLog& write_log() {
  static auto* log = new WriteLog();  // never destroyed: a write may run while the process exits
  return *log;
}

}  // namespace

void note_session_records_write(std::uint64_t store, std::uint64_t write,
                                const std::vector<std::string_view>& session_ids, bool appended_only) {
  WriteLog& log = write_log();
  std::lock_guard lock(log.lock);
  if (log.store != store) {
    log.store = store;
    log.writes.clear();
  }
  if (!log.writes.empty() && log.writes.back().write >= write) log.writes.clear();
  NotedWrite& noted = log.writes.emplace_back();
  noted.write = write;
  noted.appended_only = appended_only;
  noted.named = session_ids.size();
  if (session_ids.size() == 1) noted.session_id = std::string(session_ids.front());
  if (log.writes.size() > kNotedWrites) log.writes.pop_front();
}

bool session_records_only_appended_since(std::uint64_t store, std::uint64_t from, std::uint64_t to,
                                         std::string_view session_id) {
  if (to < from) return false;
  if (to == from) return true;
  WriteLog& log = write_log();
  std::lock_guard lock(log.lock);
  if (log.store != store) return false;
  std::uint64_t expected = from + 1;
  for (const NotedWrite& noted : log.writes) {
    if (noted.write <= from) continue;
    if (noted.write > to) break;
    if (noted.write != expected) return false;  // a write between was not noted
    if (noted.named > 1) return false;
    if (noted.named == 1 && (noted.session_id != session_id || !noted.appended_only)) return false;
    ++expected;
  }
  return expected == to + 1;
}

}  // namespace vantor::persistence
