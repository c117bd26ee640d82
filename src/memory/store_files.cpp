#include "memory/store_files.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <iostream>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <system_error>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/clock.h"
#include "base/fnv1a.h"
#include "base/io_error.h"
#include "base/side_task.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "memory/first_page.h"
#include "memory/id_positions.h"
#include "memory/index.h"
#include "memory/packed_ids.h"
#include "memory/records.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "persistence/store_save.h"
#include "persistence/workspace_lists.h"
#include "persistence/written_files.h"
#include "platform/atomic_file.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "workspace/loaders/memory.h"
#include "workspace/workspace.h"

namespace vantor::memory::store {

namespace {

constexpr std::size_t kMarkdownMemoryLimit = 80;
constexpr std::size_t kMarkdownContentChars = 220;

// Sequence numbers of snapshots; the first one handed out is 1.
std::atomic<std::uint64_t> snapshot_sequence{0};

// Appends the text the pretty dump gives for an element of a list file (which sits four
// spaces in, two more for each level below) from its compact dump: the two differ only
// in the white space outside strings, "{}" and "[]" staying as they are.
void append_pretty_element(std::string& out, std::string_view compact) {
  std::size_t level = 0;
  auto new_line = [&] {
    out += '\n';
    out.append(4 + 2 * level, ' ');
  };
  out.append(4, ' ');
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        // A string goes across as it is, up to its closing quote (one not escaped).
        std::size_t end = i + 1;
        while (end < compact.size()) {
          end = compact.find_first_of("\"\\", end);
          if (end == std::string_view::npos) end = compact.size();
          else if (compact[end] == '\\') end += 2;
          else break;
        }
        end = std::min(end + 1, compact.size());
        out.append(compact.substr(i, end - i));
        i = end - 1;
        break;
      }
      case '{':
      case '[':
        out += c;
        if (i + 1 < compact.size() && compact[i + 1] == (c == '{' ? '}' : ']')) {
          out += compact[++i];
        } else {
          ++level;
          new_line();
        }
        break;
      case '}':
      case ']':
        --level;
        new_line();
        out += c;
        break;
      case ',':
        out += ',';
        new_line();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
        break;
    }
  }
}

// The journal beside a list file: "catalog.journal.jsonl" beside "catalog.json". The
// workspace loaders read it under the same name.
std::filesystem::path journal_of(const std::filesystem::path& list_file) {
  std::filesystem::path journal = list_file;
  journal.replace_extension(".journal.jsonl");
  return journal;
}

// The state of a file on disk, to tell whether anyone but this writer changed it since.
struct FileStamp {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_from(const struct stat& info) {
  return FileStamp{true, info.st_dev, info.st_ino, info.st_size,
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

FileStamp stamp_of(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  return stamp_from(info);
}

// The stamp of an open file; none (not present) when it cannot be told.
FileStamp stamp_of_open(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {};
  return stamp_from(info);
}


// Reads the pieces of a file this writer wrote, through a window of it: the records'
// texts are read in the order they lie in the file, so a whole list costs a few large
// reads. The file is opened once and checked against the stamp it was left with; a file
// changed since gives nothing.
class PieceReader {
 public:
  // The `length` bytes at `offset` of `path`, which must still be as `stamp` says; none
  // when it is not, or cannot be read. The view lasts until the next call.
  std::optional<std::string_view> read(const std::filesystem::path& path, const FileStamp& stamp,
                                       std::uint64_t offset, std::size_t length) {
    if (!opened_) {
      opened_ = true;
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        persistence::FileWindow file(fd);
        if (stamp_of_open(fd) == stamp) file_ = std::move(file);
      }
    }
    if (!file_) return std::nullopt;
    return file_->read(offset, length);
  }

 private:
  bool opened_ = false;
  std::optional<persistence::FileWindow> file_;
};

// A record's text kept compact: a journal line is this text itself, and the list file's
// pretty text of the element is made from it (`append_pretty_element`).
template <class Record>
std::string compact_text_of(const Record& record) {
  return record_io::to_value_text(record);
}

// The list of the store that holds such records.
template <class Record>
const std::vector<Record>& store_list_of(const vantor::store::AppStore& store) {
  if constexpr (std::is_same_v<Record, vantor::store::UserMemoryRecord>) {
    return store.memories;
  } else {
    return store.memory_history;
  }
}

// Where one record's text lies in a file: its offset and length.
struct TextPlace {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

// A list file and its journal found to hold, record by record, exactly the texts this
// writer makes for a list's records (`list_as_left`).
struct ListAsLeft {
  std::vector<std::string> ids;
  std::vector<std::uint64_t> hashes;
  // Where each record's text lies: the first `in_file` in the list file (pretty), the
  // others in the journal, a line each (compact).
  std::vector<TextPlace> placed;
  std::size_t in_file = 0;
  FileStamp file_stamp;
  FileStamp journal_stamp;
  std::string header;  // the journal's first line for the list file's text
  // The store's write mark while the list was read, the same at every run (none when
  // the store changed meanwhile): the store then held the records found.
  persistence::StoreWriteMark mark;
};

// The pretty text of a list file ({"<key>": [...]}) as the last write of a folder made
// it, record by record. A write after one change differs from the last by a record or
// two, so the text of every record equal to the one written at the same place (or
// under the same id) is reused instead of being built and dumped again; the file's bytes
// are the same as dumping the whole value. The texts are handed to the file piece by
// piece, so the whole file is never assembled in memory.
//
// No copy of the records is kept: for each, its id and a hash of its fields. Nor are
// their texts: a record written is found again where the write left its text, in the
// list file or its journal (both checked to be as this writer left them before they are
// read); only the records taken since the last write have their text in memory, for the
// journal lines that write appends.
template <class Record>
class ListFileText {
 public:
  // Takes in the records of the next write; the file's pieces then come from `write_to`.
  // With `most_dumped`, the records past that many texts made afresh are left to be
  // dumped by the write, from the store's list as it then stands (checked to hold the
  // same records), so a caller holding the store lock neither dumps nor copies a much
  // changed list.
  void take(const std::vector<Record>& records, std::size_t most_dumped = kNone) {
    unchanged_ = 0;
    std::unordered_map<std::string_view, std::size_t> earlier_by_id;
    // Where each new record's text comes from: an earlier record equal to it, or none.
    std::vector<std::size_t> sources(records.size(), kNone);
    // Each record's digest, at its position.
    std::vector<std::uint64_t> hashes;
    hashes.reserve(records.size());
    const std::size_t held = size();
    bool in_place = records.size() >= held;
    std::size_t dumped = 0;
    // Records that kept their place and id but changed (an edit, an archive): their
    // new texts can go to the journal as lines that replace the ones the files hold.
    std::vector<std::size_t> replaced;
    for (std::size_t i = 0; i < records.size(); ++i) {
      hashes.push_back(vantor::store::record_digest(records[i]));
      if (i < held && ids_[i] == records[i].id && hashes_[i] != hashes[i]) {
        replaced.push_back(i);
        continue;
      }
      sources[i] = earlier_equal(i, records[i], hashes, earlier_by_id);
      if (i < held && sources[i] != i) in_place = false;
    }
    // A text made now, or left to the write past the most to be made now.
    auto fresh = [&](std::size_t i) {
      return ++dumped > most_dumped ? Piece{Piece::Where::store} : held_text(compact_text_of(records[i]));
    };
    if (!in_place) {
      appended_only_ = false;
      replaced_.clear();
    }
    if (in_place) {
      // Every earlier record kept its place (the usual add, an edit): only the new and
      // the changed records are copied and dumped.
      unchanged_ = replaced.empty() ? held : replaced.front();
      if (records.size() > held || !replaced.empty()) ++version_;
      for (const std::size_t i : replaced) {
        hashes_[i] = hashes[i];
        pieces_[i] = fresh(i);
        // A record added since the last write goes to the journal as an add anyway.
        if (i < written_size_ && std::find(replaced_.begin(), replaced_.end(), i) == replaced_.end()) {
          replaced_.push_back(i);
        }
      }
      for (std::size_t i = held; i < records.size(); ++i) push(records[i], hashes, fresh(i));
      return;
    }
    replaced_.clear();
    std::vector<Piece> pieces;
    pieces.reserve(records.size());
    std::vector<bool> moved(pieces_.size(), false);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::size_t from = sources[i];
      if (from == kNone) {
        pieces.push_back(fresh(i));
      } else if (!moved[from]) {
        moved[from] = true;
        pieces.push_back(std::move(pieces_[from]));
      } else {
        // The same earlier text serves two places (an id listed twice).
        pieces.push_back(pieces[position_of(sources, from, i)]);
      }
    }
    ids_.clear();
    ids_.reserve(records.size());
    id_positions_.clear();
    for (const Record& record : records) add_id(record.id);
    hashes_ = std::move(hashes);
    pieces_ = std::move(pieces);
    ++version_;
  }

  // Takes in records that only add to the end of those held: the caller knows the
  // first `size()` are the ones held (nothing else changed the list since they were
  // taken), so only the new ones are copied and dumped, without comparing the others.
  void take_appended(const std::vector<Record>& records) {
    const std::size_t held = size();
    unchanged_ = held;
    if (records.size() <= held) return;
    for (std::size_t i = held; i < records.size(); ++i) push(records[i], {}, held_text(compact_text_of(records[i])));
    ++version_;
  }

