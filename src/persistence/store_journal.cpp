#include "persistence/store_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/fnv1a.h"
#include "base/io_error.h"
#include "base/json.h"
#include "persistence/store_paths.h"
#include "persistence/written_files.h"
#include "platform/atomic_file.h"
#include "platform/damaged_file.h"

namespace vantor::persistence {

namespace fs = std::filesystem;

// File-local under a name of their own: the files of this folder are compiled together
// in unity batches.
namespace store_journal {
namespace {

// --- Patches of long JSON values -------------------------------------------------------

// Whether two values are equal, as `==` tells for the values a store holds, walked
// without the general operator's conversions between number kinds: a long plan is
// compared on every change.
bool same_value(const Json& a, const Json& b) {
  if (a.type() != b.type()) return a == b;
  switch (a.type()) {
    case Json::value_t::object: {
      const auto& left = a.get_ref<const Json::object_t&>();
      const auto& right = b.get_ref<const Json::object_t&>();
      if (left.size() != right.size()) return false;
      for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
        if (l->first != r->first || !same_value(l->second, r->second)) return false;
      }
      return true;
    }
    case Json::value_t::array: {
      const auto& left = a.get_ref<const Json::array_t&>();
      const auto& right = b.get_ref<const Json::array_t&>();
      if (left.size() != right.size()) return false;
      for (std::size_t i = 0; i < left.size(); ++i) {
        if (!same_value(left[i], right[i])) return false;
      }
      return true;
    }
    case Json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    default:
      return a == b;
  }
}

// The elements of long arrays a journalled change of this thread told it wrote: by
// record id, the keys leading to the array in the record's metadata and the indices.
struct ArrayHint {
  std::vector<std::string> keys;
  std::vector<std::size_t> indices;
};
struct ArrayHints {
  bool active = false;
  std::unordered_map<std::string, std::vector<ArrayHint>> by_record;
};
thread_local ArrayHints array_hints;


// Where a walk of a record's metadata stands against the hints of that record.
struct HintPlace {
  const std::vector<ArrayHint>* hints = nullptr;
  std::vector<std::string_view> keys;  // the keys walked so far
};

// Arrays shorter than this are written whole when they change.
constexpr std::size_t kShortestPatchedArray = 16;

// The change from `before` to `after`: {"=": value} for a value written whole,
// {"{}": {key: change}, "-": [keys gone]} for an object, {"[]": length, "@": {"index":
// change}} for a long array. Nothing when they are equal.
std::optional<Json> json_change(const Json& before, const Json& after, HintPlace* place = nullptr) {
  // Containers are walked once: each part is compared where it lies, not the whole
  // value first and its parts again.
  if (before.is_object() && after.is_object()) {
    Json keys = Json::object();
    Json gone = Json::array();
    for (const auto& [key, value] : after.items()) {
      auto found = before.find(key);
      if (found == before.end()) {
        keys[key] = Json{{"=", value}};
      } else {
        std::optional<Json> change;
        if (place != nullptr) {
          place->keys.push_back(key);
          change = json_change(*found, value, place);
          place->keys.pop_back();
        } else {
          change = json_change(*found, value);
        }
        if (change) keys[key] = std::move(*change);
      }
    }
    if (before.size() + keys.size() > after.size()) {
      for (const auto& [key, value] : before.items()) {
        if (!after.contains(key)) gone.push_back(key);
      }
    }
    if (keys.empty() && gone.empty()) return std::nullopt;
    Json change{{"{}", std::move(keys)}};
    if (!gone.empty()) change["-"] = std::move(gone);
    return change;
  }
  if (before.is_array() && after.is_array() && after.size() >= kShortestPatchedArray &&
      before.size() >= kShortestPatchedArray) {
    Json at = Json::object();
    auto compare = [&](std::size_t i) {
      if (i < before.size() && same_value(before[i], after[i])) return;
      at[std::to_string(i)] = i < before.size() ? json_change(before[i], after[i]).value_or(Json{{"=", after[i]}})
                                                : Json{{"=", after[i]}};
    };
    const ArrayHint* told = nullptr;
    if (place != nullptr && place->hints != nullptr) {
      for (const ArrayHint& hint : *place->hints) {
        if (hint.keys.size() == place->keys.size() && std::equal(hint.keys.begin(), hint.keys.end(), place->keys.begin())) {
          told = &hint;
        }
      }
    }
    const bool whole = told != nullptr && std::find(told->indices.begin(), told->indices.end(),
                                                     kArrayRewritten) != told->indices.end();
    if (told != nullptr && !whole && after.size() >= before.size()) {
      // Only the elements the change wrote, and those it added.
      std::vector<std::size_t> indices = told->indices;
      for (std::size_t i = before.size(); i < after.size(); ++i) indices.push_back(i);
      std::sort(indices.begin(), indices.end());
      indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
      for (const std::size_t i : indices) {
        if (i < after.size()) compare(i);
      }
    } else {
      for (std::size_t i = 0; i < after.size(); ++i) compare(i);
    }
    if (at.empty() && before.size() == after.size()) return std::nullopt;
    return Json{{"[]", after.size()}, {"@", std::move(at)}};
  }
  if (same_value(before, after)) return std::nullopt;
  return Json{{"=", after}};
}

// Applies a change made by `json_change`; false when it does not fit the value.
bool apply_json_change(Json& target, const Json& change) {
  if (!change.is_object()) return false;
  if (auto whole = change.find("="); whole != change.end()) {
    target = *whole;
    return true;
  }
  if (auto keys = change.find("{}"); keys != change.end() && keys->is_object()) {
    if (!target.is_object()) return false;
    for (const auto& [key, inner] : keys->items()) {
      if (!apply_json_change(target[key], inner)) return false;
    }
    if (auto gone = change.find("-"); gone != change.end() && gone->is_array()) {
      for (const Json& key : *gone) {
        if (key.is_string()) target.erase(key.get<std::string>());
      }
    }
    return true;
  }
  auto length = change.find("[]");
  auto at = change.find("@");
  if (length == change.end() || !length->is_number_unsigned() || at == change.end() || !at->is_object() ||
      !target.is_array()) {
    return false;
  }
  const auto size = length->get<std::size_t>();
  if (target.size() > size) target.erase(target.begin() + static_cast<std::ptrdiff_t>(size), target.end());
  while (target.size() < size) target.push_back(nullptr);
  for (const auto& [index, inner] : at->items()) {
    std::size_t i = 0;
    try {
      i = std::stoull(index);
    } catch (...) {
      return false;
    }
    if (i >= size || !apply_json_change(target[i], inner)) return false;
  }
  return true;
}

// The 64-bit FNV-1a hash of a value, walked in place rather than written out first: a
// record's hash names the record a journal entry replaced, and a member's long plan is
// not copied for it.
std::uint64_t json_hash(const Json& value, std::uint64_t hash) {
  // A whole number is one kind whether it was read (unsigned) or set (signed).
  const char kind = value.is_number_integer() ? 'i' : static_cast<char>(value.type());
  hash = fnv1a_64(std::string_view(&kind, 1), hash);
  switch (value.type()) {
    case Json::value_t::object:
      for (const auto& [key, inner] : value.get_ref<const Json::object_t&>()) {
        hash = fnv1a_64(key, fnv1a_64(std::to_string(key.size()), hash));
        hash = json_hash(inner, hash);
      }
      return fnv1a_64("}", hash);
    case Json::value_t::array:
      for (const Json& inner : value.get_ref<const Json::array_t&>()) hash = json_hash(inner, hash);
      return fnv1a_64("]", hash);
    case Json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      return fnv1a_64(text, fnv1a_64(std::to_string(text.size()), hash));
    }
    default:
      return fnv1a_64(value.dump(), hash);
  }
}

// --- One journalled list ----------------------------------------------------------------

// A list of records with an `id`, and its records as the disk holds them (the store file
// with the journal), to tell what a change wrote without copying the list for each one.
class JournalledList {
 public:
  virtual ~JournalledList() = default;
  virtual const char* name() const = 0;
  // Takes the live list as the disk's.
  virtual void take(store::AppStore& store) = 0;
  // The records the live list holds that differ from the disk's, as journal entries;
  // noted for `commit` or `put_back`.
  virtual void note_change(store::AppStore& store, Json& entries) = 0;
  virtual void commit(store::AppStore& store) = 0;
  virtual void put_back(store::AppStore& store) = 0;
  // Applies one journal entry to the store being loaded; false when it does not read.
  virtual bool apply(store::AppStore& store, const Json& entry) = 0;
  // Whether the record an entry writes is, in `store`, as it was when the entry was
  // written: the entry's "base" (the hash of the record it replaced, null for a new one)
  // names it. An entry without one can tell nothing and is not.
  virtual bool unchanged_since(const store::AppStore& store, const Json& entry) const = 0;
  // The record an entry writes, for telling the user: {list, id, title}.
  virtual Json describe(const store::AppStore& store, const Json& entry) const = 0;
  // The journal begins anew (or lost lines to a save): the next entry of each record
  // names its base again.
  virtual void journal_restarted() = 0;
};

template <class Record>
concept WithMetadata = requires(Record record) {
  { record.metadata } -> std::same_as<std::optional<Json>&>;
};

template <class Record>
class JournalledListOf final : public JournalledList {
 public:
  using Access = std::vector<Record>& (*)(store::AppStore&);
  JournalledListOf(const char* name, Access access) : name_(name), access_(access) {}

