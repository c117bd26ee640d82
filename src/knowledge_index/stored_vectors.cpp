// src/knowledge_index/stored_vectors.cpp
#include "knowledge_index/stored_vectors.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>

#include "base/json.h"
#include "base/json_cursor.h"
#include "media_generation/embeddings.h"

namespace vantor::knowledge_index::stored_vectors {
namespace {

// Reads a JSON array of numbers; false for anything else, trailing text included.
bool read_number_array(std::string_view text, std::vector<double>& numbers) {
  JsonCursor cursor(text);
  cursor.skip_whitespace();
  if (cursor.at_end() || cursor.peek() != '[' || !cursor.enter()) return false;
  cursor.skip_whitespace();
  if (!cursor.at_end() && cursor.peek() == ']') {
    cursor.advance();
  } else {
    Json number;
    while (true) {
      cursor.skip_whitespace();
      if (cursor.at_end() || !(cursor.peek() == '-' || (cursor.peek() >= '0' && cursor.peek() <= '9'))) return false;
      if (!cursor.parse_number(number)) return false;
      numbers.push_back(number.get<double>());
      cursor.skip_whitespace();
      if (cursor.at_end()) return false;
      const char next = cursor.peek();
      cursor.advance();
      if (next == ']') break;
      if (next != ',') return false;
    }
  }
  cursor.leave();
  return cursor.expect_end();
}

// The length of the JSON number at the start of `text` (an optional minus, no leading
// zeros, an optional fraction and exponent), 0 when there is none.
std::size_t json_number_length(std::string_view text) {
  std::size_t at = 0;
  auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - from;
  };
  if (at < text.size() && text[at] == '-') ++at;
  if (at >= text.size()) return 0;
  if (text[at] == '0') {
    ++at;
  } else if (digits() == 0) {
    return 0;
  }
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (digits() == 0) return 0;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (digits() == 0) return 0;
  }
  return at;
}

// The vectors as this program writes them: "[", numbers split by single commas, "]",
// no white space, each number read by from_chars. False for anything else (a number
// from_chars will not take included), which then takes the whole parse.
bool read_compact_number_array(std::string_view text, std::vector<double>& numbers) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  std::string_view rest = text.substr(1, text.size() - 2);
  if (rest.empty()) return true;
  while (true) {
    const std::size_t length = json_number_length(rest);
    if (length == 0) return false;
    double value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + length, value);
    if (error != std::errc() || end != rest.data() + length || std::isinf(value)) return false;
    numbers.push_back(value);
    if (length == rest.size()) return true;
    if (rest[length] != ',') return false;
    rest.remove_prefix(length + 1);
  }
}

constexpr std::string_view kCompactDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kCompactMark = '~';
// A digit holds five bits of a number, lowest first, and a flag saying another follows.
constexpr unsigned kDigitBits = 5;
constexpr unsigned kMoreFlag = 1u << kDigitBits;

int compact_digit_value(char digit) {
  if (digit >= 'A' && digit <= 'Z') return digit - 'A';
  if (digit >= 'a' && digit <= 'z') return digit - 'a' + 26;
  if (digit >= '0' && digit <= '9') return digit - '0' + 52;
  if (digit == '-') return 62;
  if (digit == '_') return 63;
  return -1;
}

// The whole numbers of a compact vector text, false for any other text.
bool read_compact_counts(std::string_view text, std::vector<std::int64_t>& counts) {
  if (text.empty() || text.front() != kCompactMark) return false;
  std::uint64_t value = 0;
  unsigned shift = 0;
  bool open = false;
  for (std::size_t at = 1; at < text.size(); ++at) {
    const int digit = compact_digit_value(text[at]);
    if (digit < 0 || shift > 60) return false;
    value |= static_cast<std::uint64_t>(digit & (kMoreFlag - 1)) << shift;
    if ((digit & kMoreFlag) != 0) {
      shift += kDigitBits;
      open = true;
      continue;
    }
    // Zigzag: the sign is the lowest bit.
    counts.push_back(static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1));
    value = 0;
    shift = 0;
    open = false;
  }
  return !open;
}

}  // namespace

std::string local_vector_text(std::string_view text) {
  const auto counts = media_generation::local_embedding_counts(text);
  std::string out(1, kCompactMark);
  for (const std::int64_t count : counts) {
    auto value = (static_cast<std::uint64_t>(count) << 1) ^ static_cast<std::uint64_t>(count >> 63);
    while (value >= kMoreFlag) {
      out += kCompactDigits[(value & (kMoreFlag - 1)) | kMoreFlag];
      value >>= kDigitBits;
    }
    out += kCompactDigits[value];
  }
  return out;
}