  // Takes in records of which only those at `changed` (each below `size()`, its id
  // unchanged) may differ from the ones held, and those past `size()` were added: the
  // caller knows nothing else changed the list since it was taken. Only those records
  // are hashed, copied and dumped.
  void take_changed(const std::vector<Record>& records, const std::vector<std::size_t>& changed) {
    const std::size_t held = size();
    unchanged_ = held;
    bool moved = records.size() > held;
    for (const std::size_t i : changed) {
      if (i >= held) continue;
      const std::uint64_t hash = vantor::store::record_digest(records[i]);
      if (hash == hashes_[i]) continue;
      moved = true;
      unchanged_ = std::min(unchanged_, i);
      hashes_[i] = hash;
      pieces_[i] = held_text(compact_text_of(records[i]));
      // A record added since the last write goes to the journal as an add anyway.
      if (i < written_size_ && std::find(replaced_.begin(), replaced_.end(), i) == replaced_.end()) {
        replaced_.push_back(i);
      }
    }
    for (std::size_t i = held; i < records.size(); ++i) push(records[i], {}, held_text(compact_text_of(records[i])));
    if (moved) ++version_;
  }

  // The first position held with this id; none when no record held has it.
  std::optional<std::size_t> first_position_of(const std::string& id) const {
    auto found = id_positions_.first(id, ids_by_position());
    if (!found) return std::nullopt;
    return static_cast<std::size_t>(*found);
  }

  // Whether the record held at `position` carries `id`.
  bool holds_at(std::size_t position, std::string_view id) const {
    return position < size() && std::string_view(ids_[position]) == id;
  }

  // Lets go of every record held, for a list whose texts on disk were changed by
  // someone else: the next take dumps every record afresh.
  void forget() {
    ids_.clear();
    hashes_.clear();
    id_positions_.clear();
    pieces_.clear();
    let_texts_go();
    file_.clear();
    journal_.clear();
    texts_lost_ = false;
    appended_only_ = false;
    replaced_.clear();
    written_size_ = 0;
    ++version_;
  }

  // Takes up the texts a list file (`file`) and its journal (`journal`) were found to
  // hold for a list: the writes that follow go on from them as from texts this writer
  // wrote, so an add goes to the journal.
  void take_up(const ListAsLeft& found, const std::filesystem::path& file, const std::filesystem::path& journal) {
    forget();
    for (std::size_t i = 0; i < found.ids.size(); ++i) {
      add_id(found.ids[i]);
      hashes_.push_back(found.hashes[i]);
      Piece piece;
      piece.on_disk(i < found.in_file ? Piece::Where::file : Piece::Where::journal, found.placed[i].offset,
                    found.placed[i].length);
      pieces_.push_back(piece);
    }
    file_ = file;
    file_stamp_ = found.file_stamp;
    if (found.in_file < found.ids.size()) {
      journal_ = journal;
      journal_stamp_ = found.journal_stamp;
    }
    mark_written();
  }

  // Moves whenever the records held change.
  std::uint64_t version() const { return version_; }
  // How many leading records the last take found equal to those held before, in place.
  std::size_t unchanged() const { return unchanged_; }

  std::size_t size() const { return ids_.size(); }
  // The compact JSON text of the record held at `i`, taken since the last write: its
  // journal line (see `in_memory`).
  const std::string& compact_text(std::size_t i) const { return texts_[pieces_[i].offset]; }
  // Whether the records from `from` on have their texts in memory.
  bool in_memory(std::size_t from) const {
    return std::all_of(pieces_.begin() + static_cast<std::ptrdiff_t>(std::min(from, pieces_.size())), pieces_.end(),
                       [](const Piece& piece) { return piece.where == Piece::Where::memory; });
  }
  // Whether a record held carries this id.
  bool holds_id(const std::string& id) const { return id_positions_.contains(id, ids_by_position()); }
  // Whether the records not yet written (those replaced in place, then those added)
  // all have their texts in memory: what a journal step needs.
  bool unwritten_in_memory() const {
    return in_memory(written_size_) && std::all_of(replaced_.begin(), replaced_.end(), [&](std::size_t i) {
             return pieces_[i].where == Piece::Where::memory;
           });
  }
  // The positions of the records written before and replaced in place since, in the
  // order they were replaced.
  const std::vector<std::size_t>& replaced() const { return replaced_; }
  // How many journal lines the records not yet written make.
  std::size_t unwritten_count() const { return replaced_.size() + size() - written_size_; }
  // Whether every take since the last `mark_written` only added records at the end of
  // the `written_size()` records then held, or replaced some of those in place.
  bool appended_only() const { return appended_only_; }
  std::size_t written_size() const { return written_size_; }
  void mark_unwritten() { appended_only_ = false; }

  // Where `write_to` put one record's text in the file it wrote.
  using Placed = TextPlace;

  // Writes the text of the records last taken: the same bytes as the pretty dump of
  // {"<key>": [...]}, handed to `file` (anything with `write(string_view)` and the count
  // of `bytes` written so far) piece by piece; `placed` gets where each record's text
  // lies in it. A text on disk that is no longer as this writer left it fails the write
  // with `texts_lost()` set.
  template <class Sink>
  Result<void> write_to(const AppState& state, Sink& file, std::string_view key, std::vector<Placed>& placed) {
    placed.clear();
    std::string head = "{\n  \"";
    head += key;
    head += "\": [";
    if (pieces_.empty()) {
      head += "]\n}";
      return file.write(head);
    }
    head += '\n';
    if (auto written = file.write(head); !written) return written;
    placed.reserve(pieces_.size());
    PieceReader in_file;
    PieceReader in_journal;
    std::string pretty;
    // The runs of records left to the write are dumped a few runs ahead of the writing,
    // each on the blocking pool, as the file's texts of their records: the dumping, most
    // of a long list's write, goes on beside it. Every run begun is done or dropped before
    // this returns (each run's end waits for it), as it reads this list.
    struct Run {
      std::size_t from = 0;
      base::SideTask<std::optional<std::vector<std::string>>> texts;
    };
    std::deque<Run> ahead;
    std::size_t looked_to = 0;  // the pieces before it were looked at for runs
    auto start_runs = [&] {
      while (ahead.size() < kRunsAhead && looked_to < pieces_.size()) {
        std::size_t from = looked_to;
        while (from < pieces_.size() && pieces_[from].where != Piece::Where::store) ++from;
        std::size_t to = from;
        while (to < pieces_.size() && to - from < kDumpedTogether && pieces_[to].where == Piece::Where::store) ++to;
        looked_to = to;
        if (from == to) break;
        ahead.push_back(Run{from, base::SideTask<std::optional<std::vector<std::string>>>(
                                          [this, &state, from, to] { return pretty_texts_from_store(state, from, to); })});
      }
    };
    // The texts of the run being written.
    std::vector<std::string> dumped;
    std::size_t dumped_from = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      const Piece& piece = pieces_[i];
      if (i > 0) {
        if (auto written = file.write(",\n"); !written) return written;
      }
      const std::uint64_t start = file.bytes;
      std::string_view text;
      if (piece.where == Piece::Where::memory) {
        text = texts_[piece.offset];
      } else if (piece.where == Piece::Where::store) {
        if (i < dumped_from || i >= dumped_from + dumped.size()) {
          start_runs();
          // Runs are found in the order the pieces are written, so the next one starts here.
          std::optional<std::vector<std::string>> texts;
          if (!ahead.empty() && ahead.front().from == i) {
            texts = ahead.front().texts.get();
            ahead.pop_front();
          }
          if (!texts || texts->empty()) {
            texts_lost_ = true;
            return fail(std::string("the memory list changed before its texts were written"));
          }
          dumped_from = i;
          dumped = std::move(*texts);
          start_runs();
        }
        const std::string& filed = dumped[i - dumped_from];
        if (auto written = file.write(filed); !written) return written;
        placed.push_back(Placed{start, static_cast<std::uint32_t>(filed.size())});
        continue;
      } else if (piece.where != Piece::Where::memory) {
        const bool filed = piece.where == Piece::Where::file;
        auto read = filed ? in_file.read(file_, file_stamp_, piece.offset, piece.length)
                          : in_journal.read(journal_, journal_stamp_, piece.offset, piece.length);
        if (!read) {
          texts_lost_ = true;
          return fail(std::string("the memory list's texts on disk were changed"));
        }
        text = *read;
        // The list file holds the text as this write makes it.
        if (filed) {
          if (auto written = file.write(text); !written) return written;
          placed.push_back(Placed{start, piece.length});
          continue;
        }
      }
      pretty.clear();
      append_pretty_element(pretty, text);
      if (auto written = file.write(pretty); !written) return written;
      placed.push_back(Placed{start, static_cast<std::uint32_t>(pretty.size())});
    }
    return file.write("\n  ]\n}");
  }
  bool texts_lost() const { return texts_lost_; }

  // The text `write_to` made went through as `file` (now as `stamp`): each record's text
  // is found there from now on, where `placed` says, and the journal holds none.
  void mark_written_whole(const std::filesystem::path& file, const FileStamp& stamp,
                          const std::vector<Placed>& placed) {
    file_ = file;
    file_stamp_ = stamp;
    journal_.clear();
    journal_stamp_ = {};
    for (std::size_t i = 0; i < pieces_.size() && i < placed.size(); ++i) {
      pieces_[i].on_disk(Piece::Where::file, placed[i].offset, placed[i].length);
    }
    let_texts_go();
    mark_written();
  }

