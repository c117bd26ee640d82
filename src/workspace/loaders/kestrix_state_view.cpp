#include "workspace/loaders/kestrix_state_view.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "record_io/codec.h"

namespace vantor::workspace::loaders {

namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

template <class Task>
Json tasks_by_id(const std::vector<Task>& tasks) {
  Json map = Json::object();
  for (const Task& task : tasks) map[task.id] = record_io::to_value(task);
  return map;
}

// Every key of the view but the two task maps.
Json runner_fields(const runtime_records::KestrixStateRecord& state) {
  return Json{
      {"enabled", state.enabled},
      {"lockState", state.lock_state},
      {"blockedBy", text_or_null(state.blocked_by)},
      {"intervalMinutes", state.interval_minutes},
      {"keepAliveWhenNoWindow", state.keep_alive_when_no_window},
      {"maxProjectsPerTick", state.max_projects_per_tick},
      {"maxAutomationPerTick", state.max_automation_per_tick},
      {"isTicking", state.is_ticking},
      {"currentProjectId", text_or_null(state.current_project_id)},
      {"currentAutomationTaskId", text_or_null(state.current_automation_task_id)},
      {"nextAutomationFireAt", text_or_null(state.next_automation_fire_at)},
      {"inFlightTaskIds", state.in_flight_task_ids},
      {"inFlightLongCycleTaskIds", state.in_flight_long_cycle_task_ids},
      {"heartbeatInFlight", state.heartbeat_in_flight},
      {"lastTickAt", text_or_null(state.last_tick_at)},
      {"nextTickAt", text_or_null(state.next_tick_at)},
      {"nextMaintenanceAt", text_or_null(state.next_maintenance_at)},
      {"lastError", text_or_null(state.last_error)},
      {"heartbeat", state.heartbeat},
  };
}

constexpr std::string_view kScheduledKey = "scheduledTasks";
constexpr std::string_view kLongCycleKey = "longCycleTasks";

using runtime_records::KestrixLongCycleTaskRecord;
using runtime_records::KestrixScheduledTaskRecord;
using runtime_records::KestrixStateRecord;

// Byte equality written out for the short texts of a task record: the library's string
// comparison calls out twice per field, and an event compares every field of every task.
inline bool same_bytes(const std::string& a, const std::string& b) {
  std::size_t left = a.size();
  if (left != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  for (; left >= 8; left -= 8, x += 8, y += 8) {
    std::uint64_t u;
    std::uint64_t v;
    std::memcpy(&u, x, 8);
    std::memcpy(&v, y, 8);
    if (u != v) return false;
  }
  for (; left > 0; --left, ++x, ++y) {
    if (*x != *y) return false;
  }
  return true;
}

inline bool same_bytes(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same_bytes(*a, *b);
}

template <class T>
inline bool same_bytes(const T& a, const T& b) {
  return a == b;
}

// The whole record, field by field, as its `operator==` compares it. The bindings name
// every field of the record: a field added to it stops the build here until it is
// bound and compared as well.
// Both task records have sixteen fields.
template <class Task>
bool same_task(const Task& a, const Task& b) {
  const auto& [a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16] = a;
  const auto& [b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15, b16] = b;
  return same_bytes(a1, b1) && same_bytes(a2, b2) && same_bytes(a3, b3) && same_bytes(a4, b4) &&
         same_bytes(a5, b5) && same_bytes(a6, b6) && same_bytes(a7, b7) && same_bytes(a8, b8) &&
         same_bytes(a9, b9) && same_bytes(a10, b10) && same_bytes(a11, b11) && same_bytes(a12, b12) &&
         same_bytes(a13, b13) && same_bytes(a14, b14) && same_bytes(a15, b15) && same_bytes(a16, b16);
}

// The kept text of one id-keyed task map. `entries_` follows the map's order (ids
// ascending as byte strings, one entry per id), each holding the record it was written
// from; `list_ids_` is the id of every task of the list the order was taken from, in
// list order, so an unchanged list of ids keeps the order without sorting again.
template <class Task>
class KeptTaskMap {
 public:
  // Brings the kept texts up to `tasks`, writing only tasks that changed; the entries
  // written again are added to `changed`. True when the map's text moved: an entry came,
  // went or changed its length, so the whole view's text must be put together again;
  // otherwise each changed entry can be written over its old text in place.
  bool refresh(const std::vector<Task>& tasks, std::vector<std::size_t>& changed) {
    bool moved = false;
    if (!same_ids(tasks)) {
      reorder(tasks);
      moved = true;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (bring_up(i, tasks[positions_[i]], changed)) moved = true;
    }
    return moved;
  }

  // As `refresh`, when only the task at `index` of `tasks` can have changed since the
  // last refresh, and the list's ids cannot: only that task is compared. False, with
  // nothing done, when the kept order does not fit the list (the caller then refreshes
  // the whole map).
  std::optional<bool> refresh_one(const std::vector<Task>& tasks, std::size_t index,
                                  std::vector<std::size_t>& changed) {
    if (!ordered_ || tasks.size() != list_ids_.size() || index >= tasks.size()) return std::nullopt;
    if (!same_bytes(tasks[index].id, list_ids_[index])) return std::nullopt;
    const std::size_t entry = entry_at_[index];
    // A task whose id a later task of the list also has is not shown.
    if (entry == kNotShown) return false;
    return bring_up(entry, tasks[index], changed);
  }

  // The size of the map's text.
  std::size_t text_size() const { return text_size_ + 2; }

  // Writes the map's text at the end of `text`, noting where each entry's value lies.
  void append_to(std::string& text) {
    text += '{';
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (i > 0) text += ',';
      text += entries_[i].key_text;
      entries_[i].offset = text.size();
      text += entries_[i].value_text;
    }
    text += '}';
  }

  // Writes the `changed` entries over their old texts of the same length in `text`.
  void write_over(std::string& text, const std::vector<std::size_t>& changed) const {
    for (const std::size_t i : changed) {
      const Entry& entry = entries_[i];
      text.replace(entry.offset, entry.value_text.size(), entry.value_text);
    }
  }

 private:
  static constexpr std::size_t kNotShown = static_cast<std::size_t>(-1);

  // Writes entry `i` again from `task` unless it was written from an equal record. True
  // when its text changed its length (or had none).
  bool bring_up(std::size_t i, const Task& task, std::vector<std::size_t>& changed) {
    Entry& entry = entries_[i];
    if (entry.written && same_task(entry.record, task)) return false;
    std::string value_text = dump_compact(record_io::to_value(task));
    const bool moved = !entry.written || value_text.size() != entry.value_text.size();
    text_size_ = text_size_ - entry.value_text.size() + value_text.size();
    entry.value_text = std::move(value_text);
    entry.record = task;
    entry.written = true;
    changed.push_back(i);
    return moved;
  }

  struct Entry {
    Task record;
    std::string key_text;  // the id as a JSON text, then ':'
    std::string value_text;
    std::size_t offset = 0;  // where the value lies in the view's text
    bool written = false;
  };

  bool same_ids(const std::vector<Task>& tasks) const {
    if (!ordered_ || tasks.size() != list_ids_.size()) return false;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      if (!same_bytes(tasks[i].id, list_ids_[i])) return false;
    }
    return true;
  }