std::optional<std::vector<double>> parse(std::string_view text) {
  if (!text.empty() && text.front() == kCompactMark) {
    std::vector<std::int64_t> counts;
    counts.reserve(media_generation::kLocalEmbeddingDimensions);
    if (!read_compact_counts(text, counts)) return std::nullopt;
    return media_generation::normalized_local_embedding(counts);
  }
  std::vector<double> numbers;
  numbers.reserve(media_generation::kLocalEmbeddingDimensions);
  if (read_compact_number_array(text, numbers)) return numbers;
  numbers.clear();
  if (read_number_array(text, numbers)) return numbers;
  return std::nullopt;
}

double cosine(std::span<const double> query, std::span<const double> stored) {
  const std::size_t common = std::min(query.size(), stored.size());
  if (common == 0) return 0.0;
  double dot = 0.0;
  double query_norm = 0.0;
  double stored_norm = 0.0;
  for (std::size_t i = 0; i < common; ++i) {
    dot += query[i] * stored[i];
    query_norm += query[i] * query[i];
    stored_norm += stored[i] * stored[i];
  }
  if (query_norm <= 0.0 || stored_norm <= 0.0) return 0.0;
  return dot / (std::sqrt(query_norm) * std::sqrt(stored_norm));
}

// The rows kept for one catalog file at one generation. Never changed once published:
// a pass reads the one it took without a lock, and a pass that read rows publishes a
// new one holding them.
struct VectorPass::Table {
  std::string catalog_file;
  std::uint64_t generation = 0;
  std::unordered_map<std::int64_t, std::shared_ptr<const Row>> rows;
};

namespace {

struct Kept {
  std::mutex mutex;
  std::atomic<std::uint64_t> generation{0};
  std::shared_ptr<const VectorPass::Table> table;
};

Kept& kept() {
  static Kept instance;
  return instance;
}

}  // namespace

void catalog_changed() {
  Kept& k = kept();
  std::shared_ptr<const VectorPass::Table> dropped;
  {
    std::lock_guard lock(k.mutex);
    k.generation.fetch_add(1, std::memory_order_acq_rel);
    dropped = std::move(k.table);
  }
  // Freed outside the lock: a full table is thousands of rows.
}

std::size_t kept_rows() {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  return k.table ? k.table->rows.size() : 0;
}

VectorPass::VectorPass(std::string catalog_file) : catalog_file_(std::move(catalog_file)) {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  generation_ = k.generation.load(std::memory_order_acquire);
  if (catalog_file_.empty()) return;
  if (k.table && k.table->catalog_file == catalog_file_ && k.table->generation == generation_) kept_ = k.table;
}

double VectorPass::similarity(std::span<const double> query, std::int64_t rowid, std::string_view text) {
  if (kept_) {
    if (auto found = kept_->rows.find(rowid); found != kept_->rows.end() && found->second->text == text) {
      return cosine(query, found->second->values);
    }
  }
  auto row = std::make_shared<Row>();
  row->text.assign(text);
  if (auto values = parse(text)) row->values = std::move(*values);
  const double out = cosine(query, row->values);
  read_.emplace_back(rowid, std::move(row));
  return out;
}

VectorPass::~VectorPass() {
  // A connection without a file (one in memory) has nothing to keep its rows by.
  if (read_.empty() || catalog_file_.empty()) return;
  try {
    Kept& k = kept();
    std::shared_ptr<const Table> replaced;
    std::lock_guard lock(k.mutex);
    // Rows read from a state of the catalog that has since changed are not kept.
    if (k.generation.load(std::memory_order_acquire) != generation_) return;
    auto table = std::make_shared<Table>();
    table->catalog_file = catalog_file_;
    table->generation = generation_;
    // Another catalog's rows make way, one catalog being searched at a time, and so do
    // all the rows kept when these would not fit beside them: the rows of the source
    // searched last are the ones the next search most likely reads again.
    if (k.table && k.table->catalog_file == catalog_file_ && k.table->generation == generation_ &&
        k.table->rows.size() + read_.size() <= kMostKeptRows) {
      table->rows = k.table->rows;
    }
    for (auto& [rowid, row] : read_) {
      auto found = table->rows.find(rowid);
      if (found != table->rows.end()) {
        found->second = std::move(row);
      } else if (table->rows.size() < kMostKeptRows) {
        table->rows.emplace(rowid, std::move(row));
      }
    }
    replaced = std::move(k.table);
    k.table = std::move(table);
  } catch (const std::exception&) {
    // Without memory to keep them the rows are read again next time.
  }
}

}  // namespace vantor::knowledge_index::stored_vectors