  // The records taken since the last write went to the end of the journal `journal`
  // (now as `stamp`), one line each from offset `first`: their texts are found there
  // from now on.
  void mark_journaled(const std::filesystem::path& journal, const FileStamp& stamp, std::uint64_t first) {
    journal_ = journal;
    journal_stamp_ = stamp;
    std::uint64_t at = first;
    auto journaled = [&](std::size_t i) {
      Piece& piece = pieces_[i];
      const auto length = static_cast<std::uint32_t>(texts_[piece.offset].size());
      piece.on_disk(Piece::Where::journal, at, length);
      at += length + 1;
    };
    // The lines go in the order `write_list` makes them: the replaced records, then
    // the added ones.
    for (const std::size_t i : replaced_) journaled(i);
    for (std::size_t i = written_size_; i < pieces_.size(); ++i) journaled(i);
    // The other records were on disk already.
    let_texts_go();
    mark_written();
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // How many records left to the write are copied under one hold of the store lock and
  // dumped together, and how many such runs are dumped ahead of the writing at most.
  static constexpr std::size_t kDumpedTogether = 512;
  static constexpr std::size_t kRunsAhead = 4;

  // Where one record's text is: in memory (compact, in `texts_` at `offset`), on disk as
  // this writer left it, in the list file (pretty, as the file holds it) or in its
  // journal (compact, a line), or still to be dumped from the store's record. Kept
  // small, as there is one for every record: only the few texts in memory take room.
  struct Piece {
    enum class Where : std::uint8_t { memory, file, journal, store };
    Where where = Where::memory;
    std::uint32_t length = 0;
    std::uint64_t offset = 0;

    void on_disk(Where place, std::uint64_t at, std::uint32_t bytes) {
      where = place;
      offset = at;
      length = bytes;
    }
  };

  Piece held_text(std::string text) {
    texts_.push_back(std::move(text));
    return Piece{Piece::Where::memory, 0, texts_.size() - 1};
  }

  // Once every piece lies on disk, no text is held in memory.
  void let_texts_go() { std::vector<std::string>().swap(texts_); }

  void mark_written() {
    appended_only_ = true;
    replaced_.clear();
    written_size_ = size();
  }

  // The first new position before `until` whose text came from `from`.
  static std::size_t position_of(const std::vector<std::size_t>& sources, std::size_t from, std::size_t until) {
    for (std::size_t i = 0; i < until; ++i) {
      if (sources[i] == from) return i;
    }
    return 0;
  }

  // Whether the record held at `at` equals `record`, at `position` of the list taken
  // (whose hashes so far are `hashes`).
  bool same_at(std::size_t at, const Record& record, const std::vector<std::uint64_t>& hashes,
               std::size_t position) const {
    return ids_[at] == record.id && hashes_[at] == hashes[position];
  }

  std::string_view id_at(std::size_t at) const { return ids_[at]; }

  std::size_t earlier_equal(std::size_t position, const Record& record, const std::vector<std::uint64_t>& hashes,
                            std::unordered_map<std::string_view, std::size_t>& earlier_by_id) const {
    const std::size_t held = size();
    if (position < held && same_at(position, record, hashes, position)) return position;
    // Past the end of a list whose every earlier record kept its place (the usual add),
    // an equal earlier record could only lend a text already in use: the record is
    // written afresh, which gives the same bytes, without indexing every id.
    if (position >= held && earlier_by_id.empty()) return kNone;
    if (earlier_by_id.empty() && held > 0) {
      earlier_by_id.reserve(held);
      for (std::size_t i = held; i-- > 0;) earlier_by_id[id_at(i)] = i;
    }
    if (auto found = earlier_by_id.find(record.id);
        found != earlier_by_id.end() && same_at(found->second, record, hashes, position)) {
      return found->second;
    }
    return kNone;
  }

  // Appends a record taken (its hash, when `hashes` holds the list's, at its position).
  void push(const Record& record, const std::vector<std::uint64_t>& hashes, Piece piece) {
    hashes_.push_back(hashes.empty() ? vantor::store::record_digest(record) : hashes[ids_.size()]);
    add_id(record.id);
    pieces_.push_back(std::move(piece));
  }

  // The list file's texts of the records at [from, to) left to the write, from the
  // store's list as it stands; none when the list no longer holds the records taken
  // there. Only the check and a copy of the records are made under the store lock: the
  // dumping runs after it is let go, so the other list's write and a store save are not
  // held up meanwhile.
  std::optional<std::vector<std::string>> pretty_texts_from_store(const AppState& state, std::size_t from,
                                                                  std::size_t to) const {
    std::vector<Record> copies;
    copies.reserve(to - from);
    auto copied = persistence::with_store(state, [&](const vantor::store::AppStore& store) {
      const auto& records = store_list_of<Record>(store);
      for (std::size_t i = from; i < to; ++i) {
        if (i >= records.size() || records[i].id != ids_[i] || vantor::store::record_digest(records[i]) != hashes_[i]) return false;
        copies.push_back(records[i]);
      }
      return true;
    });
    if (!copied || !*copied) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(copies.size());
    for (const Record& record : copies) {
      texts.emplace_back();
      append_pretty_element(texts.back(), compact_text_of(record));
    }
    return texts;
  }

  auto ids_by_position() const {
    return [this](std::uint32_t position) { return ids_[position]; };
  }

  // Appends an id held, found again by its position.
  void add_id(const std::string& id) {
    ids_.push_back(id);
    id_positions_.insert(static_cast<std::uint32_t>(ids_.size() - 1), ids_by_position());
  }

  // Each record's id and hash.
  PackedIds ids_;
  std::vector<std::uint64_t> hashes_;
  // The position of each id held: no second copy of every id.
  IdPositions id_positions_;
  std::vector<Piece> pieces_;
  // The texts of the pieces in memory.
  std::vector<std::string> texts_;
  // The list file and journal the pieces on disk lie in, as this writer left them.
  std::filesystem::path file_;
  FileStamp file_stamp_;
  std::filesystem::path journal_;
  FileStamp journal_stamp_;
  bool texts_lost_ = false;
  std::uint64_t version_ = 0;
  std::size_t unchanged_ = 0;
  bool appended_only_ = false;
  std::vector<std::size_t> replaced_;
  std::size_t written_size_ = 0;
};

// What one list file and its journal hold on disk as this writer left them: the file
// (empty: not known, the next write replaces it whole), both stamps, the journal's
// first line (naming the file's text) and how many records each holds.
struct ListOnDisk {
  std::filesystem::path file;
  FileStamp file_stamp;
  FileStamp journal_stamp;
  std::string header;
  std::size_t in_file = 0;
  std::size_t journaled = 0;     // lines past the header
  std::size_t replacements = 0;  // of those, lines that replace a record held before
};

// How many records the journal may hold before the list file is replaced whole: a
// quarter of those in the file, so the whole writes of a growing list cost a few
// records' worth of writing for each record added.
std::size_t journal_limit(std::size_t in_file) { return std::max<std::size_t>(64, in_file / 4); }

// The journal's first line for a list file's text of `bytes` bytes whose FNV-1a hash is
// `hash`: the workspace loaders fold the journal in only while it names the file so.
std::string journal_header_of(std::uint64_t bytes, std::uint64_t hash) {
  return fmt::format(R"({{"catalogBytes":{},"catalogFnv1a":"{:016x}"}})", bytes, hash);
}

// Hands the text on to the file and keeps the journal header of the whole text (its
// length and FNV-1a hash) as it goes, so the text is never assembled in memory.
struct HashingSink {
  platform::AtomicFileWriter& file;
  std::uint64_t hash = kFnv1aStart;
  std::uint64_t bytes = 0;
  Result<void> write(std::string_view text) {
    hash = fnv1a_64(text, hash);
    bytes += text.size();
    return file.write(text);
  }
  std::string header() const { return journal_header_of(bytes, hash); }
};

// How many records are copied under one hold of the store lock when a list's files are
// read against it.
constexpr std::size_t kRecordsCheckedTogether = 512;

// Whether the list file at `path` and its journal hold exactly what this writer would
// have left for the store's list (`Record`'s): the file, byte for byte, the pretty text
// of its first records, and the journal, when the list goes on past the file, the line
// naming the file's text and then a compact line for each further record, nothing
// more. The store's records are copied a run at a time under its lock and their texts
// made after it is let go, so nothing waits on the whole list. A file missing, edited,
// written by another program or version, or behind or ahead of the store gives none:
// the next write replaces it whole.
template <class Record>
std::optional<ListAsLeft> list_as_left(const AppState& state, const std::filesystem::path& path,
                                       std::string_view key) {
  struct Opened {
    std::optional<persistence::FileWindow> window;  // owns `fd`
    int fd = -1;
    FileStamp stamp;
    std::uint64_t at = 0;  // the bytes before were found as expected
    bool open(const std::filesystem::path& file) {
      fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      window.emplace(fd);
      stamp = stamp_of_open(fd);
      return stamp.present;
    }
    // Whether the next bytes are `text`.
    bool next(std::string_view text) {
      auto read = window->read(at, text.size());
      if (!read || *read != text) return false;
      at += text.size();
      return true;
    }
    bool ended() const { return at == static_cast<std::uint64_t>(stamp.size); }
  };
  Opened file;
  if (!file.open(path)) return std::nullopt;
  ListAsLeft found;
  found.file_stamp = file.stamp;
  std::uint64_t hash = kFnv1aStart;
  auto next_in_file = [&](std::string_view text) {
    if (!file.next(text)) return false;
    hash = fnv1a_64(text, hash);
    return true;
  };
  constexpr std::string_view kTail = "\n  ]\n}";
  constexpr std::string_view kEmptyTail = "]\n}";
  if (!next_in_file("{\n  \"") || !next_in_file(key) || !next_in_file("\": [")) return std::nullopt;
  bool file_done = file.at + kEmptyTail.size() == static_cast<std::uint64_t>(file.stamp.size);
  if (file_done ? !next_in_file(kEmptyTail) : !next_in_file("\n")) return std::nullopt;
  const std::filesystem::path journal_path = journal_of(path);
  Opened journal;
  std::string pretty;
  auto check = [&](const Record& record) {
    found.ids.push_back(record.id);
    found.hashes.push_back(vantor::store::record_digest(record));
    const std::string compact = compact_text_of(record);
    if (file_done) {
      // A journal line, after the line naming the file's text.
      if (!journal.window && (!journal.open(journal_path) || !journal.next(found.header) || !journal.next("\n"))) {
        return false;
      }
      found.placed.push_back(TextPlace{journal.at, static_cast<std::uint32_t>(compact.size())});
      return journal.next(compact) && journal.next("\n");
    }
    if (found.ids.size() > 1 && !next_in_file(",\n")) return false;
    pretty.clear();
    append_pretty_element(pretty, compact);
    found.placed.push_back(TextPlace{file.at, static_cast<std::uint32_t>(pretty.size())});
    if (!next_in_file(pretty)) return false;
    if (file.at + kTail.size() == static_cast<std::uint64_t>(file.stamp.size)) {
      if (!next_in_file(kTail)) return false;
      file_done = true;
      found.in_file = found.ids.size();
      found.header = journal_header_of(file.at, hash);
    }
    return true;
  };
  if (file_done) found.header = journal_header_of(file.at, hash);
  std::optional<persistence::StoreWriteMark> seen;
  bool moved = false;
  for (std::size_t from = 0;; from += kRecordsCheckedTogether) {
    std::vector<Record> copies;
    std::size_t listed = 0;
    auto copied = persistence::with_store(state, [&](const vantor::store::AppStore& store) {
      const persistence::StoreWriteMark now = persistence::store_write_mark(state);
      if (!seen) seen = now;
      moved = moved || *seen != now;
      const auto& records = store_list_of<Record>(store);
      listed = records.size();
      for (std::size_t i = from; i < std::min(listed, from + kRecordsCheckedTogether); ++i) copies.push_back(records[i]);
    });
    if (!copied) return std::nullopt;
    for (const Record& record : copies) {
      if (!check(record)) return std::nullopt;
    }
    if (from + kRecordsCheckedTogether >= listed) break;
  }
  // The file must have ended with the list, and a journal hold no line past it (one
  // with lines the list lacks would be folded in by the loaders); a journal nothing was
  // read from must be missing or empty, as after a whole write.
  if (!file_done || stamp_of_open(file.fd) != found.file_stamp) return std::nullopt;
  if (journal.window) {
    if (!journal.ended() || stamp_of_open(journal.fd) != journal.stamp) return std::nullopt;
    found.journal_stamp = journal.stamp;
  } else {
    // A journal that holds no record is missing, empty or just its first line, naming
    // the file as it is (what a whole write leaves).
    found.journal_stamp = stamp_of(journal_path);
    if (found.journal_stamp.present && found.journal_stamp.size != 0) {
      Opened header_only;
      if (!header_only.open(journal_path) || !header_only.next(found.header) || !header_only.next("\n") ||
          !header_only.ended() || header_only.stamp != found.journal_stamp) {
        return std::nullopt;
      }
    }
  }
  if (seen && !moved) found.mark = *seen;
  return found;
}

// A list file this long, written whole, leaves enough freed behind to hand back.
constexpr std::uint64_t kLongListFileBytes = std::uint64_t{256} << 10;

// Appends `lines` to the journal and syncs it before returning: a new journal
// (replacing whatever is there, its folder entry synced too) when `fresh`, else the one
// this writer left. A write that does not go in whole is cut off again, so a failed
// append leaves the journal as it was. Gives the offset the lines begin at.
Result<std::uint64_t> append_to_journal(const std::filesystem::path& journal, std::string_view lines, bool fresh) {
  const int flags = fresh ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_WRONLY | O_APPEND | O_CLOEXEC);
  const int fd = ::open(journal.c_str(), flags, 0666);
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  struct stat before {};
  const off_t start = ::fstat(fd, &before) == 0 ? before.st_size : 0;
  auto fail_cut_back = [&](int error) -> Result<std::uint64_t> {
    if (::ftruncate(fd, start) == 0) (void)::fdatasync(fd);
    ::close(fd);
    return fail(std::string(std::strerror(error)));
  };
  while (!lines.empty()) {
    const ssize_t written = ::write(fd, lines.data(), lines.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail_cut_back(written < 0 ? errno : EIO);
    lines.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fdatasync(fd) != 0) return fail_cut_back(errno);
  if (::close(fd) != 0) return fail(std::string(std::strerror(errno)));
  if (fresh) {
    if (auto synced = platform::sync_folder(journal.parent_path()); !synced) return fail(std::move(synced.error()));
  }
  return static_cast<std::uint64_t>(start);
}

// A list file's whole text written to its temporary sibling, not yet renamed over the
// list: what `commit_list_file` needs to put it in place.
template <class Record>
struct StagedListFile {
  std::optional<platform::AtomicFileWriter> file;
  std::vector<typename ListFileText<Record>::Placed> placed;
  std::string header;
  std::uint64_t bytes = 0;
};

// Writes the list file's text to a temporary sibling of `path`; the list file and its
// journal are untouched until the commit.
template <class Record>
Result<StagedListFile<Record>> stage_list_file(const AppState& state, const std::filesystem::path& path,
                                               ListFileText<Record>& list, std::string_view key, ListOnDisk& disk) {
  disk.file.clear();
  list.mark_unwritten();
  auto file = platform::AtomicFileWriter::open(path, platform::Durability::synced, 0666);
  if (!file) return fail(std::move(file.error()));
  StagedListFile<Record> staged;
  HashingSink sink{*file};
  if (auto written = list.write_to(state, sink, key, staged.placed); !written) return fail(std::move(written.error()));
  staged.header = sink.header();
  staged.bytes = sink.bytes;
  staged.file.emplace(std::move(*file));
  return staged;
}

// Replaces `path` whole with the staged text (the temporary sibling renamed over it).
// Synced, file and folder: the memories are the user's, and a change is answered only
// after its files are written, so a power cut after the answer must not take it back.
// The journal extends the text it names only: once the file is replaced, a journal left
// behind (the removal failed, a crash came first) is read as nothing.
template <class Record>
Result<void> commit_list_file(const std::filesystem::path& path, const std::filesystem::path& journal,
                              ListFileText<Record>& list, ListOnDisk& disk, StagedListFile<Record>& staged) {
  if (auto committed = staged.file->commit(); !committed) return committed;
  // The journal begins again with the line naming the new text. It is kept rather than
  // removed: a program that reads only the store file (an older version) takes the
  // whole folder into its store on its first look when it finds a journal there, and
  // the store file no longer holds the memories. A journal that cannot be written keeps
  // naming the text before, and is read as nothing.
  (void)append_to_journal(journal, staged.header + "\n", true);
  disk.file = path;
  disk.file_stamp = stamp_of(path);
  disk.journal_stamp = stamp_of(journal);
  disk.header = staged.header;
  disk.in_file = list.size();
  disk.journaled = 0;
  disk.replacements = 0;
  list.mark_written_whole(path, disk.file_stamp, staged.placed);
  // A long list replaced whole (the first change after a start, after the store file
  // written first) let go of buffers and texts of its size: handed back now rather than
  // left scattered over the threads' heaps for as long as the program runs.
  if (staged.bytes >= kLongListFileBytes) platform::process::release_free_memory();
  return {};
}

// The store file written before a journal is dropped, at most once per write of the
// folder: while an add answers from its journal line alone, the journal is the only
// durable home of the adds the store file has not caught up with, and a whole list
// file replaces it. The save may be started early (`start`), to run while the list
// files' texts are written; it is waited for before a list file is put in place.
class StoreFirst {
 public:
  explicit StoreFirst(const std::function<Result<void>()>* save) : save_(save) {}
  StoreFirst(const StoreFirst&) = delete;
  StoreFirst& operator=(const StoreFirst&) = delete;
  void start() {
    if (save_ == nullptr || !*save_ || outcome_ || pending_) return;
    pending_.emplace([save = save_] { return static_cast<bool>((*save)()); });
  }
  // False when the store file could not be written (nothing to write counts as done).
  bool saved() {
    if (save_ == nullptr || !*save_) return true;
    if (!outcome_) {
      start();
      outcome_ = pending_->get();
    }
    return *outcome_;
  }