  void reorder(const std::vector<Task>& tasks) {
    // A later task wins over an earlier one with the same id.
    std::map<std::string_view, std::size_t> winners;
    for (std::size_t i = 0; i < tasks.size(); ++i) winners[tasks[i].id] = i;
    std::unordered_map<std::string, Entry> kept;
    kept.reserve(entries_.size());
    for (Entry& entry : entries_) {
      std::string id = entry.record.id;
      kept.emplace(std::move(id), std::move(entry));
    }
    entries_.clear();
    entries_.reserve(winners.size());
    positions_.clear();
    positions_.reserve(winners.size());
    // Commas between the entries, then each entry's key and value.
    text_size_ = winners.empty() ? 0 : winners.size() - 1;
    for (const auto& [id, position] : winners) {
      auto found = kept.find(std::string(id));
      if (found != kept.end()) {
        entries_.push_back(std::move(found->second));
      } else {
        Entry entry;
        entry.key_text = dump_compact(Json(std::string(id))) + ':';
        entries_.push_back(std::move(entry));
      }
      text_size_ += entries_.back().key_text.size() + entries_.back().value_text.size();
      positions_.push_back(position);
    }
    list_ids_.clear();
    list_ids_.reserve(tasks.size());
    for (const Task& task : tasks) list_ids_.push_back(task.id);
    entry_at_.assign(tasks.size(), kNotShown);
    for (std::size_t i = 0; i < positions_.size(); ++i) entry_at_[positions_[i]] = i;
    ordered_ = true;
  }

  std::vector<Entry> entries_;
  std::vector<std::size_t> positions_;  // where each entry's task sits in the list
  std::vector<std::size_t> entry_at_;   // the entry of each task of the list, or kNotShown
  std::vector<std::string> list_ids_;
  std::size_t text_size_ = 0;  // of the entries and the commas between them
  bool ordered_ = false;
};