  const char* name() const override { return name_; }

  void take(store::AppStore& store) override {
    disk_ = access_(store);
    noted_ = Noted{};
  }

  void note_change(store::AppStore& store, Json& entries) override {
    std::vector<Record>& live = access_(store);
    noted_ = Noted{};
    // The usual change keeps every record where it was and may add some at the end.
    bool in_place = live.size() >= disk_.size();
    for (std::size_t i = 0; in_place && i < disk_.size(); ++i) in_place = live[i].id == disk_[i].id;
    if (in_place) {
      noted_.in_place = true;
      for (std::size_t i = 0; i < live.size(); ++i) {
        std::optional<Json> metadata_change;
        if (!differs(live[i], i < disk_.size() ? &disk_[i] : nullptr, i, entries, metadata_change)) continue;
        noted_.changed.push_back(i);
        noted_.metadata_changes.push_back(std::move(metadata_change));
      }
      return;
    }
    std::unordered_map<std::string_view, std::size_t> disk_at;
    for (std::size_t i = 0; i < disk_.size(); ++i) disk_at.try_emplace(disk_[i].id, i);
    std::unordered_set<std::string_view> live_ids;
    for (std::size_t i = 0; i < live.size(); ++i) {
      if (!live_ids.insert(live[i].id).second) continue;
      auto found = disk_at.find(live[i].id);
      Record* before = found == disk_at.end() ? nullptr : &disk_[found->second];
      std::optional<Json> metadata_change;
      if (!differs(live[i], before, i, entries, metadata_change)) continue;
      noted_.puts.push_back(Put{i, found == disk_at.end() ? std::nullopt : std::optional(found->second)});
      noted_.metadata_changes.push_back(std::move(metadata_change));
    }
    for (const auto& [id, at] : disk_at) {
      if (live_ids.contains(id)) continue;
      Json entry{{"list", name_}, {"drop", std::string(id)}};
      add_base(entry, id, &disk_[at]);
      entries.push_back(std::move(entry));
      noted_.drops.push_back(at);
    }
    std::sort(noted_.drops.begin(), noted_.drops.end());
    // A record that only moved is not written: the next save takes the order.
  }