 private:
  const std::function<Result<void>()>* save_;
  std::optional<bool> outcome_;
  // Last, so that it is ended first.
  std::optional<base::SideTask<bool>> pending_;
};

// How one list file is brought in line with the records last taken: it already is,
// journal lines appended, or the file replaced whole.
enum class ListStep { none, journal, whole };

// With `appends`, records added at the end since the last write go to the list's
// journal, one line each, so an add costs a line instead of a rewrite of thousands of
// records; anything else, a journal past its limit, or files someone else changed,
// replace the file whole, after `store_first` wrote the store file. A journal past its
// limit whose store file cannot be written takes the lines all the same: replacing the
// file would drop the adds the store file lacks.
template <class Record>
ListStep list_step(const std::filesystem::path& path, const ListFileText<Record>& list, const ListOnDisk& disk,
                   bool appends, StoreFirst& store_first, bool* fold_wanted = nullptr) {
  const bool as_left = !disk.file.empty() && disk.file == path && list.appended_only() &&
                       list.written_size() == disk.in_file + disk.journaled - disk.replacements &&
                       stamp_of(path) == disk.file_stamp && stamp_of(journal_of(path)) == disk.journal_stamp;
  if (appends && as_left && list.unwritten_in_memory()) {
    const std::size_t lines = list.unwritten_count();
    if (lines == 0) return ListStep::none;
    if (disk.journaled + lines <= journal_limit(disk.in_file)) return ListStep::journal;
    // Past its limit the journal still takes the lines when the folding is left to the
    // background (`set_background_list_folds`), so the change is answered at the cost of
    // its lines; otherwise the file is written whole here, after the store file when
    // it holds adds the journal alone keeps.
    if (fold_wanted || !store_first.saved()) {
      if (fold_wanted) *fold_wanted = true;
      return ListStep::journal;
    }
  }
  return ListStep::whole;
}

// Replaces the list file whole: its text staged while the store file (when it is to be
// written first) is saved, and put in place once that save is done.
template <class Record>
Result<void> replace_list_file(const AppState& state, const std::filesystem::path& path, ListFileText<Record>& list,
                               std::string_view key, ListOnDisk& disk, bool appends, StoreFirst& store_first) {
  if (appends) store_first.start();
  auto staged = stage_list_file(state, path, list, key, disk);
  if (!staged) return fail(std::move(staged.error()));
  if (appends) (void)store_first.saved();
  return commit_list_file(path, journal_of(path), list, disk, *staged);
}

// Journal lines one write of the folder appended, to be cut off again when a later file
// of the same write fails: the change is then refused, and a line left behind would bring
// it back at the next start. `forget` makes the writer's view of that list unknown, so
// its next write replaces the file whole from the store.
struct AppendedLines {
  std::filesystem::path journal;
  std::uint64_t start = 0;
  bool fresh = false;  // the journal was begun by this write
  std::function<void()> forget;
};

// Cuts the journals back to where this write found them and syncs them. Shortening a
// file needs no free space, so this holds on a full disk too.
void take_back_appended_lines(std::vector<AppendedLines>& appended) {
  for (auto it = appended.rbegin(); it != appended.rend(); ++it) {
    if (it->fresh) {
      std::error_code ignored;
      std::filesystem::remove(it->journal, ignored);
      (void)platform::sync_folder(it->journal.parent_path());
    } else if (const int fd = ::open(it->journal.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) {
      if (::ftruncate(fd, static_cast<off_t>(it->start)) != 0 || ::fdatasync(fd) != 0) {
        std::cerr << "[Vantor persist] memory journal could not be cut back: " << last_io_error_text() << '\n';
      }
      ::close(fd);
    }
    it->forget();
  }
  appended.clear();
}

// Brings one list file in line with the records last taken (see `list_step`); journal
// lines it appends are named in `appended`.
template <class Record>
Result<void> write_list(const AppState& state, const std::filesystem::path& path, ListFileText<Record>& list,
                        std::string_view key, ListOnDisk& disk, bool appends, StoreFirst& store_first,
                        std::vector<AppendedLines>& appended, bool* fold_wanted = nullptr) {
  const std::filesystem::path journal = journal_of(path);
  const ListStep step = list_step(path, list, disk, appends, store_first, fold_wanted);
  if (step == ListStep::none) return {};
  if (step == ListStep::journal) {
    const bool fresh = disk.journaled == 0;
    std::string lines;
    if (fresh) lines.append(disk.header).push_back('\n');
    const std::size_t records_at = lines.size();
    // A replaced record's line stands for it where the file has it (the loaders put a
    // record of a known id in its place), an added one's at the end.
    for (const std::size_t i : list.replaced()) lines.append(list.compact_text(i)).push_back('\n');
    for (std::size_t i = list.written_size(); i < list.size(); ++i) {
      lines.append(list.compact_text(i)).push_back('\n');
    }
    if (auto start = append_to_journal(journal, lines, fresh)) {
      disk.journaled += list.unwritten_count();
      disk.replacements += list.replaced().size();
      disk.journal_stamp = stamp_of(journal);
      list.mark_journaled(journal, disk.journal_stamp, *start + records_at);
      // Taken back to where the records' lines begin: a journal begun afresh keeps
      // its first line.
      appended.push_back(AppendedLines{journal, *start + (fresh ? records_at : 0), false, [&list, &disk] {
                                         list.forget();
                                         disk = ListOnDisk{};
                                       }});
      return {};
    }
    // A journal that cannot be written is replaced by a whole file below.
  }
  return replace_list_file(state, path, list, key, disk, appends, store_first);
}

// What MEMORY.md needs of one memory of the catalog texts, which keep no copy of it:
// its place in the digest's order. The memories listed keep their line there beside
// (`MemoryFolderWriters::digest_lines`): adds only push others out, and any other change
// makes the list again from the store's memories.
struct DigestEntry {
  std::int64_t recency = 0;
  bool active = false;
};

std::string digest_line_of(const vantor::store::UserMemoryRecord& memory) {
  return "[" + memory.type + "] " + truncate_chars(trim_text(memory.content), kMarkdownContentChars);
}

DigestEntry digest_entry_of(const vantor::store::UserMemoryRecord& memory) {
  return DigestEntry{memory_recency_key(memory), is_active_memory(memory)};
}

// The MEMORY.md order: newest recency key first, equal keys in list order.
template <class KeyAt>
bool listed_before(const KeyAt& key_at, std::size_t a, std::size_t b) {
  const std::int64_t key_a = key_at(a);
  const std::int64_t key_b = key_at(b);
  if (key_a != key_b) return key_a > key_b;
  return a < b;
}

// The positions of the active memories MEMORY.md lists, in its order: the head of the
// active list without copying or fully sorting the records.
template <class KeyAt, class ActiveAt>
std::vector<std::size_t> digest_positions(std::size_t count, const KeyAt& key_at, const ActiveAt& active_at) {
  std::vector<std::size_t> active;
  active.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (active_at(i)) active.push_back(i);
  }
  const std::size_t shown = std::min(active.size(), kMarkdownMemoryLimit);
  std::partial_sort(active.begin(), active.begin() + static_cast<std::ptrdiff_t>(shown), active.end(),
                    [&](std::size_t a, std::size_t b) { return listed_before(key_at, a, b); });
  active.resize(shown);
  return active;
}

template <class LineAt>
std::string markdown_of(const std::vector<std::size_t>& shown, const LineAt& line_at, std::string_view generated_at) {
  std::string text = "# MEMORY.md\n\n自动生成时间：";
  text += generated_at;
  text += "\n\n## Active Memories";
  if (shown.empty()) text += "\n- （暂无）";
  for (const std::size_t at : shown) {
    text += "\n- ";
    text += line_at(at);
  }
  return text;
}

// What one memory folder's writers share: the lock over the post-lock half of a change,
// the sequence of the snapshot whose files were written last and the texts of the two
// list files as last written.
struct MemoryFolderWriters {
  std::recursive_mutex lock;
  std::uint64_t written_sequence = 0;
  ListFileText<vantor::store::UserMemoryRecord> catalog;
  // One per record of `catalog`, in its order, while `entries_valid`.
  std::vector<DigestEntry> entries;
  // The MEMORY.md line ("[<type>] <content, trimmed and cut>") of each entry it lists,
  // by the entry's position.
  std::unordered_map<std::size_t, std::string> digest_lines;
  bool entries_valid = false;
  ListFileText<vantor::store::MemoryHistoryRecord> history;
  ListOnDisk catalog_disk;
  ListOnDisk history_disk;
  // Set by a snapshot that took the lists into the texts above: its sequence, written
  // by the next write of a snapshot that carries no lists (MEMORY.md is made then, from
  // the texts' records, outside the store lock).
  std::uint64_t taken_sequence = 0;
  // Where the store stood when the texts last took its lists under its lock (none: not
  // known). A take one change later, by a change that only appended records, needs to
  // look at nothing but the new records.
  persistence::StoreWriteMark taken_mark;
  // The store's memory lists stamp when the texts last took its lists under its lock
  // (0: not known): while the store still carries it, the texts hold its lists as they
  // stand, whatever else of the store changed since.
  std::uint64_t taken_stamp = 0;
  // A journal went past its limit and a fold of both lists is asked of the background
  // (once until it runs).
  bool fold_asked = false;
  // The positions in the catalog texts' entries that MEMORY.md lists, in its order, as
  // last made from them (valid: they still describe the records held, and those
  // entries hold their lines). Adds that only append merge their new memories in
  // instead of sorting the whole list again.
  std::vector<std::size_t> digest;
  bool digest_valid = false;
};

// Makes the digest entries of the catalog texts' records from position `from` on (those
// before are kept) from the store's memories, which the texts hold, and the MEMORY.md
// order and lines from the entries.
void make_digest_order(MemoryFolderWriters& writers, const std::vector<vantor::store::UserMemoryRecord>& memories);

void make_digest_from(MemoryFolderWriters& writers, const std::vector<vantor::store::UserMemoryRecord>& memories, std::size_t from) {
  writers.entries.resize(from);
  std::erase_if(writers.digest_lines, [&](const auto& line) { return line.first >= from; });
  writers.entries.reserve(memories.size());
  for (; from < memories.size(); ++from) writers.entries.push_back(digest_entry_of(memories[from]));
  make_digest_order(writers, memories);
}

// The MEMORY.md order and lines from the entries, which describe `memories`; the lines
// kept are those of the positions still listed (a changed memory's line was let go).
void make_digest_order(MemoryFolderWriters& writers, const std::vector<vantor::store::UserMemoryRecord>& memories) {
  // The entries lie in the store's order: the listed ones take their lines from its
  // memories, the others let theirs go.
  auto& entries = writers.entries;
  writers.digest = digest_positions(
      entries.size(), [&](std::size_t at) { return entries[at].recency; },
      [&](std::size_t at) { return entries[at].active; });
  std::unordered_map<std::size_t, std::string> lines;
  for (const std::size_t at : writers.digest) {
    auto kept = writers.digest_lines.find(at);
    lines[at] = kept != writers.digest_lines.end() ? std::move(kept->second) : digest_line_of(memories[at]);
  }
  writers.digest_lines = std::move(lines);
  writers.digest_valid = true;
  writers.entries_valid = true;
}

// How many records a snapshot taken under the store lock may dump: an add or a change
// dumps one or two; more (a reloaded workspace, the first write of the process) are
// left to the write, which dumps them from the store's lists a run at a time, neither
// holding the store lock over the whole list nor copying it.
constexpr std::size_t kMostDumpedUnderLock = 16;

// Whether the texts took the store's lists at the change just before the one that
// `mark` belongs to: then they hold the lists as that change found them.
bool texts_follow(const MemoryFolderWriters& writers, const persistence::StoreWriteMark& mark) {
  return mark.store != 0 && writers.taken_mark.store == mark.store && writers.taken_mark.writes + 1 == mark.writes;
}

// Who folds a journal past its limit into its list file away from the change that found
// it so (none: that change writes the file whole itself).
std::mutex background_folds_lock;
std::function<void(const std::filesystem::path&)>& background_folds() {
  static std::function<void(const std::filesystem::path&)> folds;
  return folds;
}

// Asks the background to fold the folder's journals into its list files; nothing when
// no one folds in the background.
void ask_background_fold(const std::filesystem::path& folder) {
  std::function<void(const std::filesystem::path&)> fold;
  {
    std::lock_guard guard(background_folds_lock);
    fold = background_folds();
  }
  if (fold) fold(folder);
}

MemoryFolderWriters& writers_of(const std::filesystem::path& memory_folder) {
  static std::mutex registry_lock;
  static std::map<std::filesystem::path, MemoryFolderWriters> registry;
  std::lock_guard guard(registry_lock);
  // Entries are never erased, so the reference stays valid.
  return registry[memory_folder.lexically_normal()];
}

}  // namespace

namespace {

// The first look this process takes at a memory folder. Whoever comes while it is
// under way waits for it: the adds it puts back must be in the store before anyone
// reads the memories (a list at start-up, while a background task made the first look).
struct FirstLook {
  std::recursive_mutex lock;  // held over the look; the look's own writes look again
  bool taken = false;
};

FirstLook& first_look_of(const std::filesystem::path& root) {
  static std::mutex registry_lock;
  static std::map<std::string, std::unique_ptr<FirstLook>> looks;
  std::lock_guard guard(registry_lock);
  auto& look = looks[root.lexically_normal().string()];
  // Entries are never erased, so the reference stays valid.
  if (!look) look = std::make_unique<FirstLook>();
  return *look;
}

// Puts back into the store the memories and history entries that the folder's journals
// hold and the store lacks: adds a previous run answered, whose store save was cut off
// (killed before the background save, or a store file later found damaged and rebuilt
// from the catalog alone, which knows nothing of the journal). A journal's records are
// all adds since the last whole write, which any other change replaces, so a record
// there and missing from the store was lost, not removed. They go at the end, in the
// order the journal has them, and the store file is written at once.
void recover_journaled_records(const AppState& state, const std::filesystem::path& root) {
  std::error_code error;
  if (!std::filesystem::exists(journal_of(root / "catalog.json"), error) &&
      !std::filesystem::exists(journal_of(root / "history.json"), error)) {
    return;
  }
  const std::vector<vantor::store::UserMemoryRecord> memories = workspace::loaders::load_memories_from_fs(root);
  const std::vector<vantor::store::MemoryHistoryRecord> history = workspace::loaders::load_memory_history_from_fs(root);
  // The state's store is a shared handle: this change goes through it like any other.
  auto& mutable_state = const_cast<AppState&>(state);
  auto restored = persistence::with_store_mut(mutable_state, [&](vantor::store::AppStore& store) {
    std::unordered_set<std::string_view> memory_ids;
    for (const auto& memory : store.memories) memory_ids.insert(memory.id);
    std::unordered_set<std::string_view> history_ids;
    for (const auto& entry : store.memory_history) history_ids.insert(entry.id);
    std::vector<vantor::store::UserMemoryRecord> lost_memories;
    for (const auto& memory : memories) {
      if (!memory_ids.contains(memory.id)) lost_memories.push_back(memory);
    }
    std::vector<vantor::store::MemoryHistoryRecord> lost_history;
    for (const auto& entry : history) {
      if (!history_ids.contains(entry.id)) lost_history.push_back(entry);
    }
    const bool any = !lost_memories.empty() || !lost_history.empty();
    for (auto& memory : lost_memories) store.memories.push_back(std::move(memory));
    for (auto& entry : lost_history) store.memory_history.push_back(std::move(entry));
    return any;
  });
  if (restored && *restored) {
    if (auto saved = persistence::persist_store_now(mutable_state); !saved) {
      std::cerr << "[Vantor persist] restored memories save failed: " << saved.error() << '\n';
    }
  }
}

template <class Record>
void take_up_list(ListFileText<Record>& list, ListOnDisk& disk, const ListAsLeft& found,
                  const std::filesystem::path& path) {
  list.take_up(found, path, journal_of(path));
  disk = ListOnDisk{path, found.file_stamp, found.journal_stamp, found.header, found.in_file,
                    found.ids.size() - found.in_file};
}

// Takes up the folder's catalog.json and history.json, with their journals, when they
// are exactly what this writer would write from the store's lists, as a previous run
// leaves them: the first add after a start then appends to the journals as any later
// add does, instead of writing both files (every memory and every history entry)
// whole. The two lists are read side by side. True when both are as left, whether or
// not the writers took them up (a change that came first wrote the files itself).
bool take_up_lists_as_left(const AppState& state, const std::filesystem::path& root) {
  const std::filesystem::path catalog_path = root / "catalog.json";
  const std::filesystem::path history_path = root / "history.json";
  auto check_history = [&] { return list_as_left<vantor::store::MemoryHistoryRecord>(state, history_path, "items"); };
  base::SideTask<decltype(check_history())> history_checked(check_history);
  auto catalog = list_as_left<vantor::store::UserMemoryRecord>(state, catalog_path, "memories");
  auto history = history_checked.get();
  if (!catalog || !history) return false;
  MemoryFolderWriters& writers = writers_of(root);
  std::unique_lock guard(writers.lock, std::try_to_lock);
  // Whoever wrote or took the lists since knows better than the files as they were read.
  const bool untouched = guard.owns_lock() && writers.written_sequence == 0 && writers.taken_sequence == 0 &&
                         writers.catalog_disk.file.empty() && writers.history_disk.file.empty() &&
                         writers.catalog.size() == 0 && writers.history.size() == 0;
  auto still = [](const std::filesystem::path& path, const ListAsLeft& found) {
    return stamp_of(path) == found.file_stamp && stamp_of(journal_of(path)) == found.journal_stamp;
  };
  if (!untouched || !still(catalog_path, *catalog) || !still(history_path, *history)) return true;
  take_up_list(writers.catalog, writers.catalog_disk, *catalog, catalog_path);
  take_up_list(writers.history, writers.history_disk, *history, history_path);
  // While the store has not changed since both lists were read, its lists are the ones
  // the texts now hold: the MEMORY.md order and the index's view are made from them here,
  // so an add that comes next looks at nothing but its own records.
  const persistence::StoreWriteMark mark = catalog->mark;
  if (mark.store == 0 || history->mark != mark) return true;
  (void)persistence::with_store(state, [&](const vantor::store::AppStore& store) {
    if (persistence::store_write_mark(state) != mark) return;
    make_digest_from(writers, store.memories, 0);
    writers.taken_mark = mark;
    writers.taken_stamp = store.memory_lists_stamp;
    const MemoryListTake take{writers.catalog.version(), writers.catalog.version(), writers.catalog.size()};
    (void)index::describe_memories_for_index(root, store.memories, &take, mark, store.memory_lists_stamp);
  });
  return true;
}

// While the program runs, the store's memories are the truth the folder's lists mirror:
// a damaged catalog or history (set aside and told by the reader) is written anew from
// them at once, rather than at the next memory change or read into a store as it is.
void mend_damaged_memory_lists(const AppState& state, const std::filesystem::path& root) {
  FirstLook& look = first_look_of(root);
  std::lock_guard guard(look.lock);
  if (look.taken) return;
  look.taken = true;
  base::post_blocking([folder = root] { index::read_memory_index_rows_ahead(folder); });
  // Lists exactly as this writer left them are whole, and the store holds every add
  // their journals kept.
  if (take_up_lists_as_left(state, root)) return;
  bool damaged = false;
  (void)persistence::read_workspace_list(root / "catalog.json", "memories", &damaged);
  (void)persistence::read_workspace_list(root / "history.json", "items", &damaged);
  if (damaged) {
    auto snapshot = persistence::with_store(state, [](const vantor::store::AppStore& store) { return take_memory_workspace_snapshot(store); });
    if (snapshot) (void)persist_memory_workspace_state(state, *snapshot);
    return;
  }
  if (persistence::memory_lists_kept_out_of_store_file(state.store_path)) {
    // The store's lists were read from these files, journals and all: nothing of them is
    // missing, but the journals hold lines the writers did not take up (edits, a journal
    // of another run). They are folded beside the changes, so the next change after a
    // start is not the one that writes both lists whole. Missing files are written by
    // the first change as it is.
    std::error_code error;
    if (!std::filesystem::exists(root / "catalog.json", error) &&
        !std::filesystem::exists(root / "history.json", error)) {
      return;
    }
    ask_background_fold(root);
    return;
  }
  recover_journaled_records(state, root);
}

}  // namespace


Result<std::filesystem::path> memory_root(const AppState& state) {
  // The lists read at start-up are in the store before anyone writes or reads them here.
  persistence::await_memory_lists(state.store_path);
  auto workspace = vantor::workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  std::filesystem::path root = *workspace / "memory";
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return fail(os_error(error));
  mend_damaged_memory_lists(state, root);
  return root;
}

MemoryWorkspaceSnapshot take_memory_workspace_snapshot(const vantor::store::AppStore& store) {
  MemoryWorkspaceSnapshot snapshot;
  snapshot.memories = store.memories;
  snapshot.memory_history = store.memory_history;
  snapshot.sequence = snapshot_sequence.fetch_add(1) + 1;
  return snapshot;
}

MemoryWorkspaceSnapshot take_memory_workspace_snapshot_into_files(const vantor::store::AppStore& store,
                                                                  const std::filesystem::path& memory_folder,
                                                                  MemoryListTake* catalog_take,
                                                                  const persistence::StoreWriteMark& mark,
                                                                  bool appended_only, const MemoryListsChange* change) {
  MemoryFolderWriters& writers = writers_of(memory_folder);
  std::unique_lock guard(writers.lock, std::try_to_lock);
  const std::uint64_t catalog_before = writers.catalog.version();
  if (!guard.owns_lock()) return take_memory_workspace_snapshot(store);
  const bool digest_held = writers.entries_valid && writers.digest_valid &&
                           writers.entries.size() == writers.catalog.size() &&
                           writers.catalog.size() <= store.memories.size() &&
                           writers.history.size() <= store.memory_history.size();
  // The change says what it touched, and the texts hold the lists as they stood before
  // it: only those records and the added ones are looked at, however many memories and
  // history entries the lists hold (every archived one stays in them).
  const bool told = change && digest_held && change->stamp_before != 0 && writers.taken_stamp == change->stamp_before &&
                    writers.catalog.size() == change->memories_before &&
                    writers.history.size() == change->history_before &&
                    std::ranges::all_of(change->changed_in_place, [&](std::size_t at) {
                      return at < store.memories.size() && writers.catalog.holds_at(at, store.memories[at].id);
                    });
  // The texts took the lists at the change before this one, and this change only
  // appended: the records they hold are the lists' first ones, uncompared.
  const bool follows_texts = !told && appended_only && texts_follow(writers, mark) && digest_held;
  if (told || follows_texts) {
    const std::size_t held = writers.catalog.size();
    if (told) {
      writers.catalog.take_changed(store.memories, change->changed_in_place);
    } else {
      writers.catalog.take_appended(store.memories);
    }
    writers.history.take_appended(store.memory_history);
    auto& entries = writers.entries;
    // A changed memory that MEMORY.md lists, or may list now, orders the digest again
    // from the entries (a few bytes each, no record looked at); otherwise the added
    // memories are merged into it.
    bool reorder = false;
    if (told) {
      for (const std::size_t at : change->changed_in_place) {
        if (at >= held) continue;
        const bool listed = writers.digest_lines.erase(at) > 0;
        entries[at] = digest_entry_of(store.memories[at]);
        reorder = reorder || listed || entries[at].active;
      }
    }
    for (std::size_t i = held; i < store.memories.size(); ++i) {
      entries.push_back(digest_entry_of(store.memories[i]));
      if (!entries[i].active || reorder) continue;
      writers.digest.push_back(i);
      writers.digest_lines[i] = digest_line_of(store.memories[i]);
    }
    if (reorder) {
      make_digest_order(writers, store.memories);
    } else {
      auto key_at = [&](std::size_t at) { return entries[at].recency; };
      std::stable_sort(writers.digest.begin(), writers.digest.end(),
                       [&](std::size_t a, std::size_t b) { return listed_before(key_at, a, b); });
      for (std::size_t k = kMarkdownMemoryLimit; k < writers.digest.size(); ++k) {
        writers.digest_lines.erase(writers.digest[k]);
      }
      if (writers.digest.size() > kMarkdownMemoryLimit) writers.digest.resize(kMarkdownMemoryLimit);
    }
  } else {
    writers.digest_valid = false;
    const std::size_t held = writers.catalog.size();
    const bool entries_held = writers.entries_valid && writers.entries.size() == held;
    writers.entries_valid = false;
    writers.catalog.take(store.memories, kMostDumpedUnderLock);
    // Records that kept their place keep their entries; otherwise all are made again.
    make_digest_from(writers, store.memories, entries_held && writers.catalog.unchanged() == held ? held : 0);
    writers.history.take(store.memory_history, kMostDumpedUnderLock);
  }
  if (catalog_take) {
    *catalog_take = MemoryListTake{catalog_before, writers.catalog.version(), writers.catalog.unchanged()};
    if (told) {
      catalog_take->changes_known = true;
      catalog_take->changed = change->changed_in_place;
    }
  }
  MemoryWorkspaceSnapshot snapshot;
  snapshot.sequence = snapshot_sequence.fetch_add(1) + 1;
  snapshot.lists_in_files = true;
  snapshot.taken_into = memory_folder;
  writers.taken_sequence = snapshot.sequence;
  writers.taken_mark = mark;
  writers.taken_stamp = store.memory_lists_stamp;
  return snapshot;
}

MemoryListsChange memory_lists_before_change(const vantor::store::AppStore& store) {
  return MemoryListsChange{store.memory_lists_stamp, store.memories.size(), store.memory_history.size(), {}};
}

std::optional<MemoryIdsInUse> memory_ids_in_use_from_texts(const vantor::store::AppStore& store,
                                                           const std::filesystem::path& memory_folder,
                                                           const persistence::StoreWriteMark& mark) {
  MemoryFolderWriters& writers = writers_of(memory_folder);
  std::unique_lock guard(writers.lock, std::try_to_lock);
  const bool still_held = writers.taken_stamp != 0 && writers.taken_stamp == store.memory_lists_stamp;
  if (!guard.owns_lock() || !(still_held || texts_follow(writers, mark)) ||
      writers.catalog.size() != store.memories.size() || writers.history.size() != store.memory_history.size()) {
    return std::nullopt;
  }
  // The caller holds the folder's lock (the try above only succeeded because it does),
  // so the texts stay as they are while it looks.
  const auto& catalog = writers.catalog;
  const auto& history = writers.history;
  return MemoryIdsInUse{[&catalog](const std::string& id) { return catalog.holds_id(id); },
                        [&history](const std::string& id) { return history.holds_id(id); },
                        [&catalog](const std::string& id) { return catalog.first_position_of(id); }};
}

Json memory_catalog_value(const std::vector<vantor::store::UserMemoryRecord>& memories) {
  Json list = Json::array();
  for (const auto& memory : memories) list.push_back(record_io::to_value(memory));
  return Json{{"memories", std::move(list)}};
}

Json memory_history_value(const std::vector<vantor::store::MemoryHistoryRecord>& history) {
  Json list = Json::array();
  for (const auto& entry : history) list.push_back(record_io::to_value(entry));
  return Json{{"items", std::move(list)}};
}

std::string memory_markdown_text(const std::vector<vantor::store::UserMemoryRecord>& memories, std::string_view generated_at) {
  const auto shown = digest_positions(
      memories.size(), [&](std::size_t at) { return memory_recency_key(memories[at]); },
      [&](std::size_t at) { return is_active_memory(memories[at]); });
  return markdown_of(shown, [&](std::size_t at) { return digest_line_of(memories[at]); }, generated_at);
}

std::unique_lock<std::recursive_mutex> lock_memory_workspace(const std::filesystem::path& memory_folder) {
  return std::unique_lock(writers_of(memory_folder).lock);
}

void set_background_list_folds(std::function<void(const std::filesystem::path&)> fold) {
  std::lock_guard guard(background_folds_lock);
  background_folds() = std::move(fold);
}

namespace {

// After a fold put catalog.json in place (synced) and began its journal again, the page
// file is written from the lists it wrote, so that the next start answers its first page
// from it rather than waiting for the whole lists. Only when that is provably the page of
// the files as they stand: the catalog is the one this fold committed, its journal holds
// nothing but the line naming it, and the store's memories are still those the fold
// took (any change since could have been written by a later state). The caller holds the
// folder's lock, so no other write of the folder comes between.
void keep_first_page_of_fold(const AppState& state, const std::filesystem::path& memory_folder,
                             const FileStamp& catalog_before, std::uint64_t lists_stamp) {
  const MemoryFolderWriters& writers = writers_of(memory_folder);
  const ListOnDisk& disk = writers.catalog_disk;
  const std::filesystem::path catalog = memory_folder / "catalog.json";
  if (disk.file != catalog || disk.journaled != 0 || disk.file_stamp == catalog_before ||
      stamp_of(catalog) != disk.file_stamp) {
    return;
  }
  const Json stamps = catalog_stamps(memory_folder);
  auto journal_text = platform::read_regular_file(journal_of(catalog));
  if (!journal_text || *journal_text != disk.header + "\n") return;
  const workspace::loaders::JournalRead journal{journal_text->size(), fnv1a_64(*journal_text), true};
  auto first = persistence::with_store(state, [&](const vantor::store::AppStore& store) -> std::optional<FirstPageFile> {
    if (store.memory_lists_stamp != lists_stamp) return std::nullopt;
    return first_page_file_of(stamps, journal, store.memories);
  });
  // Stamped before the journal was read: a journal changed meanwhile is named as it was.
  if (first && *first && catalog_stamps(memory_folder) == stamps) keep_first_page_file(memory_folder, **first);
}

}  // namespace

Result<void> fold_memory_lists(const AppState& state, const std::filesystem::path& memory_folder) {
  auto workspace = lock_memory_workspace(memory_folder);
  MemoryFolderWriters& writers = writers_of(memory_folder);
  writers.fold_asked = false;
  const FileStamp catalog_before = writers.catalog_disk.file_stamp;
  std::uint64_t lists_stamp = 0;
  // The lists as the store holds them now, taken into the folder's texts (nothing
  // changed since the last change's write, or only a few records): written whole.
  auto snapshot = persistence::with_store(state, [&](const vantor::store::AppStore& store) {
    lists_stamp = store.memory_lists_stamp;
    return take_memory_workspace_snapshot_into_files(store, memory_folder, nullptr,
                                                     persistence::store_write_mark(state), false);
  });
  if (!snapshot) return fail(snapshot.error());
  auto written = persist_memory_workspace_state(state, *snapshot, MemoryListWrite::whole);
  if (written) keep_first_page_of_fold(state, memory_folder, catalog_before, lists_stamp);
  return written;
}

namespace {

Result<void> write_memory_folder(const AppState& state, const MemoryWorkspaceSnapshot& snapshot, MemoryListWrite how,
                                 const std::function<Result<void>()>& store_first,
                                 std::vector<AppendedLines>& appended);

}  // namespace

Result<void> persist_memory_workspace_state(const AppState& state, const MemoryWorkspaceSnapshot& snapshot,
                                            MemoryListWrite how, const std::function<Result<void>()>& store_first) {
  std::vector<AppendedLines> appended;
  auto written = write_memory_folder(state, snapshot, how, store_first, appended);
  if (!written && !appended.empty()) {
    // Under the folder's lock, as the write was: no other write appends meanwhile.
    auto root = memory_root(state);
    auto guard = root ? lock_memory_workspace(*root) : std::unique_lock<std::recursive_mutex>();
    take_back_appended_lines(appended);
  }
  return written;
}

namespace {

Result<void> write_memory_folder(const AppState& state, const MemoryWorkspaceSnapshot& snapshot, MemoryListWrite how,
                                 const std::function<Result<void>()>& store_first,
                                 std::vector<AppendedLines>& appended) {
  auto root = memory_root(state);
  if (!root) return fail(root.error());
  MemoryFolderWriters& writers = writers_of(*root);
  std::lock_guard guard(writers.lock);
  // A newer state is already on disk: writing this one would bring back what the later
  // change replaced, and the next workspace load would read it into the store.
  if (snapshot.sequence != 0 && snapshot.sequence < writers.written_sequence) return {};

  // A snapshot without lists left them in the texts of the folder it was taken into
  // (the one resolved now, unless the workspace moved since); those texts hold them, or
  // a later state taken the same way, until a snapshot with lists is written there.
  std::uint64_t sequence = snapshot.sequence;
  MemoryFolderWriters* texts = &writers;
  std::unique_lock<std::recursive_mutex> texts_guard;
  if (snapshot.lists_in_files) {
    if (snapshot.taken_into.lexically_normal() != root->lexically_normal()) {
      texts = &writers_of(snapshot.taken_into);
      texts_guard = std::unique_lock(texts->lock);
    }
    if (texts->taken_sequence == 0) return fail(std::string("memory snapshot lists are no longer held"));
    sequence = texts->taken_sequence;
  } else {
    writers.catalog.take(snapshot.memories);
    writers.history.take(snapshot.memory_history);
    writers.entries_valid = false;
    writers.taken_sequence = 0;
    writers.taken_mark = {};
    writers.taken_stamp = 0;
    writers.digest_valid = false;
  }
  const bool appends = how == MemoryListWrite::journal_appends;
  StoreFirst saved_first(appends ? &store_first : nullptr);
  // The texts of records written earlier are read back from the files this writer left;
  // files someone else changed since lose them, and the lists are written again from a
  // copy of the store's (a newer state than this snapshot's, which is never older).
  auto written_from_store = [&]() -> Result<void> {
    texts->catalog.forget();
    texts->history.forget();
    texts->entries_valid = false;
    texts->digest_valid = false;
    texts->taken_sequence = 0;
    texts->taken_mark = {};
    texts->taken_stamp = 0;
    auto copy = persistence::with_store(state, [](const vantor::store::AppStore& store) { return take_memory_workspace_snapshot(store); });
    if (!copy) return fail(copy.error());
    return persist_memory_workspace_state(state, *copy, how, store_first);
  };
  const std::filesystem::path catalog_path = *root / "catalog.json";
  const std::filesystem::path history_path = *root / "history.json";
  // A journal past its limit is folded in the background when someone does that.
  bool fold_due = false;
  bool* const fold_wanted = [] {
    std::lock_guard guard(background_folds_lock);
    return static_cast<bool>(background_folds());
  }() ? &fold_due : nullptr;
  auto stage_history = [&] { return stage_list_file(state, history_path, texts->history, "items", texts->history_disk); };
  // The history brought in line in the memory folder as it is now (the workspace may have
  // moved while the catalog was written).
  auto write_history = [&]() -> Result<void> {
    if (auto written = write_list(state, *root / "history.json", texts->history, "items", texts->history_disk,
                                  appends, saved_first, appended, fold_wanted);
        !written) {
      if (texts->history.texts_lost()) return written_from_store();
      return written;
    }
    return {};
  };
  if (list_step(catalog_path, texts->catalog, texts->catalog_disk, appends, saved_first, fold_wanted) ==
          ListStep::whole &&
      list_step(history_path, texts->history, texts->history_disk, appends, saved_first, fold_wanted) ==
          ListStep::whole) {
    // Both lists are replaced whole (the first change after a start, any change that is
    // not an add): their texts are written at once, each on a thread of its own, while
    // the store file is saved, and then put in place one after the other, catalog first,
    // as writing them in turn would.
    if (appends) saved_first.start();
    base::SideTask<decltype(stage_history())> history_staged(stage_history);
    auto catalog_staged = stage_list_file(state, catalog_path, texts->catalog, "memories", texts->catalog_disk);
    if (!catalog_staged) {
      // The history staged beside it (if begun) is dropped with its temporary file, as a
      // history written after a failed catalog would not have been written at all. It
      // ends before the lists are taken again: it reads the history's texts.
      history_staged.drop();
      if (texts->catalog.texts_lost()) return written_from_store();
      return fail(std::move(catalog_staged.error()));
    }
    if (appends) (void)saved_first.saved();
    if (auto committed =
            commit_list_file(catalog_path, journal_of(catalog_path), texts->catalog, texts->catalog_disk, *catalog_staged);
        !committed) {
      return committed;
    }
    // From here on the catalog holds this snapshot; an older one must not replace it,
    // even when a later file of this write fails.
    if (sequence > writers.written_sequence) writers.written_sequence = sequence;
    auto history = history_staged.get();
    if (!history) {
      if (texts->history.texts_lost()) return written_from_store();
      return fail(std::move(history.error()));
    }
    const std::filesystem::path folder = *root;
    root = memory_root(state);
    if (!root) return fail(root.error());
    if (root->lexically_normal() == folder.lexically_normal()) {
      if (auto committed = commit_list_file(history_path, journal_of(history_path), texts->history,
                                            texts->history_disk, *history);
          !committed) {
        return committed;
      }
    } else if (auto written = write_history(); !written) {
      // The workspace moved while the texts were written: the history goes to its new folder.
      return written;
    }
  } else {
    if (auto written = write_list(state, catalog_path, texts->catalog, "memories", texts->catalog_disk, appends,
                                  saved_first, appended, fold_wanted);
        !written) {
      if (texts->catalog.texts_lost()) return written_from_store();
      return written;
    }
    // As above: the catalog holds this snapshot from here on.
    if (sequence > writers.written_sequence) writers.written_sequence = sequence;
    root = memory_root(state);
    if (!root) return fail(root.error());
    if (auto written = write_history(); !written) return written;
  }
  if (fold_due && !texts->fold_asked) {
    texts->fold_asked = true;
    ask_background_fold(*root);
  }
  root = memory_root(state);
  if (!root) return fail(root.error());
  std::string markdown;
  const auto& lines = texts->digest_lines;
  auto every_line_kept = [&] {
    return std::all_of(texts->digest.begin(), texts->digest.end(), [&](std::size_t at) { return lines.contains(at); });
  };
  if (snapshot.lists_in_files && texts->entries_valid && texts->digest_valid &&
      texts->entries.size() == texts->catalog.size() && every_line_kept()) {
    markdown = markdown_of(texts->digest, [&](std::size_t at) -> const std::string& { return lines.at(at); },
                           now_iso());
  } else if (snapshot.lists_in_files) {
    // The texts hold no entries or lines for their records (not expected): the digest is made
    // from the store's memories as they stand.
    auto made = persistence::with_store(state, [](const vantor::store::AppStore& store) {
      return memory_markdown_text(store.memories, now_iso());
    });
    if (!made) return fail(made.error());
    markdown = std::move(*made);
  } else {
    markdown = memory_markdown_text(snapshot.memories, now_iso());
  }
  // A digest of the catalog, made again by every change: handed to the system, not
  // waited onto the disk, as the catalog and history (or their journals) already are.
  auto writer = platform::AtomicFileWriter::open(*root / "MEMORY.md", platform::Durability::flushed, 0666);
  if (!writer) return fail(writer.error());
  if (auto written = writer->write(markdown); !written) return written;
  return writer->commit();
}

}  // namespace

}  // namespace vantor::memory::store
