#include "knowledge_index/fulltext_index.h"

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <xapian.h>

#include "base/io_error.h"
#include "base/json.h"
#include "base/json_cursor.h"
#include "base/siphash.h"
#include "knowledge_index/engine_time.h"
#include "knowledge_index/mod.h"
#include "platform/regular_file.h"

namespace vantor::knowledge_index::fulltext_index {

namespace {

namespace fs = std::filesystem;

// Term prefixes of the six fields. The two ids are single boolean terms; the four texts
// are positional words.
constexpr const char* kBlockIdPrefix = "Q";
constexpr const char* kSourceIdPrefix = "XS";
struct TextField {
  const char* name;
  const char* prefix;
};
constexpr TextField kTextFields[] = {
    {"title", "S"}, {"relative_path", "P"}, {"text", "XT"}, {"normalized_text", "XN"}};

// The two ids are also kept as document values, which a search reads for each hit far more
// cheaply than the stored fields (compressed, and holding the block texts). A document
// written before they were kept has them empty, and its stored fields are read instead.
// The source id is kept only where its term is a digest: a search compares it only then,
// since a whole id's term already matches that source alone.
constexpr Xapian::valueno kBlockIdSlot = 0;
constexpr Xapian::valueno kSourceIdSlot = 1;

// Written into every index so a search can tell an index of another layout from ours.
constexpr const char* kFieldsMetadataKey = "fields";
constexpr const char* kFieldList = "block_id source_id title relative_path text normalized_text";

// Most blocks give the engine the same words at the same steps from their text and from
// their normalized text (the text lowered, its punctuation made spaces), and the positions
// of the two were half the index. Such a block keeps the positions of its text's words
// only: its normalized words carry their counts, so every score stays what it was, and a
// phrase or proximity query of the normalized text is checked there against the text's
// words. A block whose two texts give other words (an apostrophe, a dotted number) keeps
// the positions of both and carries the marker term, and its phrases are checked as
// written. An index says by this metadata value that it is written so; one written before
// keeps every position and is searched as it was.
constexpr const char* kPositionsMetadataKey = "normalized_positions";
constexpr const char* kPositionsShared = "shared with text";
constexpr const char* kOwnNormalizedPositionsTerm = "XK";

// The engine keeps a position list per word and document, most of it the key, and nearly
// every word stands once in its block: the lists were the index's largest table. An index
// written so (this metadata value says it) keeps no positions in the engine; each document
// carries its words' positions in its data instead, about a byte each, and a phrase or
// proximity query is checked against them (`PositionCheck`). The query's words still match
// and score as the engine scores the query itself.
constexpr const char* kPositionsStoreKey = "positions";
constexpr const char* kPositionsInData = "document data";

constexpr const char* kBuildingSuffix = ".building";
constexpr const char* kRetiredSuffix = ".retired";
constexpr const char* kPartsSuffix = ".parts";

// The engine refuses terms longer than 245 bytes; a longer id is kept as a digest term.
// A search still compares the stored id exactly, so a digest collision cannot mix sources.
constexpr std::size_t kMaxTermBytes = 240;

std::mutex& rebuild_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Held shared by every search and exclusively while a new index takes the old one's place,
// so no search of this process sees the folder missing between the two renames.
std::shared_mutex& swap_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}

// The kept block id of every document of one opened index, by document number: the ids
// one after another in one buffer, and where each ends. Read in one walk of the value
// stream when an index is opened (1.4 ms for 20,000 blocks), it turns each hit's id into
// a look-up, where walking the stream to a search's hits cost it about as much as the
// engine's match. It takes 4 bytes per document number and the ids' own bytes: 0.42 MB
// per 10,000 blocks of ids of 38 bytes. An index whose table would pass
// kMostBlockIdBytes gets none, and its searches walk the stream.
class BlockIdTable {
 public:
  // The table of `db`, or none when it would be too large.
  static std::shared_ptr<const BlockIdTable> read(const Xapian::Database& db);

  // The kept id of `document`; empty for one written before the ids were kept as values.
  std::string_view id_of(Xapian::docid document) const {
    if (document == 0 || document >= ends_.size()) return {};
    return std::string_view(ids_).substr(ends_[document - 1], ends_[document] - ends_[document - 1]);
  }