  void commit(store::AppStore& store) override {
    std::vector<Record>& live = access_(store);
    if (noted_.in_place) {
      for (std::size_t n = 0; n < noted_.changed.size(); ++n) {
        const std::size_t i = noted_.changed[n];
        if (i >= disk_.size()) {
          disk_.push_back(live[i]);
        } else {
          copy_record(disk_[i], live[i], noted_.metadata_changes[n]);
        }
      }
      noted_ = Noted{};
      return;
    }
    for (std::size_t n = 0; n < noted_.puts.size(); ++n) {
      const Put& put = noted_.puts[n];
      if (put.disk) {
        copy_record(disk_[*put.disk], live[put.live], noted_.metadata_changes[n]);
      } else {
        disk_.push_back(live[put.live]);
      }
    }
    for (auto at = noted_.drops.rbegin(); at != noted_.drops.rend(); ++at) {
      disk_.erase(disk_.begin() + static_cast<std::ptrdiff_t>(*at));
    }
    noted_ = Noted{};
  }

  void put_back(store::AppStore& store) override {
    std::vector<Record>& live = access_(store);
    if (noted_.in_place) {
      for (auto i = noted_.changed.rbegin(); i != noted_.changed.rend(); ++i) {
        if (*i >= disk_.size()) {
          live.erase(live.begin() + static_cast<std::ptrdiff_t>(*i));
        } else {
          live[*i] = disk_[*i];
        }
      }
      noted_ = Noted{};
      return;
    }
    std::vector<std::size_t> added;
    for (const Put& put : noted_.puts) {
      if (put.disk) {
        live[put.live] = disk_[*put.disk];
      } else {
        added.push_back(put.live);
      }
    }
    std::sort(added.begin(), added.end());
    for (auto at = added.rbegin(); at != added.rend(); ++at) live.erase(live.begin() + static_cast<std::ptrdiff_t>(*at));
    for (const std::size_t at : noted_.drops) {
      live.insert(live.begin() + static_cast<std::ptrdiff_t>(std::min(at, live.size())), disk_[at]);
    }
    noted_ = Noted{};
  }

  bool apply(store::AppStore& store, const Json& entry) override {
    std::vector<Record>& live = access_(store);
    if (auto drop = entry.find("drop"); drop != entry.end()) {
      if (!drop->is_string()) return false;
      std::erase_if(live, [&](const Record& record) { return record.id == drop->get_ref<const std::string&>(); });
      return true;
    }
    auto put = entry.find("put");
    if (put == entry.end()) return false;
    Record record;
    std::string error;
    if (!read_record_value(Json(*put), record, error)) return false;
    auto existing = std::find_if(live.begin(), live.end(), [&](const Record& r) { return r.id == record.id; });
    if constexpr (WithMetadata<Record>) {
      if (auto change = entry.find("metadataPatch"); change != entry.end()) {
        if (existing == live.end() || !existing->metadata) return false;
        Json metadata = *existing->metadata;
        if (!apply_json_change(metadata, *change)) return false;
        record.metadata = std::move(metadata);
      }
    }
    // A record goes where the change left it: a definition edited moves to the front.
    if (existing != live.end()) live.erase(existing);
    std::size_t at = live.size();
    if (auto place = entry.find("at"); place != entry.end() && place->is_number_unsigned()) {
      at = std::min(place->get<std::size_t>(), live.size());
    }
    live.insert(live.begin() + static_cast<std::ptrdiff_t>(at), std::move(record));
    return true;
  }

  bool unchanged_since(const store::AppStore& store, const Json& entry) const override {
    auto base = entry.find("base");
    const std::optional<std::string> id = entry_id(entry);
    if (base == entry.end() || !id) return false;
    const Record* existing = find(store, *id);
    if (base->is_null()) return existing == nullptr;
    return base->is_string() && existing != nullptr && record_hash(*existing) == base->get_ref<const std::string&>();
  }

  Json describe(const store::AppStore& store, const Json& entry) const override {
    const std::optional<std::string> id = entry_id(entry);
    Json named = Json::object();
    if (auto put = entry.find("put"); put != entry.end() && put->is_object()) {
      named = *put;
    } else if (const Record* existing = id ? find(store, *id) : nullptr) {
      named = write_record_value(*existing);
    }
    std::string title;
    for (const char* key : {"title", "name", "subject"}) {
      auto text = named.find(key);
      if (text != named.end() && text->is_string() && !text->get_ref<const std::string&>().empty()) {
        title = text->get<std::string>();
        break;
      }
    }
    return Json{{"list", name_}, {"id", id.value_or("")}, {"title", title}};
  }

 private:
  // The hash of a record as this program writes it: what a journal entry names as the
  // record it replaced, so that a store file another copy wrote since can tell whether
  // that copy changed it.
  static std::string record_hash(const Record& record) {
    std::uint64_t hash = kFnv1aStart;
    if constexpr (WithMetadata<Record>) {
      // The metadata walked where it lies, the rest written without it.
      auto& lent = const_cast<Record&>(record);
      std::optional<Json> metadata = std::move(lent.metadata);
      lent.metadata.reset();
      hash = json_hash(write_record_value(lent), hash);
      lent.metadata = std::move(metadata);
      hash = json_hash(lent.metadata ? *lent.metadata : Json(nullptr), hash);
    } else {
      hash = json_hash(write_record_value(record), hash);
    }
    return fmt::format("{:016x}", hash);
  }