// The fields of the record the view shows besides its two task maps.
bool same_runner_fields(const KestrixStateRecord& a, const KestrixStateRecord& b) {
  return a.enabled == b.enabled && a.lock_state == b.lock_state && a.blocked_by == b.blocked_by &&
         a.interval_minutes == b.interval_minutes && a.keep_alive_when_no_window == b.keep_alive_when_no_window &&
         a.max_projects_per_tick == b.max_projects_per_tick &&
         a.max_automation_per_tick == b.max_automation_per_tick && a.is_ticking == b.is_ticking &&
         a.current_project_id == b.current_project_id &&
         a.current_automation_task_id == b.current_automation_task_id &&
         a.next_automation_fire_at == b.next_automation_fire_at && a.in_flight_task_ids == b.in_flight_task_ids &&
         a.in_flight_long_cycle_task_ids == b.in_flight_long_cycle_task_ids &&
         a.heartbeat_in_flight == b.heartbeat_in_flight && a.last_tick_at == b.last_tick_at &&
         a.next_tick_at == b.next_tick_at && a.next_maintenance_at == b.next_maintenance_at &&
         a.last_error == b.last_error && a.heartbeat == b.heartbeat;
}

// A record holding only the fields `same_runner_fields` looks at.
KestrixStateRecord runner_fields_of(const KestrixStateRecord& state) {
  KestrixStateRecord copy;
  copy.enabled = state.enabled;
  copy.lock_state = state.lock_state;
  copy.blocked_by = state.blocked_by;
  copy.interval_minutes = state.interval_minutes;
  copy.keep_alive_when_no_window = state.keep_alive_when_no_window;
  copy.max_projects_per_tick = state.max_projects_per_tick;
  copy.max_automation_per_tick = state.max_automation_per_tick;
  copy.is_ticking = state.is_ticking;
  copy.current_project_id = state.current_project_id;
  copy.current_automation_task_id = state.current_automation_task_id;
  copy.next_automation_fire_at = state.next_automation_fire_at;
  copy.in_flight_task_ids = state.in_flight_task_ids;
  copy.in_flight_long_cycle_task_ids = state.in_flight_long_cycle_task_ids;
  copy.heartbeat_in_flight = state.heartbeat_in_flight;
  copy.last_tick_at = state.last_tick_at;
  copy.next_tick_at = state.next_tick_at;
  copy.next_maintenance_at = state.next_maintenance_at;
  copy.last_error = state.last_error;
  copy.heartbeat = state.heartbeat;
  return copy;
}

enum class TaskMapKey { scheduled, long_cycle };

// The text of the view's other keys, cut where the two maps go: pieces[0], the first
// map, pieces[1], the second map, pieces[2]. The maps stand in the object as nulls, so
// the keys come in the order the whole view's object writes them.
struct RunnerFieldsText {
  KestrixStateRecord fields;
  std::string pieces[3];
  TaskMapKey order[2] = {TaskMapKey::long_cycle, TaskMapKey::scheduled};
  bool written = false;

  // True when the text changed.
  bool refresh(const KestrixStateRecord& state) {
    if (written && same_runner_fields(fields, state)) return false;
    fields = runner_fields_of(state);
    Json object = runner_fields(fields);
    object[kScheduledKey] = nullptr;
    object[kLongCycleKey] = nullptr;
    for (std::string& piece : pieces) piece.clear();
    std::size_t piece = 0;
    pieces[0] = '{';
    bool first = true;
    for (const auto& [key, value] : object.items()) {
      if (!first) pieces[piece] += ',';
      first = false;
      pieces[piece] += dump_compact(Json(key));
      pieces[piece] += ':';
      if (key == kScheduledKey || key == kLongCycleKey) {
        order[piece] = key == kScheduledKey ? TaskMapKey::scheduled : TaskMapKey::long_cycle;
        ++piece;
      } else {
        pieces[piece] += dump_compact(value);
      }
    }
    pieces[2] += '}';
    written = true;
    return true;
  }
};

// The view's whole text, kept with the pieces it is made of. A change that leaves every
// piece its length is written over the kept text; any other is put together again.
struct KeptView {
  std::mutex mutex;
  RunnerFieldsText runner;
  KeptTaskMap<KestrixScheduledTaskRecord> scheduled;
  KeptTaskMap<KestrixLongCycleTaskRecord> long_cycle;
  std::string text;
  bool text_current = false;
  std::vector<std::size_t> changed_scheduled;
  std::vector<std::size_t> changed_long_cycle;

