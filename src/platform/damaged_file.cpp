#include "platform/damaged_file.h"

#include <deque>
#include <iostream>
#include <mutex>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/io_error.h"

namespace vantor::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeptNotices = 200;

struct Notices {
  std::mutex lock;
  std::deque<DamagedFileNotice> kept;
  std::vector<DamagedFileNotice> waiting;  // made before a reporter was installed
  DamagedFileReporter reporter;
};

Notices& notices() {
  static Notices all;
  return all;
}

bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

Result<void> move_or_copy(const fs::path& from, const fs::path& to, SetAside how) {
  std::error_code error;
  if (how == SetAside::move) {
    fs::rename(from, to, error);
  } else {
    fs::copy_file(from, to, fs::copy_options::none, error);
  }
  if (error) return fail(os_error(error));
  return {};
}

}  // namespace

Result<fs::path> set_damaged_file_aside(const fs::path& file, SetAside how, const std::vector<std::string>& suffixes) {
  // unique_ms never gives one value twice in a process, so two damaged files found in
  // the same millisecond (or one found twice) never share a name.
  const std::string stamp = ".corrupt-" + std::to_string(unique_ms());
  const fs::path aside = file.string() + stamp;
  if (auto done = move_or_copy(file, aside, how); !done) return fail(done.error());
  for (const std::string& suffix : suffixes) {
    const fs::path companion = file.string() + suffix;
    if (!present(companion)) continue;
    // A companion left behind would be taken for the new file's: it goes too, whatever
    // the outcome for the others.
    (void)move_or_copy(companion, aside.string() + suffix, how);
  }
  return aside;
}

void report_damaged_file(DamagedFileNotice notice) {
  if (notice.at_ms == 0) notice.at_ms = now_ms();
  std::cerr << fmt::format("[Vantor] damaged file {}: {}; {}{}\n", notice.file, notice.reason, notice.outcome,
                           notice.aside.empty() ? "" : fmt::format(" (kept aside as {})", notice.aside));
  DamagedFileReporter reporter;
  {
    Notices& all = notices();
    std::lock_guard guard(all.lock);
    all.kept.push_back(notice);
    if (all.kept.size() > kKeptNotices) all.kept.pop_front();
    if (!all.reporter) {
      all.waiting.push_back(std::move(notice));
      return;
    }
    reporter = all.reporter;
  }
  reporter(notice);
}

DamagedFileNotice set_aside_and_report(const fs::path& file, SetAside how, std::string reason, std::string outcome,
                                       const std::vector<std::string>& suffixes) {
  DamagedFileNotice notice;
  notice.file = file.string();
  notice.outcome = std::move(outcome);
  if (auto aside = set_damaged_file_aside(file, how, suffixes)) {
    notice.aside = aside->string();
    notice.reason = std::move(reason);
  } else {
    notice.reason = fmt::format("{}; setting it aside failed: {}", reason, aside.error());
  }
  report_damaged_file(notice);
  return notice;
}

void set_damaged_file_reporter(DamagedFileReporter reporter) {
  std::vector<DamagedFileNotice> waiting;
  {
    Notices& all = notices();
    std::lock_guard guard(all.lock);
    all.reporter = reporter;
    if (reporter) waiting.swap(all.waiting);
  }
  for (const DamagedFileNotice& notice : waiting) reporter(notice);
}

std::vector<DamagedFileNotice> damaged_file_notices() {
  Notices& all = notices();
  std::lock_guard guard(all.lock);
  return {all.kept.begin(), all.kept.end()};
}

}  // namespace vantor::platform