  // The first entry of a record in the journal names the record it replaced (null: a new
  // one); a later entry replaces what the one before it wrote, which the journal holds.
  void add_base(Json& entry, std::string_view id, const Record* before) {
    if (!in_journal_.emplace(id).second) return;
    entry["base"] = before ? Json(record_hash(*before)) : Json(nullptr);
  }

  void journal_restarted() override { in_journal_.clear(); }

  static std::optional<std::string> entry_id(const Json& entry) {
    if (auto drop = entry.find("drop"); drop != entry.end()) {
      return drop->is_string() ? std::optional(drop->get<std::string>()) : std::nullopt;
    }
    auto put = entry.find("put");
    if (put == entry.end() || !put->is_object()) return std::nullopt;
    auto id = put->find("id");
    if (id == put->end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
  }

  const Record* find(const store::AppStore& store, const std::string& id) const {
    const std::vector<Record>& live = access_(const_cast<store::AppStore&>(store));
    auto found = std::find_if(live.begin(), live.end(), [&](const Record& r) { return r.id == id; });
    return found == live.end() ? nullptr : &*found;
  }

  struct Put {
    std::size_t live = 0;
    std::optional<std::size_t> disk;  // none: a new record
  };
  struct Noted {
    bool in_place = false;
    std::vector<std::size_t> changed;  // in place: the indices written
    std::vector<Put> puts;             // otherwise: the records written
    std::vector<std::size_t> drops;    // and the disk's records gone, ascending
    // For each record written (of `changed` or `puts`): the change of its metadata
    // when that went as a change, not whole.
    std::vector<std::optional<Json>> metadata_changes;
  };

  // Compares a live record with the disk's (none: a new record). When they differ, adds
  // the record's entry; one whose metadata both hold goes without it, its change from
  // the disk's beside it (given back in `metadata_change`), so a long plan is neither
  // compared twice nor written whole.
  bool differs(Record& live, Record* before, std::size_t at, Json& entries, std::optional<Json>& metadata_change) {
    if constexpr (WithMetadata<Record>) {
      if (before && before->metadata && live.metadata) {
        // Moved out and back, so nothing long is copied.
        std::optional<Json> live_metadata = std::move(live.metadata);
        std::optional<Json> disk_metadata = std::move(before->metadata);
        live.metadata = Json::object();
        before->metadata = Json::object();
        const bool rest_same = live == *before;
        HintPlace place;
        if (auto hints = array_hints.by_record.find(live.id); hints != array_hints.by_record.end()) {
          place.hints = &hints->second;
        }
        std::optional<Json> change = json_change(*disk_metadata, *live_metadata, &place);
        const bool changed = !rest_same || change.has_value();
        Json entry;
        if (changed) {
          entry = Json{{"list", name_}, {"at", at}, {"put", write_record_value(live)}};
          metadata_change = change ? std::move(*change) : Json{{"{}", Json::object()}};
          entry["metadataPatch"] = *metadata_change;
        }
        live.metadata = std::move(live_metadata);
        before->metadata = std::move(disk_metadata);
        if (changed) {
          add_base(entry, live.id, before);
          entries.push_back(std::move(entry));
        }
        return changed;
      }
    }
    if (before && *before == live) return false;
    Json entry{{"list", name_}, {"at", at}, {"put", write_record_value(live)}};
    add_base(entry, live.id, before);
    entries.push_back(std::move(entry));
    return true;
  }

  // Makes `disk` equal to `live`; a metadata value that went as a change takes that
  // change instead of a copy.
  void copy_record(Record& disk, Record& live, const std::optional<Json>& metadata_change) {
    if constexpr (WithMetadata<Record>) {
      if (metadata_change && disk.metadata && live.metadata) {
        std::optional<Json> kept = std::move(disk.metadata);
        std::optional<Json> now = std::move(live.metadata);
        live.metadata = Json::object();
        disk = live;
        live.metadata = std::move(now);
        if (!apply_json_change(*kept, *metadata_change)) kept = live.metadata;
        disk.metadata = std::move(kept);
        return;
      }
    }
    disk = live;
  }

  const char* name_;
  Access access_;
  std::vector<Record> disk_;
  Noted noted_;
  std::unordered_set<std::string> in_journal_;  // records with an entry in the journal
};

// --- The journal of one store ------------------------------------------------------------

struct Journal {
  std::mutex lock;
  fs::path path;
  std::string header;        // names the store text on disk
  bool header_known = false;
  bool file_exists = false;  // the journal file holds `header` and `lines`
  std::vector<std::string> lines;  // the lines after the header, each with its line break
  std::uint64_t dropped = 0;       // lines dropped by saves, counted since the process began
  std::vector<std::unique_ptr<JournalledList>> team;
  std::vector<std::unique_ptr<JournalledList>> kestrix;
  std::vector<std::unique_ptr<JournalledList>> memories;
  bool team_taken = false;
  bool kestrix_taken = false;
  bool memories_taken = false;
  // The store as the last journalled change of each group left it.
  StoreWriteMark team_mark;
  StoreWriteMark kestrix_mark;
  StoreWriteMark memories_mark;

  // A save is writing the store file: each line answered goes to the side file too,
  // under the header naming the save's text (written once `side_written`).
  bool saving = false;
  std::string saving_header;
  bool side_written = false;