 private:
  std::string ids_;
  // ends_[0] is 0; the id of document d ends at ends_[d].
  std::vector<std::uint32_t> ends_;
};

constexpr std::size_t kMostBlockIdBytes = 16 * 1024 * 1024;

std::shared_ptr<const BlockIdTable> BlockIdTable::read(const Xapian::Database& db) {
  const Xapian::docid last = db.get_lastdocid();
  std::size_t bytes = (std::size_t(last) + 1) * sizeof(std::uint32_t);
  if (bytes > kMostBlockIdBytes) return nullptr;
  auto table = std::make_shared<BlockIdTable>();
  table->ends_.reserve(std::size_t(last) + 1);
  table->ends_.push_back(0);
  const Xapian::ValueIterator end = db.valuestream_end(kBlockIdSlot);
  for (Xapian::ValueIterator value = db.valuestream_begin(kBlockIdSlot); value != end; ++value) {
    const Xapian::docid document = value.get_docid();
    if (document > last) break;
    const std::string id = *value;
    bytes += id.size();
    if (bytes > kMostBlockIdBytes) return nullptr;
    // Documents before this one without a kept id get an empty one.
    table->ends_.resize(document, static_cast<std::uint32_t>(table->ids_.size()));
    table->ids_ += id;
    table->ends_.push_back(static_cast<std::uint32_t>(table->ids_.size()));
  }
  table->ends_.resize(std::size_t(last) + 1, static_cast<std::uint32_t>(table->ids_.size()));
  table->ids_.shrink_to_fit();
  return table;
}

// An opened index with its query parser and block id table, kept between searches:
// opening the index and setting up the parser cost a search about as much as reading its
// hits. Each is lent to one search at a time, and all are dropped whenever the index
// changes or another takes its place (under the swap lock, which no search holds then),
// so a kept one never reads a revision moved on under it nor keeps a replaced index's
// files open.
struct KeptIndex {
  std::string folder;
  // The index's version file as it was before the index was opened: any commit, or
  // another index in the folder, writes another, which lets the kept one go.
  std::string version;
  Xapian::Database db;
  Xapian::QueryParser parser;
  // Read from `db` itself; none when the index is too large for one.
  std::shared_ptr<const BlockIdTable> block_ids;
  // Whether the index's blocks share their text's positions with their normalized words.
  bool positions_shared = false;
  // Whether its documents keep their positions in their data.
  bool positions_in_data = false;
};

// The engine's version file of the index in `folder` (empty when it cannot be read).
std::string version_file_text(const fs::path& folder) {
  return platform::read_regular_file(folder / "iamglass").value_or(std::string());
}

// Enough for the searches that run at once.
constexpr std::size_t kMostKeptIndexes = 4;

struct KeptIndexes {
  std::mutex mutex;
  std::vector<KeptIndex> idle;
  // The tables of the kept indexes and those lent out, so an index opened beside one of
  // the same revision takes its table instead of reading another. Each goes with the
  // last index holding it.
  struct SharedTable {
    std::string folder;
    std::string version;
    std::string uuid;
    Xapian::rev revision = 0;
    std::weak_ptr<const BlockIdTable> table;
  };
  std::vector<SharedTable> tables;
};

KeptIndexes& kept_indexes() {
  static KeptIndexes kept;
  return kept;
}

// The block id table of `opened`, shared with any other index opened at the same
// revision of the same index. The version file read before opening alone could name an
// earlier revision than the one opened, so the opened one's own identity and revision
// are compared too.
std::shared_ptr<const BlockIdTable> block_id_table(const KeptIndex& opened) {
  auto& indexes = kept_indexes();
  const std::string uuid = opened.db.get_uuid();
  const Xapian::rev revision = opened.db.get_revision();
  auto same = [&](const KeptIndexes::SharedTable& shared) {
    return shared.folder == opened.folder && shared.version == opened.version && shared.uuid == uuid &&
           shared.revision == revision;
  };
  auto find_shared = [&]() -> std::shared_ptr<const BlockIdTable> {
    for (const auto& shared : indexes.tables) {
      if (same(shared)) return shared.table.lock();
    }
    return nullptr;
  };
  {
    std::lock_guard guard(indexes.mutex);
    if (auto table = find_shared()) return table;
  }
  auto table = BlockIdTable::read(opened.db);
  if (!table) return nullptr;
  std::lock_guard guard(indexes.mutex);
  // Another search may have read the same one meanwhile.
  if (auto shared = find_shared()) return shared;
  std::erase_if(indexes.tables,
                [&](const KeptIndexes::SharedTable& shared) { return shared.table.expired() || same(shared); });
  indexes.tables.push_back(KeptIndexes::SharedTable{opened.folder, opened.version, uuid, revision, table});
  return table;
}

// Called with the swap lock held exclusively.
void drop_kept_indexes() {
  std::vector<KeptIndex> dropped;
  {
    std::lock_guard guard(kept_indexes().mutex);
    dropped.swap(kept_indexes().idle);
  }
}

std::string boolean_term(std::string_view prefix, std::string_view value) {
  std::string term = std::string(prefix) + std::string(value);
  if (term.size() <= kMaxTermBytes) return term;
  auto hasher = SipHasher::sip13();
  hasher.write(value);
  return fmt::format("{}#{:016x}", prefix, hasher.finish());
}

// Whether the source's term is a digest of its id rather than the id itself.
bool source_term_is_digest(std::string_view source_id) {
  return std::string_view(kSourceIdPrefix).size() + source_id.size() > kMaxTermBytes;
}

std::string engine_error_text(const Xapian::Error& error) {
  std::string text = error.get_msg().empty() ? std::string(error.get_type()) : error.get_msg();
  // The system's reason (a full disk) comes apart from the message; it is what the user
  // can act on.
  const char* reason = error.get_error_string();
  if (reason != nullptr && *reason != '\0' && text.find(reason) == std::string::npos) {
    text += fmt::format(" ({})", reason);
  }
  return text;
}

Result<void> remove_path(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return fail(os_error(error));
  return {};
}

// Whether the words of `normalized` (prefixed by the normalized text's prefix) are those
// of `document`'s text field, each at the same steps, `shift` further on.
bool same_words_as_text(const Xapian::Document& document, const Xapian::Document& normalized, Xapian::termpos shift) {
  const std::string_view text_prefix = kTextFields[2].prefix;
  const std::string_view normalized_prefix = kTextFields[3].prefix;
  Xapian::TermIterator text = document.termlist_begin();
  const Xapian::TermIterator text_end = document.termlist_end();
  text.skip_to(std::string(text_prefix));
  Xapian::TermIterator word = normalized.termlist_begin();
  const Xapian::TermIterator words_end = normalized.termlist_end();
  word.skip_to(std::string(normalized_prefix));
  for (; word != words_end; ++word, ++text) {
    const std::string term = *word;
    if (!term.starts_with(normalized_prefix)) break;
    if (text == text_end) return false;
    const std::string text_term = *text;
    if (!text_term.starts_with(text_prefix) ||
        std::string_view(text_term).substr(text_prefix.size()) != std::string_view(term).substr(normalized_prefix.size()) ||
        text.get_wdf() != word.get_wdf()) {
      return false;
    }
    Xapian::PositionIterator at = text.positionlist_begin();
    const Xapian::PositionIterator at_end = text.positionlist_end();
    for (Xapian::PositionIterator place = word.positionlist_begin(); place != word.positionlist_end(); ++place, ++at) {
      if (at == at_end || *at + shift != *place) return false;
    }
    if (at != at_end) return false;
  }
  // No word of the text is left over.
  return text == text_end || !std::string(*text).starts_with(text_prefix);
}

// Whether a document keeps the positions of `term`: the words of the title, the path and
// the text always, those of the normalized text only in a block that carries the marker
// term (`own_normalized`), the id terms and the marker never.
bool keeps_positions(std::string_view term, bool own_normalized) {
  if (term.starts_with(kTextFields[2].prefix)) return true;
  if (term.starts_with(kTextFields[3].prefix)) return own_normalized;
  if (term.starts_with("X") || term.starts_with(kBlockIdPrefix)) return false;
  return term.starts_with(kTextFields[0].prefix) || term.starts_with(kTextFields[1].prefix);
}

void put_number(std::string& out, std::uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

std::optional<std::uint32_t> take_number(std::string_view& in) {
  std::uint32_t value = 0;
  for (int shift = 0; shift < 35 && !in.empty(); shift += 7) {
    const auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// The positions of a document's words as its data keeps them. The words that keep
// positions are numbered in the order of the document's term list (from 0); the data walks
// the positions upwards from the first, each entry naming the word there:
//   the first position;
//   then per entry: 0 and the number of empty positions skipped, or 2 × (word number + 1),
//   plus 1 when another word stands at the same position.
// A block of 40 words takes about 45 bytes.
std::string positions_data(const Xapian::Document& document, bool own_normalized) {
  std::vector<std::pair<Xapian::termpos, std::uint32_t>> at;
  std::uint32_t number = 0;
  for (auto term = document.termlist_begin(); term != document.termlist_end(); ++term) {
    if (!keeps_positions(*term, own_normalized)) continue;
    for (auto place = term.positionlist_begin(); place != term.positionlist_end(); ++place) at.emplace_back(*place, number);
    ++number;
  }
  std::sort(at.begin(), at.end());
  std::string out;
  if (at.empty()) return out;
  put_number(out, at.front().first);
  Xapian::termpos next = at.front().first;
  for (std::size_t i = 0; i < at.size(); ++i) {
    const auto [place, word] = at[i];
    if (place > next) {
      put_number(out, 0);
      put_number(out, place - next);
    }
    const bool more_here = i + 1 < at.size() && at[i + 1].first == place;
    put_number(out, (word + 1) * 2 + (more_here ? 1 : 0));
    next = more_here ? place : place + 1;
  }
  return out;
}

// The engine document of one block: its two id terms and values, and the words of its
// four texts, their positions kept in the document's data. A search reads a hit's ids
// from the values, so no stored fields are written (they held a copy of every block text).
Xapian::Document make_document(Xapian::TermGenerator& words, const DocumentBlockRecord& block) {
  Xapian::Document document;
  document.add_boolean_term(boolean_term(kBlockIdPrefix, block.block_id));
  document.add_boolean_term(boolean_term(kSourceIdPrefix, block.source_id));
  words.set_document(document);
  auto add_text = [&](const TextField& field, const std::string& value) {
    words.index_text(value, 1, field.prefix);
    words.increase_termpos();  // no phrase runs across two fields
  };
  if (block.title) add_text(kTextFields[0], *block.title);
  add_text(kTextFields[1], block.relative_path);
  const Xapian::termpos text_from = words.get_termpos();
  add_text(kTextFields[2], block.text);
  const Xapian::termpos normalized_from = words.get_termpos();
  // The normalized words are read apart first, at the steps they would take here.
  Xapian::Document normalized;
  words.set_document(normalized);
  words.set_termpos(normalized_from);
  words.index_text(block.normalized_text, 1, kTextFields[3].prefix);
  const bool own_normalized = !same_words_as_text(document, normalized, normalized_from - text_from);
  if (!own_normalized) {
    for (auto word = normalized.termlist_begin(); word != normalized.termlist_end(); ++word) {
      document.add_term(*word, word.get_wdf());
    }
  } else {
    document.add_boolean_term(kOwnNormalizedPositionsTerm);
    words.set_document(document);
    words.set_termpos(normalized_from);
    words.index_text(block.normalized_text, 1, kTextFields[3].prefix);
  }
  // What is stored: the words without their positions, the ids, and the positions as data.
  Xapian::Document kept;
  for (auto term = document.termlist_begin(); term != document.termlist_end(); ++term) {
    kept.add_term(*term, term.get_wdf());
  }
  kept.add_value(kBlockIdSlot, block.block_id);
  if (source_term_is_digest(block.source_id)) kept.add_value(kSourceIdSlot, block.source_id);
  kept.set_data(positions_data(document, own_normalized));
  return kept;
}

// When writing a database's version file fails (a full or failing disk), the engine
// closes the file's descriptor and, when the database goes, closes the same number again.
// On the descriptor table the program's threads share, that second close takes whatever
// file another thread opened meanwhile (a session file being saved, say), whose next write
// then fails as a bad descriptor. So every write of the index runs on a thread of its own
// whose table is its own copy, dropped when the thread ends: there the second close
// reaches no one else's file. (Record locks are kept per table, so the copy's closes
// release none of the program's.)
// The copy holds every socket and pipe the program had open, so while the write runs a
// listener the program stopped would still take connections and a child would not see
// the end of its input. The write uses neither: the copy's are closed at once (the
// program's own stay open).
void close_copied_sockets_and_pipes() {
  DIR* folder = ::opendir("/proc/thread-self/fd");
  if (folder == nullptr) return;
  const int own = ::dirfd(folder);
  std::vector<int> closing;
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    struct stat status {};
    if (::fstat(static_cast<int>(fd), &status) == 0 && (S_ISSOCK(status.st_mode) || S_ISFIFO(status.st_mode))) {
      closing.push_back(static_cast<int>(fd));
    }
  }
  ::closedir(folder);
  for (const int fd : closing) ::close(fd);
}

template <class Work>
auto on_own_descriptor_table(Work&& work) -> decltype(work()) {
  std::optional<decltype(work())> outcome;
  std::exception_ptr thrown;
  std::thread own;
  try {
    own = std::thread([&] {
      // Without a table of its own the write still runs, as on any other thread.
      if (::unshare(CLONE_FILES) == 0) close_copied_sockets_and_pipes();
      try {
        outcome.emplace(work());
      } catch (...) {
        thrown = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    return work();  // no thread to be had: written here, as before
  }
  own.join();
  if (thrown) std::rethrow_exception(thrown);
  return std::move(*outcome);
}

// Blocks per part when a large index is written in parts side by side; below twice this
// one writer does it all.
constexpr std::size_t kBlocksPerPart = 500;
constexpr std::size_t kMostParts = 8;

// Writes the documents of blocks [from, to) into a new database at `folder`.
void write_documents(const std::string& folder, const std::vector<DocumentBlockRecord>& blocks, std::size_t from,
                     std::size_t to, int extra_flags) {
  Xapian::WritableDatabase db(folder, Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS | extra_flags);
  db.set_metadata(kFieldsMetadataKey, kFieldList);
  db.set_metadata(kPositionsMetadataKey, kPositionsShared);
  db.set_metadata(kPositionsStoreKey, kPositionsInData);
  Xapian::TermGenerator words;
  words.set_flags(Xapian::TermGenerator::FLAG_CJK_NGRAM);
  for (std::size_t i = from; i < to; ++i) db.add_document(make_document(words, blocks[i]));
  db.commit();
  db.close();
}

// A large index is written as a few parts of consecutive blocks, each on a thread of its
// own, then merged into one database. The merge numbers the documents of each part after
// those of the parts before it, so every block gets the document number, terms and
// statistics that one writer adding them in order gives, and every search scores and
// orders them the same. The parts are scratch files, written without syncing; the merged
// index is synced before it is put in place.
Result<void> write_index_in_parts(const fs::path& folder, const fs::path& parts_folder,
                                  const std::vector<DocumentBlockRecord>& blocks, std::size_t parts) {
  std::error_code error;
  fs::create_directories(parts_folder, error);
  if (error) return fail(os_error(error));
  const std::size_t per_part = (blocks.size() + parts - 1) / parts;
  std::vector<std::string> part_folders;
  for (std::size_t part = 0; part < parts; ++part) part_folders.push_back((parts_folder / std::to_string(part)).string());
  std::vector<std::string> failures(parts);
  std::vector<std::thread> writers;
  for (std::size_t part = 0; part < parts; ++part) {
    const std::size_t from = std::min(blocks.size(), part * per_part);
    const std::size_t to = std::min(blocks.size(), from + per_part);
    writers.emplace_back([&, part, from, to] {
      try {
        write_documents(part_folders[part], blocks, from, to, Xapian::DB_NO_SYNC);
      } catch (const Xapian::Error& failure) {
        failures[part] = engine_error_text(failure);
      } catch (const std::exception& failure) {
        failures[part] = failure.what();
      }
    });
  }
  for (auto& writer : writers) writer.join();
  for (const auto& failure : failures) {
    if (!failure.empty()) return fail(failure);
  }
  try {
    Xapian::Database all;
    for (const auto& part : part_folders) all.add_database(Xapian::Database(part));
    all.compact(folder.string(), Xapian::DB_BACKEND_GLASS);
  } catch (const Xapian::Error& failure) {
    return fail(engine_error_text(failure));
  }
  return remove_path(parts_folder);
}

Result<void> write_index(const fs::path& folder, const fs::path& parts_folder,
                         const std::vector<DocumentBlockRecord>& blocks) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t parts = std::min({kMostParts, cores, blocks.size() / kBlocksPerPart});
  if (parts >= 2) return write_index_in_parts(folder, parts_folder, blocks, parts);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(os_error(error));
  try {
    write_documents(folder.string(), blocks, 0, blocks.size(), 0);
  } catch (const Xapian::Error& failure) {
    return fail(engine_error_text(failure));
  }
  return {};
}

// Puts the finished index in place of the old one (or of whatever stood at its path).
Result<void> swap_in(const fs::path& building, const fs::path& live, const fs::path& retired) {
  std::unique_lock swap(swap_mutex());
  drop_kept_indexes();
  std::error_code error;
  const bool had_old = fs::symlink_status(live, error).type() != fs::file_type::not_found;
  if (had_old) {
    fs::rename(live, retired, error);
    if (error) return fail(os_error(error));
  }
  fs::rename(building, live, error);
  if (error) {
    std::error_code ignored;
    if (had_old) fs::rename(retired, live, ignored);
    return fail(os_error(error));
  }
  return {};
}

// Parsing a run of ideographs gives the AND of its characters and character pairs, so
// "合同法" would miss a block that only says "合同". A run is one word to the reader, and
// words join by OR here, so the run becomes the OR of its pairs (its one character when
// it has no pair). Such an AND is recognised by its shape: single-field leaf terms c1,
// c1c2, c2, c2c3, c3, …
std::optional<Xapian::Query> ideograph_run_as_pairs(const Xapian::Query& query) {
  if (query.get_type() != Xapian::Query::OP_AND) return std::nullopt;
  const std::size_t count = query.get_num_subqueries();
  if (count < 3 || count % 2 == 0) return std::nullopt;
  std::vector<std::string> terms;
  for (std::size_t i = 0; i < count; ++i) {
    const Xapian::Query leaf = query.get_subquery(i);
    if (leaf.get_type() != Xapian::Query::LEAF_TERM) return std::nullopt;
    terms.push_back(*leaf.get_unique_terms_begin());
  }
  std::string prefix;
  for (const auto& field : kTextFields) {
    if (terms[0].starts_with(field.prefix)) prefix = field.prefix;
  }
  if (prefix.empty()) return std::nullopt;
  for (const auto& term : terms) {
    if (!term.starts_with(prefix)) return std::nullopt;
  }
  auto bare = [&](std::size_t i) { return std::string_view(terms[i]).substr(prefix.size()); };
  std::vector<Xapian::Query> pairs;
  for (std::size_t i = 1; i < count; i += 2) {
    if (std::string(bare(i - 1)) + std::string(bare(i + 1)) != bare(i)) return std::nullopt;
    pairs.emplace_back(terms[i]);
  }
  return Xapian::Query(Xapian::Query::OP_OR, pairs.begin(), pairs.end());
}

// The window of a phrase or proximity query, which the engine shows only in its
// description: "(a@1 PHRASE 2 b@2)". Its words hold no spaces, so the first such word
// is the operator's.
std::optional<Xapian::termcount> window_of(const Xapian::Query& query) {
  const std::string description = query.get_description();
  for (std::string_view name : {" PHRASE ", " NEAR "}) {
    const auto at = description.find(name);
    if (at == std::string::npos) continue;
    Xapian::termcount window = 0;
    std::size_t digit = at + name.size();
    for (; digit < description.size() && description[digit] >= '0' && description[digit] <= '9'; ++digit) {
      window = window * 10 + static_cast<Xapian::termcount>(description[digit] - '0');
    }
    if (digit == at + name.size() || window == 0) return std::nullopt;
    return window;
  }
  return std::nullopt;
}

// `query` with `rewrite` applied to each of its parts, when its operator only joins them
// (no phrase, proximity, wildcard or single word, which stay as they are).
Xapian::Query each_part(const Xapian::Query& query, Xapian::Query (*rewrite)(const Xapian::Query&)) {
  const auto type = query.get_type();
  if (type != Xapian::Query::OP_OR && type != Xapian::Query::OP_AND && type != Xapian::Query::OP_AND_NOT &&
      type != Xapian::Query::OP_AND_MAYBE && type != Xapian::Query::OP_XOR && type != Xapian::Query::OP_FILTER &&
      type != Xapian::Query::OP_SYNONYM) {
    return query;
  }
  std::vector<Xapian::Query> parts;
  for (std::size_t i = 0; i < query.get_num_subqueries(); ++i) parts.push_back(rewrite(query.get_subquery(i)));
  return Xapian::Query(type, parts.begin(), parts.end());
}

// In an index whose blocks share their text's positions with their normalized words, a
// phrase or proximity query of normalized words is answered by the query itself in a
// block that keeps their positions, and elsewhere by the words all being there, scored
// as the query scores them, and the same query of the text's words. Everything else
// stays as parsed.
Xapian::Query with_shared_positions(const Xapian::Query& query) {
  const auto type = query.get_type();
  if (type == Xapian::Query::OP_PHRASE || type == Xapian::Query::OP_NEAR) {
    const std::string_view normalized_prefix = kTextFields[3].prefix;
    std::vector<Xapian::Query> leaves;
    std::vector<Xapian::Query> text_leaves;
    for (std::size_t i = 0; i < query.get_num_subqueries(); ++i) {
      const Xapian::Query leaf = query.get_subquery(i);
      if (leaf.get_type() != Xapian::Query::LEAF_TERM) return query;
      const std::string term = *leaf.get_unique_terms_begin();
      if (!term.starts_with(normalized_prefix)) return query;
      leaves.push_back(leaf);
      text_leaves.emplace_back(kTextFields[2].prefix + term.substr(normalized_prefix.size()));
    }
    const auto window = window_of(query);
    if (leaves.empty() || !window) return query;
    const Xapian::Query own(kOwnNormalizedPositionsTerm);
    const Xapian::Query in_text(type, text_leaves.begin(), text_leaves.end(), *window);
    return Xapian::Query(Xapian::Query::OP_OR, Xapian::Query(Xapian::Query::OP_FILTER, query, own),
                         Xapian::Query(Xapian::Query::OP_FILTER,
                                       Xapian::Query(Xapian::Query::OP_AND, leaves.begin(), leaves.end()),
                                       Xapian::Query(Xapian::Query::OP_AND_NOT, in_text, own)));
  }
  return each_part(query, with_shared_positions);
}

// The documents whose kept positions (`positions_data`) hold the words of a phrase or
// proximity query as the engine would find them in its own position lists: a phrase's
// words in order, all within the window (the first and last fewer than `window` steps
// apart); a proximity query's words in any order within the window, each at a position of
// its own. It gives no weight and stands beside the AND of the query's words, which
// matches and scores exactly as the query itself.
class PositionCheck : public Xapian::PostingSource {
 public:
  PositionCheck(std::vector<std::string> words, Xapian::termcount window, bool in_order)
      : words_(std::move(words)), window_(window), in_order_(in_order) {
    distinct_ = words_;
    std::sort(distinct_.begin(), distinct_.end());
    distinct_.erase(std::unique(distinct_.begin(), distinct_.end()), distinct_.end());
    for (const auto& word : words_) {
      word_places_.push_back(static_cast<std::size_t>(
          std::lower_bound(distinct_.begin(), distinct_.end(), word) - distinct_.begin()));
    }
  }

  void init(const Xapian::Database& db) override {
    db_ = db;
    set_maxweight(0);
    current_ = 0;
    ended_ = false;
    lists_.clear();
    most_ = db.get_doccount();
    for (const auto& word : distinct_) {
      most_ = std::min(most_, db.get_termfreq(word));
      lists_.push_back(db.postlist_begin(word));
    }
    // The engine guesses that a phrase holds in a quarter of the documents holding its
    // words, a windowed phrase in a third and a proximity query in half; the same guess
    // here keeps the query's parts in the order the engine gives them.
    const Xapian::termcount words = static_cast<Xapian::termcount>(words_.size());
    const Xapian::doccount share = !in_order_ ? 2 : window_ == words ? 4 : 3;
    estimate_ = std::min(most_, db.get_doccount() / share);
    // The rarest word leads the walk.
    lead_ = 0;
    for (std::size_t i = 1; i < distinct_.size(); ++i) {
      if (db.get_termfreq(distinct_[i]) < db.get_termfreq(distinct_[lead_])) lead_ = i;
    }
  }

  Xapian::doccount get_termfreq_min() const override { return 0; }
  Xapian::doccount get_termfreq_est() const override { return estimate_; }
  Xapian::doccount get_termfreq_max() const override { return most_; }
  Xapian::docid get_docid() const override { return current_; }
  bool at_end() const override { return ended_; }
  void next(double /*min_wt*/) override { seek(current_ + 1); }
  void skip_to(Xapian::docid did, double /*min_wt*/) override {
    if (did > current_) seek(did);
  }
  bool check(Xapian::docid did, double /*min_wt*/) override {
    if (did <= current_) return true;
    // A miss leaves the next call to walk on from the document after `did`.
    current_ = did;
    return holds(did);
  }
  Xapian::PostingSource* clone() const override { return new PositionCheck(words_, window_, in_order_); }
  std::string get_description() const override { return "PositionCheck"; }

 private:
  void seek(Xapian::docid from) {
    if (lists_.empty()) {
      ended_ = true;
      return;
    }
    Xapian::docid candidate = from;
    while (true) {
      bool all = true;
      for (std::size_t step = 0; step < lists_.size(); ++step) {
        auto& list = lists_[(lead_ + step) % lists_.size()];
        list.skip_to(candidate);
        if (list == Xapian::PostingIterator()) {
          ended_ = true;
          return;
        }
        if (*list != candidate) {
          candidate = *list;
          all = false;
          break;
        }
      }
      if (!all) continue;
      if (holds(candidate)) {
        current_ = candidate;
        return;
      }
      ++candidate;
    }
  }

  // The positions of each distinct word in `document`, read from its data.
  bool read_positions(Xapian::docid document) {
    for (auto& places : places_) places.clear();
    places_.resize(distinct_.size());
    std::vector<std::pair<std::uint32_t, std::size_t>> numbers;  // word number, distinct word
    bool own_normalized = false;
    std::uint32_t number = 0;
    std::size_t wanted = 0;
    for (auto term = db_.termlist_begin(document); term != db_.termlist_end(document) && wanted < distinct_.size();
         ++term) {
      const std::string name = *term;
      if (name == kOwnNormalizedPositionsTerm) own_normalized = true;
      while (wanted < distinct_.size() && distinct_[wanted] < name) ++wanted;
      if (!keeps_positions(name, own_normalized)) continue;
      if (wanted < distinct_.size() && distinct_[wanted] == name) numbers.emplace_back(number, wanted++);
      ++number;
    }
    if (numbers.empty()) return false;
    const std::string data = db_.get_document(document, Xapian::DOC_ASSUME_VALID).get_data();
    std::string_view in = data;
    auto first = take_number(in);
    if (!first) return false;
    Xapian::termpos place = *first;
    while (!in.empty()) {
      auto entry = take_number(in);
      if (!entry) return false;
      if (*entry == 0) {
        auto skipped = take_number(in);
        if (!skipped) return false;
        place += *skipped;
        continue;
      }
      const std::uint32_t word = *entry / 2 - 1;
      for (const auto& [wanted_number, distinct] : numbers) {
        if (wanted_number == word) places_[distinct].push_back(place);
      }
      if ((*entry & 1) == 0) ++place;
    }
    return true;
  }

  bool holds(Xapian::docid document) {
    if (!read_positions(document)) return false;
    for (std::size_t i = 0; i < distinct_.size(); ++i) {
      if (places_[i].empty()) return false;
    }
    return in_order_ ? holds_in_order() : holds_near();
  }

  bool holds_in_order() const {
    for (const Xapian::termpos start : places_[word_places_[0]]) {
      Xapian::termpos last = start;
      bool fits = true;
      for (std::size_t i = 1; i < word_places_.size() && fits; ++i) {
        const auto& places = places_[word_places_[i]];
        const auto after = std::upper_bound(places.begin(), places.end(), last);
        // No later start can find this word after it either.
        if (after == places.end()) return false;
        last = *after;
        fits = last - start < window_;
      }
      if (fits) return true;
    }
    return false;
  }

  // Whether each of the query's words can take a position of its own within one window.
  bool holds_near() const {
    std::vector<Xapian::termpos> starts;
    for (const auto& places : places_) starts.insert(starts.end(), places.begin(), places.end());
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    const std::size_t count = word_places_.size();
    for (const Xapian::termpos start : starts) {
      const Xapian::termpos end = start + window_;  // exclusive
      // The positions in the window, each given to at most one of the query's words.
      std::vector<Xapian::termpos> slots;
      for (const auto& places : places_) {
        for (const Xapian::termpos place : places) {
          if (place >= start && place < end) slots.push_back(place);
        }
      }
      std::sort(slots.begin(), slots.end());
      slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
      if (slots.size() < count) continue;
      std::vector<std::vector<std::size_t>> choices(count);
      for (std::size_t i = 0; i < count; ++i) {
        for (const Xapian::termpos place : places_[word_places_[i]]) {
          if (place < start || place >= end) continue;
          choices[i].push_back(static_cast<std::size_t>(std::lower_bound(slots.begin(), slots.end(), place) - slots.begin()));
        }
      }
      std::vector<int> owner(slots.size(), -1);
      std::vector<char> seen;
      std::function<bool(std::size_t)> place_word = [&](std::size_t word) {
        for (const std::size_t slot : choices[word]) {
          if (seen[slot]) continue;
          seen[slot] = 1;
          if (owner[slot] < 0 || place_word(static_cast<std::size_t>(owner[slot]))) {
            owner[slot] = static_cast<int>(word);
            return true;
          }
        }
        return false;
      };
      bool all = true;
      for (std::size_t word = 0; word < count && all; ++word) {
        seen.assign(slots.size(), 0);
        all = place_word(word);
      }
      if (all) return true;
    }
    return false;
  }

  std::vector<std::string> words_;
  Xapian::termcount window_;
  bool in_order_;
  std::vector<std::string> distinct_;
  std::vector<std::size_t> word_places_;  // each query word's place in `distinct_`
  Xapian::Database db_;
  std::vector<Xapian::PostingIterator> lists_;  // of `distinct_`
  std::size_t lead_ = 0;
  Xapian::doccount most_ = 0;
  Xapian::doccount estimate_ = 0;
  Xapian::docid current_ = 0;
  bool ended_ = false;
  std::vector<std::vector<Xapian::termpos>> places_;
};

// In an index whose documents keep their positions in their data, every phrase or
// proximity query becomes the AND of its words, scored as the query scores them, kept to
// the documents where `PositionCheck` finds the words at the steps asked.
Xapian::Query with_checked_positions(const Xapian::Query& query) {
  const auto type = query.get_type();
  if (type == Xapian::Query::OP_PHRASE || type == Xapian::Query::OP_NEAR) {
    std::vector<Xapian::Query> leaves;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < query.get_num_subqueries(); ++i) {
      const Xapian::Query leaf = query.get_subquery(i);
      // The parser gives phrases of words only; anything else is matched as the AND the
      // engine makes of it without positions.
      if (leaf.get_type() != Xapian::Query::LEAF_TERM) return query;
      leaves.push_back(leaf);
      words.push_back(*leaf.get_unique_terms_begin());
    }
    const auto window = window_of(query);
    if (leaves.empty() || !window) return query;
    auto* check = new PositionCheck(std::move(words), *window, type == Xapian::Query::OP_PHRASE);
    return Xapian::Query(Xapian::Query::OP_FILTER, Xapian::Query(Xapian::Query::OP_AND, leaves.begin(), leaves.end()),
                         Xapian::Query(check->release()));
  }
  return each_part(query, with_checked_positions);
}

Xapian::Query with_ideograph_pairs(const Xapian::Query& query) {
  if (auto pairs = ideograph_run_as_pairs(query)) return *pairs;
  return each_part(query, with_ideograph_pairs);
}

}  // namespace

RebuildLock::RebuildLock() : lock_(rebuild_mutex()) {}

Result<void> rebuild_index(const AppState& state, const std::vector<DocumentBlockRecord>& blocks) {
  RebuildLock held;
  return rebuild_index(state, blocks, held);
}

Result<void> rebuild_index(const AppState& state, const std::vector<DocumentBlockRecord>& blocks,
                           const RebuildLock& held) {
  return rebuild_index_beside(state, blocks, held, [] { return Result<void>(); });
}

Result<void> rebuild_index_beside(const AppState& state, const std::vector<DocumentBlockRecord>& blocks,
                                  const RebuildLock& /*held*/, const std::function<Result<void>()>& alongside) {
  auto root = catalog_root(state);
  if (!root) return fail(root.error());
  const fs::path live = *root / kIndexFolderName;
  const fs::path building = *root / (std::string(kIndexFolderName) + kBuildingSuffix);
  const fs::path retired = *root / (std::string(kIndexFolderName) + kRetiredSuffix);
  const fs::path parts = *root / (std::string(kIndexFolderName) + kPartsSuffix);
  // Leftovers of a rebuild that died half-way.
  for (const auto& leftover : {building, retired, parts}) {
    if (auto cleared = remove_path(leftover); !cleared) return cleared;
  }
  // The new index is written on a thread of its own while `alongside` runs here; it
  // lies apart from the live one until both are done.
  Result<void> written;
  std::thread writer([&] {
    try {
      written = on_own_descriptor_table([&] { return write_index(building, parts, blocks); });
    } catch (const std::exception& failure) {
      written = fail(failure.what());
    }
  });
  Result<void> beside;
  try {
    beside = alongside();
  } catch (...) {
    writer.join();
    (void)remove_path(building);
    throw;
  }
  writer.join();
  if (!beside || !written) {
    (void)remove_path(building);
    (void)remove_path(parts);
    return !beside ? beside : written;
  }
  if (auto swapped = swap_in(building, live, retired); !swapped) {
    (void)remove_path(building);
    return swapped;
  }
  // The old index is out of every search's way now; a failure here only leaves a folder
  // the next rebuild clears.
  (void)remove_path(retired);
  return {};
}

namespace {

// The blocks' changes written into the live index at `live`; false when it is not one
// this version wrote (the caller then builds it anew).
Result<bool> change_index(const fs::path& live, const std::vector<std::string>& removed_block_ids,
                          const std::vector<DocumentBlockRecord>& added) {
  try {
    Xapian::WritableDatabase db(live.string(), Xapian::DB_OPEN | Xapian::DB_BACKEND_GLASS);
    if (db.get_metadata(kFieldsMetadataKey) != kFieldList ||
        db.get_metadata(kPositionsMetadataKey) != kPositionsShared ||
        db.get_metadata(kPositionsStoreKey) != kPositionsInData) {
      return false;
    }
    for (const auto& block_id : removed_block_ids) db.delete_document(boolean_term(kBlockIdPrefix, block_id));
    Xapian::TermGenerator words;
    words.set_flags(Xapian::TermGenerator::FLAG_CJK_NGRAM);
    for (const auto& block : added) {
      db.replace_document(boolean_term(kBlockIdPrefix, block.block_id), make_document(words, block));
    }
    db.commit();
    db.close();
  } catch (const Xapian::DatabaseOpeningError&) {
    return false;
  } catch (const Xapian::Error& failure) {
    return fail(engine_error_text(failure));
  }
  return true;
}

}  // namespace

Result<bool> update_index(const AppState& state, const std::vector<std::string>& removed_block_ids,
                          const std::vector<DocumentBlockRecord>& added, const RebuildLock& /*held*/) {
  auto root = catalog_root(state);
  if (!root) return fail(root.error());
  const fs::path live = *root / kIndexFolderName;
  // Searches of this process wait the few milliseconds of the change, so none reads the
  // index while its revision moves on under it.
  std::unique_lock swap(swap_mutex());
  drop_kept_indexes();
  std::error_code error;
  if (!fs::is_directory(live, error)) return false;
  return on_own_descriptor_table([&] { return change_index(live, removed_block_ids, added); });
}

Result<std::vector<FulltextBlockHit>> search_block_ids(const AppState& state, const std::string& source_id,
                                                      const std::string& query, std::size_t limit) {
  auto root = catalog_root(state);
  if (!root) return fail(root.error());
  const fs::path folder = *root / kIndexFolderName;
  std::shared_lock swap(swap_mutex());
  std::error_code error;
  const bool present = fs::symlink_status(folder, error).type() != fs::file_type::not_found && !error;
  const std::string version = present ? version_file_text(folder) : std::string();
  std::optional<KeptIndex> kept;
  {
    auto& indexes = kept_indexes();
    std::lock_guard guard(indexes.mutex);
    // One of an index since changed, removed or replaced (outside this process too) is
    // let go.
    std::erase_if(indexes.idle, [&](const KeptIndex& index) {
      return index.folder == folder.native() && (version.empty() || index.version != version);
    });
    auto found = std::find_if(indexes.idle.begin(), indexes.idle.end(),
                              [&](const KeptIndex& index) { return index.folder == folder.native(); });
    if (found != indexes.idle.end()) {
      kept.emplace(std::move(*found));
      indexes.idle.erase(found);
    }
  }
  if (!present) return std::vector<FulltextBlockHit>();
  std::vector<FulltextBlockHit> hits;
  try {
    if (!kept) {
      KeptIndex opened{folder.native(), version, Xapian::Database(folder.string()), {}, nullptr};
      const std::string fields = opened.db.get_metadata(kFieldsMetadataKey);
      for (std::string_view name : {"block_id", "source_id", "title", "relative_path", "text", "normalized_text"}) {
        std::string_view rest = fields;
        bool found = false;
        while (!rest.empty() && !found) {
          const auto space = rest.find(' ');
          found = rest.substr(0, space) == name;
          rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
        if (!found) return fail(fmt::format("Field {} was not found in the index schema", name));
      }
      opened.positions_shared = opened.db.get_metadata(kPositionsMetadataKey) == kPositionsShared;
      opened.positions_in_data = opened.positions_shared && opened.db.get_metadata(kPositionsStoreKey) == kPositionsInData;
      opened.parser.set_database(opened.db);
      opened.parser.set_default_op(Xapian::Query::OP_OR);
      for (const auto& field : kTextFields) {
        opened.parser.add_prefix("", field.prefix);
        opened.parser.add_prefix(field.name, field.prefix);
      }
      if (!version.empty()) opened.block_ids = block_id_table(opened);
      kept.emplace(std::move(opened));
    }
    Xapian::Database& db = kept->db;
    Xapian::QueryParser& parser = kept->parser;
    const unsigned flags = Xapian::QueryParser::FLAG_DEFAULT | Xapian::QueryParser::FLAG_CJK_NGRAM;
    Xapian::Query parsed = with_ideograph_pairs([&] {
      engine_time::Call timed;
      return parser.parse_query(query, flags);
    }());
    if (kept->positions_shared) parsed = with_shared_positions(parsed);
    if (kept->positions_in_data) parsed = with_checked_positions(parsed);
    const Xapian::Query filtered(Xapian::Query::OP_FILTER, parsed,
                                 Xapian::Query(boolean_term(kSourceIdPrefix, source_id)));

    Xapian::Enquire enquire(db);
    enquire.set_query(filtered);
    enquire.set_weighting_scheme(Xapian::BM25Weight());
    // Every match is of the source already; the stored source is compared too because a
    // long id's term is a digest. The best `limit` are asked first, and only when one of
    // them belonged to another source after all are eight times as many taken, so the
    // hits are those of the larger set either way.
    const std::size_t wanted = limit > std::numeric_limits<std::size_t>::max() / 8 ? std::numeric_limits<std::size_t>::max()
                                                                                  : std::max<std::size_t>(limit * 8, 20);
    // A source id short enough to be its own term is matched exactly by the filter; only a
    // digest's matches have their stored source compared.
    const bool source_is_digest = source_term_is_digest(source_id);
    const BlockIdTable* block_ids = kept->block_ids.get();
    auto collect = [&](std::size_t asked) {
      hits.clear();
      const auto collected = static_cast<Xapian::doccount>(std::min<std::size_t>(asked, db.get_doccount()));
      const Xapian::MSet matches = [&] {
        engine_time::Call timed;
        return enquire.get_mset(0, collected);
      }();
      // The kept ids of every match the table does not give, read by walking each value
      // stream forward in document order: one pass over the stream's chunks instead of a
      // look-up of each document's.
      std::vector<std::pair<Xapian::docid, std::size_t>> by_document;
      if (!block_ids || source_is_digest) {
        by_document.reserve(matches.size());
        std::size_t place = 0;
        for (auto match = matches.begin(); match != matches.end(); ++match) by_document.emplace_back(*match, place++);
        std::sort(by_document.begin(), by_document.end());
      }
      auto read_stream = [&](Xapian::valueno slot) {
        engine_time::Call timed;
        std::vector<std::string> into(matches.size());
        Xapian::ValueIterator value = db.valuestream_begin(slot);
        const Xapian::ValueIterator end = db.valuestream_end(slot);
        for (const auto& [docid, place] : by_document) {
          if (value == end) break;
          if (value.get_docid() < docid) value.skip_to(docid);
          if (value == end) break;
          if (value.get_docid() == docid) into[place] = *value;
        }
        return into;
      };
      const std::vector<std::string> streamed_ids = block_ids ? std::vector<std::string>() : read_stream(kBlockIdSlot);
      const std::vector<std::string> kept_sources = source_is_digest ? read_stream(kSourceIdSlot) : std::vector<std::string>();
      hits.reserve(std::min<std::size_t>(limit, matches.size()));
      bool skipped = false;
      std::size_t place = 0;
      for (auto match = matches.begin(); match != matches.end(); ++match, ++place) {
        const std::string_view kept_id = block_ids ? block_ids->id_of(*match) : std::string_view(streamed_ids[place]);
        const auto score = static_cast<float>(match.get_weight());
        if (!kept_id.empty()) {
          if (source_is_digest && kept_sources[place] != source_id) {
            skipped = true;
            continue;
          }
          hits.push_back(FulltextBlockHit{std::string(kept_id), score});
        } else {
          // A document written before the ids were kept as values.
          auto [stored_source, block_id] = doc_texts(match.get_document().get_data(), "source_id", "block_id");
          if (stored_source != source_id || !block_id) {
            skipped = true;
            continue;
          }
          hits.push_back(FulltextBlockHit{std::move(*block_id), score});
        }
        if (hits.size() >= limit) break;
      }
      // Complete when nothing was passed over or every match was seen.
      return !skipped || matches.size() < collected;
    };
    if (!collect(std::min(limit, wanted)) && wanted > limit) collect(wanted);
  } catch (const Xapian::Error& failure) {
    return fail(engine_error_text(failure));
  }
  if (!kept->version.empty()) {
    auto& indexes = kept_indexes();
    std::lock_guard guard(indexes.mutex);
    if (indexes.idle.size() < kMostKeptIndexes) indexes.idle.push_back(std::move(*kept));
  }
  return hits;
}

std::pair<std::optional<std::string>, std::optional<std::string>> doc_texts(std::string_view stored_fields,
                                                                           std::string_view first,
                                                                           std::string_view second) {
  // One pass over the stored object that decodes only the two fields' values; the block
  // texts beside them are stepped over, not built.
  std::pair<std::optional<std::string>, std::optional<std::string>> found;
  const std::pair<std::optional<std::string>, std::optional<std::string>> none;
  auto first_text = [](const Json& value) -> std::optional<std::string> {
    if (!value.is_array() || value.empty() || !value[0].is_string()) return std::nullopt;
    return value[0].get<std::string>();
  };
  JsonCursor cursor(stored_fields);
  cursor.skip_whitespace();
  if (cursor.at_end() || cursor.peek() != '{' || !cursor.enter()) return none;
  cursor.skip_whitespace();
  if (!cursor.at_end() && cursor.peek() == '}') {
    cursor.advance();
  } else {
    std::string key;
    while (true) {
      cursor.skip_whitespace();
      key.clear();  // the cursor appends what it decodes
      if (cursor.at_end() || cursor.peek() != '"' || !cursor.parse_string(key)) return none;
      cursor.skip_whitespace();
      if (cursor.at_end() || cursor.peek() != ':') return none;
      cursor.advance();
      cursor.skip_whitespace();
      if (key == first || key == second) {
        Json value;
        if (!cursor.parse_value(value)) return none;
        // A repeated key counts with its last value, as a whole parse keeps it.
        (key == first ? found.first : found.second) = first_text(value);
      } else if (!cursor.skip_value()) {
        return none;
      }
      cursor.skip_whitespace();
      if (cursor.at_end()) return none;
      const char next = cursor.peek();
      cursor.advance();
      if (next == '}') break;
      if (next != ',') return none;
    }
  }
  cursor.leave();
  if (!cursor.expect_end()) return none;
  return found;
}

std::optional<std::string> doc_text(std::string_view stored_fields, std::string_view field) {
  auto fields = parse_json(stored_fields);
  if (!fields || !fields->is_object()) return std::nullopt;
  auto value = fields->find(field);
  if (value == fields->end() || !value->is_array() || value->empty() || !(*value)[0].is_string()) {
    return std::nullopt;
  }
  return (*value)[0].get<std::string>();
}

}  // namespace vantor::knowledge_index::fulltext_index