  // The store and its write count the kept text was last brought up to, under that
  // store's lock; no store when it was last brought up to some other state.
  persistence::StoreWriteMark synced;

  void refresh(const KestrixStateRecord& state, const KestrixViewSource* source) {
    // Until the end of this refresh the kept text stands for no state, so a refresh
    // that ends in a throw leaves it to be put together afresh next time.
    const bool was_current = text_current;
    const persistence::StoreWriteMark before = synced;
    text_current = false;
    synced = {};
    changed_scheduled.clear();
    changed_long_cycle.clear();
    if (was_current && source != nullptr && before.store != 0 && before.store == source->mark.store &&
        refresh_after(state, before.writes, *source)) {
      synced = source->mark;
      text_current = true;
      return;
    }
    bool moved = !was_current;
    moved = runner.refresh(state) || moved;
    moved = scheduled.refresh(state.scheduled_tasks, changed_scheduled) || moved;
    moved = long_cycle.refresh(state.long_cycle_tasks, changed_long_cycle) || moved;
    if (moved) {
      assemble();
    } else {
      scheduled.write_over(text, changed_scheduled);
      long_cycle.write_over(text, changed_long_cycle);
    }
    if (source != nullptr) synced = source->mark;
    text_current = true;
  }

 private:
  // Brings the text, current for this store at `writes`, up to `state` by what the
  // writes since can have changed. False when that is not known: every task must be
  // compared.
  bool refresh_after(const KestrixStateRecord& state, std::uint64_t writes, const KestrixViewSource& source) {
    if (writes == source.mark.writes) return true;
    if (!source.touched || source.touched->write != source.mark.writes || writes + 1 != source.mark.writes) {
      return false;
    }
    const KestrixTouchedTask& touched = *source.touched;
    std::optional<bool> moved = touched.long_cycle
                                    ? long_cycle.refresh_one(state.long_cycle_tasks, touched.index, changed_long_cycle)
                                    : scheduled.refresh_one(state.scheduled_tasks, touched.index, changed_scheduled);
    if (!moved) return false;
    if (*moved) {
      assemble();
    } else {
      scheduled.write_over(text, changed_scheduled);
      long_cycle.write_over(text, changed_long_cycle);
    }
    return true;
  }

  std::size_t map_size(TaskMapKey key) const {
    return key == TaskMapKey::scheduled ? scheduled.text_size() : long_cycle.text_size();
  }
  void append_map(TaskMapKey key) {
    if (key == TaskMapKey::scheduled) {
      scheduled.append_to(text);
    } else {
      long_cycle.append_to(text);
    }
  }
  void assemble() {
    text.clear();
    text.reserve(runner.pieces[0].size() + runner.pieces[1].size() + runner.pieces[2].size() +
                 map_size(runner.order[0]) + map_size(runner.order[1]));
    text += runner.pieces[0];
    append_map(runner.order[0]);
    text += runner.pieces[1];
    append_map(runner.order[1]);
    text += runner.pieces[2];
  }
};

KeptView& kept_view() {
  static KeptView* view = new KeptView();  // never destroyed: events may go out during exit
  return *view;
}

}  // namespace

Json kestrix_state_value(const runtime_records::KestrixStateRecord& state) {
  Json view = runner_fields(state);
  view[kScheduledKey] = tasks_by_id(state.scheduled_tasks);
  view[kLongCycleKey] = tasks_by_id(state.long_cycle_tasks);
  return view;
}

void with_kestrix_state_view_text(const runtime_records::KestrixStateRecord& state,
                                  const std::function<void(std::string_view)>& use) {
  KeptView& kept = kept_view();
  std::lock_guard lock(kept.mutex);
  kept.refresh(state, nullptr);
  use(kept.text);
}

void with_store_kestrix_state_view_text(const runtime_records::KestrixStateRecord& state,
                                        const KestrixViewSource& source,
                                        const std::function<void(std::string_view)>& use) {
  KeptView& kept = kept_view();
  std::lock_guard lock(kept.mutex);
  kept.refresh(state, &source);
  use(kept.text);
}

std::string kestrix_state_view_text(const runtime_records::KestrixStateRecord& state) {
  std::string text;
  with_kestrix_state_view_text(state, [&](std::string_view kept) { text = kept; });
  return text;
}

Result<Json> read_kestrix_runner_status(AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) { return kestrix_state_value(store.kestrix_state); });
}

}  // namespace vantor::workspace::loaders