  std::uint64_t mark() const { return dropped + lines.size(); }
};

template <class Record>
std::unique_ptr<JournalledList> journalled_list(const char* name, typename JournalledListOf<Record>::Access access) {
  return std::make_unique<JournalledListOf<Record>>(name, access);
}

void add_lists(Journal& journal) {
  journal.team.push_back(journalled_list<runtime_records::CollabSessionRecord>(
      "collabSessions", [](store::AppStore& s) -> auto& { return s.collab_sessions; }));
  journal.team.push_back(journalled_list<runtime_records::CollabMemberRecord>(
      "collabMembers", [](store::AppStore& s) -> auto& { return s.collab_members; }));
  journal.team.push_back(journalled_list<runtime_records::CollabTaskRecord>(
      "collabTasks", [](store::AppStore& s) -> auto& { return s.collab_tasks; }));
  journal.team.push_back(journalled_list<runtime_records::CollabMailboxMessageRecord>(
      "collabMailboxMessages", [](store::AppStore& s) -> auto& { return s.collab_mailbox_messages; }));
  journal.team.push_back(journalled_list<runtime_records::CollabProgressReportRecord>(
      "collabProgressReports", [](store::AppStore& s) -> auto& { return s.collab_progress_reports; }));
  journal.kestrix.push_back(journalled_list<runtime_records::KestrixJobDefinitionRecord>(
      "kestrixJobDefinitions", [](store::AppStore& s) -> auto& { return s.kestrix_job_definitions; }));
  journal.kestrix.push_back(journalled_list<runtime_records::KestrixScheduledTaskRecord>(
      "kestrixState.scheduledTasks", [](store::AppStore& s) -> auto& { return s.kestrix_state.scheduled_tasks; }));
  journal.kestrix.push_back(journalled_list<runtime_records::KestrixLongCycleTaskRecord>(
      "kestrixState.longCycleTasks", [](store::AppStore& s) -> auto& { return s.kestrix_state.long_cycle_tasks; }));
  journal.memories.push_back(
      journalled_list<store::UserMemoryRecord>("memories", [](store::AppStore& s) -> auto& { return s.memories; }));
  journal.memories.push_back(journalled_list<store::MemoryHistoryRecord>(
      "memoryHistory", [](store::AppStore& s) -> auto& { return s.memory_history; }));
}

std::mutex journals_lock;
// Never destroyed: a background save may still end while the process exits.
std::unordered_map<std::string, std::unique_ptr<Journal>>& journals() {
  static auto* all = new std::unordered_map<std::string, std::unique_ptr<Journal>>;
  return *all;
}

Journal& journal_of(const fs::path& store_path) {
  std::lock_guard guard(journals_lock);
  auto& slot = journals()[store_path.string()];
  if (!slot) {
    slot = std::make_unique<Journal>();
    slot->path = store_journal_path(store_path);
    add_lists(*slot);
  }
  return *slot;
}

// Appends `text` and syncs it: a new journal (replacing whatever is there, its folder
// entry synced too) when `fresh`. A write that does not go in whole is cut off again,
// so a failed append leaves the journal as it was.
Result<void> append_synced(const fs::path& path, std::string_view text, bool fresh) {
  if (fresh && path.has_parent_path()) {
    // The store's folder, as the save makes it.
    auto made = make_store_folder(path.parent_path());
    if (!made) return made;
  }
  const int flags = fresh ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_WRONLY | O_CLOEXEC);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return fail(last_os_error());
  struct stat before {};
  const off_t start = ::fstat(fd, &before) == 0 ? before.st_size : 0;
  auto fail_cut_back = [&]() -> Result<void> {
    std::string error = last_io_error_text();
    if (::ftruncate(fd, start) == 0) (void)::fdatasync(fd);
    ::close(fd);
    return fail(std::move(error));
  };
  // The space first: on a full disk nothing of the line goes in. (Written at its place
  // rather than appended: the reserved space already counts as the file's.)
  if (auto reserved = platform::reserve_file_bytes(fd, static_cast<std::uint64_t>(start) + text.size()); !reserved) {
    (void)::ftruncate(fd, start);
    ::close(fd);
    return fail(std::move(reserved.error()));
  }
  off_t at = start;
  while (!text.empty()) {
    const ssize_t written = ::pwrite(fd, text.data(), text.size(), at);
    if (written > 0) at += written;
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return fail_cut_back();
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fdatasync(fd) != 0) return fail_cut_back();
  if (::close(fd) != 0) return fail(last_os_error());
  if (fresh) {
    if (auto synced = platform::sync_folder(path.parent_path()); !synced) return synced;
  }
  return {};
}

std::vector<std::unique_ptr<JournalledList>>& lists_of(Journal& journal, JournalledLists lists) {
  switch (lists) {
    case JournalledLists::team: return journal.team;
    case JournalledLists::kestrix_tasks: return journal.kestrix;
    case JournalledLists::memories: break;
  }
  return journal.memories;
}

bool& taken_of(Journal& journal, JournalledLists lists) {
  switch (lists) {
    case JournalledLists::team: return journal.team_taken;
    case JournalledLists::kestrix_tasks: return journal.kestrix_taken;
    case JournalledLists::memories: break;
  }
  return journal.memories_taken;
}

StoreWriteMark& mark_of(Journal& journal, JournalledLists lists) {
  switch (lists) {
    case JournalledLists::team: return journal.team_mark;
    case JournalledLists::kestrix_tasks: return journal.kestrix_mark;
    case JournalledLists::memories: break;
  }
  return journal.memories_mark;
}

}  // namespace
}  // namespace store_journal

using namespace store_journal;

fs::path store_journal_path(const fs::path& store_path) {
  return store_path.parent_path() / std::string(kStoreJournalFileName);
}

std::string store_journal_header(std::string_view text) {
  const std::uint64_t hash = fnv1a_64(text);
  return fmt::format(R"({{"storeBytes":{},"storeFnv1a":"{:016x}"}})", text.size(), hash);
}

