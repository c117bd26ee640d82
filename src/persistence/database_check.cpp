#include "persistence/database_check.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "platform/damaged_file.h"

namespace vantor::persistence {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kQuickCheckLimit = 64ull << 20;
constexpr std::string_view kMagic{"SQLite format 3\0", 16};

struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileState&) const = default;
};

// The files checked in this process, as they were when checked. A lock per path keeps
// two first openings on different threads from checking (and moving) one file twice.
struct Checked {
  std::mutex lock;
  std::unordered_map<std::string, FileState> files;
};

Checked& checked() {
  static Checked all;
  return all;
}

std::uint32_t big_endian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// What is wrong with the file's header, or nothing.
std::optional<std::string> header_damage(const fs::path& file, std::uintmax_t size) {
  std::array<unsigned char, 100> header{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;  // not readable here: the open reports it
  in.read(reinterpret_cast<char*>(header.data()), header.size());
  if (in.gcount() < 100) return fmt::format("not a SQLite database: only {} bytes", size);
  if (std::string_view(reinterpret_cast<const char*>(header.data()), kMagic.size()) != kMagic) {
    return std::string("not a SQLite database: its header is not SQLite's");
  }
  std::uint32_t page_size = big_endian(&header[16], 2);
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || (page_size & (page_size - 1)) != 0) {
    return fmt::format("not a SQLite database: page size {}", page_size);
  }
  const std::uint32_t pages = big_endian(&header[28], 4);
  // The header's page count holds only when the change counter matches the number it
  // was valid for.
  const bool count_valid = pages != 0 && big_endian(&header[24], 4) == big_endian(&header[92], 4);
  if (count_valid && size < static_cast<std::uintmax_t>(pages) * page_size) {
    return fmt::format("cut short: {} of the {} bytes its header counts", size,
                       static_cast<std::uintmax_t>(pages) * page_size);
  }
  return std::nullopt;
}

bool busy(const SQLite::Exception& failure) {
  const int code = failure.getErrorCode() & 0xff;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_CANTOPEN || code == SQLITE_PERM ||
         code == SQLITE_READONLY || code == SQLITE_NOMEM;
}

// What SQLite itself finds wrong with the file, or nothing.
std::optional<std::string> content_damage(const fs::path& file, std::uintmax_t size) {
  try {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX);
    db.setBusyTimeout(5000);
    if (size <= kQuickCheckLimit) {
      SQLite::Statement check(db, "PRAGMA quick_check");
      std::string first;
      if (check.executeStep()) first = check.getColumn(0).getString();
      if (first != "ok") return "SQLite's quick check: " + first;
    } else {
      (void)db.execAndGet("SELECT count(*) FROM sqlite_master").getInt64();
    }
  } catch (const SQLite::Exception& failure) {
    if (busy(failure)) return std::nullopt;
    return std::string(failure.what());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool set_aside_damaged_database(const fs::path& file, std::string_view rebuilt) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const FileState state{info.st_dev, info.st_ino};
  const std::string key = file.lexically_normal().string();
  Checked& all = checked();
  std::lock_guard guard(all.lock);
  if (auto found = all.files.find(key); found != all.files.end() && found->second == state) return false;
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  std::optional<std::string> damage;
  if (size > 0) {
    damage = header_damage(file, size);
    if (!damage) damage = content_damage(file, size);
  }
  if (!damage) {
    all.files[key] = state;
    return false;
  }
  const platform::DamagedFileNotice notice = platform::set_aside_and_report(
      file, platform::SetAside::move, *damage, std::string(rebuilt), {"-wal", "-shm", "-journal"});
  // One that could not be moved stays in use as it is, told once.
  if (notice.aside.empty()) all.files[key] = state;
  return !notice.aside.empty();
}

}  // namespace vantor::persistence