StoreJournalChange begin_journalled_change(AppState& state, store::AppStore& store, JournalledLists lists) {
  Journal& journal = journal_of(state.store_path);
  StoreJournalChange change;
  change.lock_ = std::unique_lock(journal.lock);
  array_hints.by_record.clear();
  array_hints.active = true;
  change.journal_ = &journal;
  change.lists_ = lists;
  // The lists as the disk holds them. Taken from the store when no change of this
  // process journalled them yet, or when another write came in between (its records
  // are the background save's, not this change's).
  const StoreWriteMark now = store_write_mark(state);
  const StoreWriteMark& last = mark_of(journal, lists);
  const bool untouched_since = last.store == now.store && last.writes + 1 == now.writes;
  if (!taken_of(journal, lists) || !untouched_since) {
    for (auto& list : lists_of(journal, lists)) list->take(store);
    taken_of(journal, lists) = true;
  }
  return change;
}

Result<void> end_journalled_change(AppState& state, store::AppStore& store, StoreJournalChange& change) {
  auto& journal = *static_cast<Journal*>(change.journal_);
  auto& lists = lists_of(journal, change.lists_);
  Json entries = Json::array();
  for (auto& list : lists) list->note_change(store, entries);
  array_hints.by_record.clear();
  array_hints.active = false;
  mark_of(journal, change.lists_) = store_write_mark(state);
  if (entries.empty()) return {};

  const bool fresh = !journal.file_exists;
  if (!journal.header_known) {
    // No save or load of this process named the store text: read it as it is.
    std::error_code error;
    auto on_disk = fs::exists(state.store_path, error) ? read_file_bytes(state.store_path) : Result<std::string>("");
    if (!on_disk) {
      for (auto& list : lists) list->put_back(store);
      return fail(std::move(on_disk.error()));
    }
    journal.header = store_journal_header(*on_disk);
    journal.header_known = true;
  }
  std::string line = dump_compact(Json{{"records", std::move(entries)}});
  line.push_back('\n');
  std::string text;
  if (fresh) {
    // A side file a save could not move over the journal goes first: beside a journal
    // naming the same text it would be taken for it, and it lacks this line.
    if (!journal.saving) {
      std::error_code ignored;
      fs::remove(journal.path.parent_path() / std::string(kStoreJournalNextFileName), ignored);
    }
    // A fresh journal holds every line the store file does not.
    text.append(journal.header).push_back('\n');
    for (const std::string& earlier : journal.lines) text += earlier;
  }
  text += line;
  std::error_code ignored;
  const std::uintmax_t journal_size = fresh ? 0 : fs::file_size(journal.path, ignored);
  auto appended = append_synced(journal.path, text, fresh);
  if (appended && journal.saving) {
    // The store file being written may be the one a crash leaves: its side file must
    // hold the line too, or the line is not answered.
    const fs::path next = journal.path.parent_path() / std::string(kStoreJournalNextFileName);
    const bool side_fresh = !journal.side_written;
    appended = append_synced(next, side_fresh ? journal.saving_header + "\n" + line : line, side_fresh);
    if (appended) {
      journal.side_written = true;
    } else {
      if (side_fresh) fs::remove(next, ignored);
      if (!fresh) {
        // The journal's line goes again, synced: the change is refused.
        const int fd = ::open(journal.path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
          if (::ftruncate(fd, static_cast<off_t>(journal_size)) == 0) (void)::fdatasync(fd);
          ::close(fd);
        }
      }
    }
  }
  if (!appended) {
    for (auto& list : lists) list->put_back(store);
    if (fresh) fs::remove(journal.path, ignored);
    return appended;
  }
  journal.file_exists = true;
  journal.lines.push_back(std::move(line));
  for (auto& list : lists) list->commit(store);
  return {};
}

void note_array_element_written(std::string_view record_id, std::initializer_list<std::string_view> keys,
                                std::size_t index) {
  if (!array_hints.active) return;
  std::vector<ArrayHint>& hints = array_hints.by_record[std::string(record_id)];
  std::vector<std::string> path(keys.begin(), keys.end());
  for (ArrayHint& hint : hints) {
    if (hint.keys == path) {
      hint.indices.push_back(index);
      return;
    }
  }
  hints.push_back(ArrayHint{std::move(path), {index}});
}

std::uint64_t store_journal_mark(const fs::path& store_path) {
  Journal& journal = journal_of(store_path);
  std::lock_guard guard(journal.lock);
  return journal.mark();
}

std::uint64_t store_journal_mark_of_none(const fs::path& store_path) {
  Journal& journal = journal_of(store_path);
  std::lock_guard guard(journal.lock);
  return journal.dropped;
}

namespace store_journal {
namespace {

fs::path next_journal_path(const Journal& journal) {
  return journal.path.parent_path() / std::string(kStoreJournalNextFileName);
}

// How many of the journal's lines a save's copy taken at `mark` holds.
std::size_t lines_held(const Journal& journal, std::uint64_t mark) {
  return mark > journal.dropped ? static_cast<std::size_t>(std::min<std::uint64_t>(mark - journal.dropped, journal.lines.size()))
                                : 0;
}

// The journal lost lines or begins anew: the next entry of each record names its base.
void restart_bases(Journal& journal) {
  for (auto* group : {&journal.team, &journal.kestrix, &journal.memories}) {
    for (auto& list : *group) list->journal_restarted();
  }
}

// Drops the first `held` lines, under the lock, once the store file holds them. The
// bases begin anew only with an empty journal: a line answered while the save wrote
// stays, and a later change of its record must follow it, not name the saved copy as
// its base (that copy never held the line's change, so another copy's rewrite could
// not be told from it).
void forget_lines(Journal& journal, std::size_t held) {
  journal.lines.erase(journal.lines.begin(), journal.lines.begin() + static_cast<std::ptrdiff_t>(held));
  journal.dropped += held;
  if (held > 0 && journal.lines.empty()) restart_bases(journal);
}

void remove_journal_files(Journal& journal) {
  std::error_code error;
  fs::remove(journal.path, error);
  fs::remove(next_journal_path(journal), error);
  journal.file_exists = false;
}

}  // namespace
}  // namespace store_journal

Result<void> replace_store_beside_journal(const fs::path& store_path, std::uint64_t mark, const std::string& header,
                                          const std::function<Result<void>()>& replace_store) {
  Journal& journal = journal_of(store_path);
  const fs::path next = next_journal_path(journal);
  std::error_code error;
  std::size_t held = 0;
  {
    std::lock_guard guard(journal.lock);
    held = lines_held(journal, mark);
    const bool later_lines = held < journal.lines.size();
    // A journal on disk is replaced too when every line it holds goes into the store
    // file (a damaged one was read when the store was): left naming the old text beside
    // the new store file, it would be set aside as another store's. Only the later
    // lines need the side file, though: without them a crash there costs a journal set
    // aside whose lines are all in the store file, and a full disk does not stop the
    // save.
    journal.side_written = false;
    if (later_lines || journal.file_exists || fs::exists(journal.path, error)) {
      std::string rest = header + "\n";
      for (std::size_t i = held; i < journal.lines.size(); ++i) rest += journal.lines[i];
      if (auto written = platform::replace_file_atomically(next, rest); !written) {
        fs::remove(next, error);
        if (later_lines) return fail(fmt::format("store journal write failed: {}", written.error()));
      } else {
        journal.side_written = true;
      }
    }
    // Changes answered while the store file is written go to the side file as well.
    journal.saving = true;
    journal.saving_header = header;
  }
  // Not under the lock: the store file's sync may take a while, and the changes
  // answered meanwhile wait for the journal.
  auto replaced = replace_store();
  std::lock_guard guard(journal.lock);
  journal.saving = false;
  if (!replaced) {
    // The store file and the journal are as they were; the side file names a text that
    // is on no disk and goes.
    fs::remove(next, error);
    journal.side_written = false;
    return replaced;
  }
  journal.header = header;
  journal.header_known = true;
  forget_lines(journal, held);
  if (journal.lines.empty()) {
    remove_journal_files(journal);
    return {};
  }
  // Every line left went to the side file: those of the copy's time above, the later
  // ones as they were answered.
  if (!journal.side_written || platform::rename_over(next, journal.path) != 0 || !platform::sync_folder(journal.path.parent_path())) {
    // The side file must not outlive a journal the next change writes anew: that one
    // holds the later lines, the side file not.
    fs::remove(next, error);
    journal.file_exists = false;
    return {};
  }
  journal.file_exists = true;
  return {};
}

void store_journal_folded_and_saved(const fs::path& store_path) {
  Journal& journal = journal_of(store_path);
  std::lock_guard guard(journal.lock);
  forget_lines(journal, journal.lines.size());
  remove_journal_files(journal);
}

namespace store_journal {
namespace {

// A journal beside a store file text it does not name: another copy (an older version,
// which keeps no journal) saved the store since. Its entries are keyed by record, and
// each names the record it replaced: a change whose records the store file still holds
// as they were is applied; the others (that copy changed one of the same records, or an
// entry names nothing) are set aside in a file of their own, never deleted, and told
// once with the records they would have changed. True when some were applied, for the
// caller to save.
bool fold_foreign_journal(Journal& journal, std::string_view content, store::AppStore& store,
                          const std::unordered_map<std::string_view, JournalledList*>& by_name) {
  const std::size_t header_end = content.find('\n');
  const std::string_view old_header = content.substr(0, header_end);
  std::string_view lines = header_end == std::string_view::npos ? std::string_view() : content.substr(header_end + 1);
  std::string applied_lines;
  std::string rest_lines;
  std::size_t applied_count = 0;
  std::size_t rest_count = 0;
  std::vector<platform::NotAppliedRecord> not_applied;
  std::unordered_map<std::string, bool> chain;  // by list and id: its last entry applied
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    // A last line without its line break was cut short: it counts for nothing.
    if (end == std::string_view::npos) break;
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end + 1);
    Json change = Json::parse(line, nullptr, false);
    auto records = change.is_object() ? change.find("records") : change.end();
    if (change.is_discarded() || !change.is_object() || records == change.end() || !records->is_array()) {
      rest_lines.append(line).push_back('\n');
      ++rest_count;
      continue;
    }
    // A line is one change (a task and its job definition, a report and the task it
    // reports on): it applies whole, or not at all when another copy changed any record
    // it writes.
    auto list_of = [&](const Json& entry) -> JournalledList* {
      auto name = entry.is_object() ? entry.find("list") : entry.end();
      if (name == entry.end() || !name->is_string()) return nullptr;
      auto target = by_name.find(name->get_ref<const std::string&>());
      return target == by_name.end() ? nullptr : target->second;
    };
    // An entry without a base follows an earlier one of its record: it holds only if
    // that one was applied.
    auto record_key = [&](const Json& entry) {
      const Json named = list_of(entry)->describe(store, entry);
      return named.value("list", "") + "\n" + named.value("id", "");
    };
    bool untouched = true;
    for (const Json& entry : *records) {
      JournalledList* list = list_of(entry);
      if (list == nullptr) {
        untouched = false;
      } else if (entry.contains("base")) {
        untouched = untouched && list->unchanged_since(store, entry);
      } else {
        auto earlier = chain.find(record_key(entry));
        untouched = untouched && earlier != chain.end() && earlier->second;
      }
    }
    Json applied = Json::array();
    Json rest = Json::array();
    for (const Json& entry : *records) {
      JournalledList* list = list_of(entry);
      if (untouched && list->apply(store, entry)) {
        chain[record_key(entry)] = true;
        applied.push_back(entry);
        continue;
      }
      if (list != nullptr) {
        chain[record_key(entry)] = false;
        const Json named = list->describe(store, entry);
        not_applied.push_back({named.value("list", ""), named.value("id", ""), named.value("title", "")});
      }
      rest.push_back(entry);
      ++rest_count;
    }
    if (!applied.empty()) {
      applied_count += applied.size();
      applied_lines += dump_compact(Json{{"records", std::move(applied)}}) + "\n";
    }
    if (!rest.empty()) rest_lines += dump_compact(Json{{"records", std::move(rest)}}) + "\n";
  }
  std::error_code error;
  if (rest_count > 0) {
    constexpr const char* kReason =
        "store journal written for another store file text: another copy saved the store since";
    const std::string outcome = fmt::format(
        "{} of its changes were applied; {} were not, as the store file no longer holds the records they change as "
        "they were, and are kept aside",
        applied_count, rest_count);
    platform::DamagedFileNotice notice;
    notice.file = journal.path.string();
    notice.reason = kReason;
    notice.outcome = outcome;
    notice.not_applied = std::move(not_applied);
    const fs::path aside = journal.path.string() + ".corrupt-" + std::to_string(unique_ms());
    if (auto written = platform::replace_file_atomically(aside, std::string(old_header) + "\n" + rest_lines); written) {
      notice.aside = aside.string();
    } else if (auto moved = platform::set_damaged_file_aside(journal.path, platform::SetAside::move); moved) {
      // No room for a file of the rest: the journal itself is kept aside whole (a
      // rename needs none), the changes applied with the rest.
      notice.aside = moved->string();
    } else {
      // Left where it is: the next start reads it again.
      notice.reason = fmt::format("{}; setting it aside failed: {}", kReason, moved.error());
      platform::report_damaged_file(std::move(notice));
      return applied_count > 0;
    }
    platform::report_damaged_file(std::move(notice));
  }
  // The applied changes under the header of the store file read, until the caller's save
  // holds them: a crash before it folds them again at the next start.
  if (applied_count == 0) {
    fs::remove(journal.path, error);
    return false;
  }
  journal.lines.clear();
  for (std::string_view rest = applied_lines; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    journal.lines.emplace_back(rest.substr(0, end + 1));
    rest.remove_prefix(end + 1);
  }
  journal.file_exists = static_cast<bool>(platform::replace_file_atomically(journal.path, journal.header + "\n" + applied_lines));
  return true;
}

}  // namespace
}  // namespace store_journal

bool fold_store_journal(const fs::path& store_path, std::string header, store::AppStore& store) {
  Journal& journal = journal_of(store_path);
  std::lock_guard guard(journal.lock);
  journal.header = std::move(header);
  journal.header_known = true;
  journal.lines.clear();
  journal.file_exists = false;
  restart_bases(journal);
  std::error_code error;
  auto names_store = [&](std::string_view content) {
    const std::size_t end = content.find('\n');
    return end != std::string_view::npos && content.substr(0, end) == journal.header;
  };
  auto set_aside = [](const fs::path& path) {
    platform::set_aside_and_report(path, platform::SetAside::move, "store journal written for another store file text",
                                   "its changes were not applied; the store file is used as it is");
  };
  std::optional<std::string> found;
  if (fs::exists(journal.path, error)) {
    auto read = read_file_bytes(journal.path);
    if (!read) return false;
    found = std::move(*read);
  }
  // A save that ended between writing the store file and moving its side file over the
  // journal: the side file names the store text read and holds every line the store
  // file lacks, the journal only lines it holds.
  const fs::path next = next_journal_path(journal);
  bool side_kept = false;
  if (fs::exists(next, error)) {
    auto side = read_file_bytes(next);
    if (side && names_store(*side)) {
      // Not moved: the next change writes the journal anew, the side file gone first.
      if (platform::rename_over(next, journal.path) != 0 || !platform::sync_folder(journal.path.parent_path())) side_kept = true;
      found = std::move(*side);
    } else if (found && names_store(*found)) {
      // Written before a store file that never came: the journal holds each of its lines.
      fs::remove(next, error);
    } else if (side) {
      set_aside(next);
    }
  }
  if (!found) return false;
  std::string_view lines = *found;
  std::unordered_map<std::string_view, JournalledList*> by_name;
  for (auto* group : {&journal.team, &journal.kestrix, &journal.memories}) {
    for (auto& list : *group) by_name.emplace(list->name(), list.get());
  }
  if (!names_store(lines)) return fold_foreign_journal(journal, lines, store, by_name);
  lines.remove_prefix(lines.find('\n') + 1);
  bool cut_short = false;
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    // A last line without its line break was cut short: it counts for nothing.
    if (end == std::string_view::npos) {
      cut_short = true;
      break;
    }
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end + 1);
    Json change = Json::parse(line, nullptr, false);
    if (change.is_discarded() || !change.is_object()) {
      cut_short = true;
      continue;
    }
    auto records = change.find("records");
    if (records == change.end() || !records->is_array()) continue;
    for (const Json& entry : *records) {
      if (!entry.is_object()) continue;
      auto name = entry.find("list");
      if (name == entry.end() || !name->is_string()) continue;
      auto target = by_name.find(name->get_ref<const std::string&>());
      if (target != by_name.end()) (void)target->second->apply(store, entry);
    }
    journal.lines.push_back(std::string(line) + "\n");
  }
  // A journal with a damaged line is written anew by the next change rather than added
  // to: a line after the damage would not read.
  journal.file_exists = !cut_short && !side_kept;
  return true;
}

}  // namespace vantor::persistence
