#include "workspace/loaders/kestrix_state_view.h"

#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "record_io/codec.h"

namespace vantor {

namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

template <class Task>
Json tasks_by_id(const std::vector<Task>& tasks) {
  Json map = Json::object();
  for (const Task& task : tasks) map[task.id] = record_io::to_value(task);
  return map;
}

// Every key of the view but the two task maps.
Json runner_fields(const runtime::types::KestrixStateRecord& state) {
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

// The kept text of one id-keyed task map. `entries_` follows the map's order (ids
// ascending as byte strings, one entry per id), each holding the record it was written
// from; `list_ids_` is the id of every task of the list the order was taken from, in
// list order, so an unchanged list of ids keeps the order without sorting again.
template <class Task>
class KeptTaskMap {
 public:
  const std::string& text(const std::vector<Task>& tasks) {
    bool changed = false;
    if (!same_ids(tasks)) {
      reorder(tasks);
      changed = true;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry& entry = entries_[i];
      const Task& task = tasks[positions_[i]];
      if (entry.written && entry.record == task) continue;
      entry.record = task;
      entry.value_text = dump_compact(record_io::to_value(task));
      entry.written = true;
      changed = true;
    }
    if (changed) assemble();
    return text_;
  }

 private:
  struct Entry {
    Task record;
    std::string key_text;  // the id as a JSON text, then ':'
    std::string value_text;
    bool written = false;
  };

  bool same_ids(const std::vector<Task>& tasks) const {
    if (tasks.size() != list_ids_.size() || text_.empty()) return false;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      if (tasks[i].id != list_ids_[i]) return false;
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
    for (const auto& [id, position] : winners) {
      auto found = kept.find(std::string(id));
      if (found != kept.end()) {
        entries_.push_back(std::move(found->second));
      } else {
        Entry entry;
        entry.key_text = dump_compact(Json(std::string(id))) + ':';
        entries_.push_back(std::move(entry));
      }
      positions_.push_back(position);
    }
    list_ids_.clear();
    list_ids_.reserve(tasks.size());
    for (const Task& task : tasks) list_ids_.push_back(task.id);
  }

  void assemble() {
    std::size_t size = 2;
    for (const Entry& entry : entries_) size += entry.key_text.size() + entry.value_text.size() + 1;
    text_.clear();
    text_.reserve(size);
    text_ += '{';
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (i > 0) text_ += ',';
      text_ += entries_[i].key_text;
      text_ += entries_[i].value_text;
    }
    text_ += '}';
  }

  std::vector<Entry> entries_;
  std::vector<std::size_t> positions_;  // where each entry's task sits in the list
  std::vector<std::string> list_ids_;
  std::string text_;
};

struct KeptView {
  std::mutex mutex;
  KeptTaskMap<runtime::types::KestrixScheduledTaskRecord> scheduled;
  KeptTaskMap<runtime::types::KestrixLongCycleTaskRecord> long_cycle;
};

KeptView& kept_view() {
  static KeptView* view = new KeptView();  // never destroyed: events may go out during exit
  return *view;
}

}  // namespace

Json kestrix_state_value(const runtime::types::KestrixStateRecord& state) {
  Json view = runner_fields(state);
  view[kScheduledKey] = tasks_by_id(state.scheduled_tasks);
  view[kLongCycleKey] = tasks_by_id(state.long_cycle_tasks);
  return view;
}

std::string kestrix_state_view_text(const runtime::types::KestrixStateRecord& state) {
  // The two maps stand in the object as nulls, so the keys are written in the order the
  // whole view's object writes them; their kept texts take the nulls' places.
  Json fields = runner_fields(state);
  fields[kScheduledKey] = nullptr;
  fields[kLongCycleKey] = nullptr;
  KeptView& kept = kept_view();
  std::lock_guard lock(kept.mutex);
  const std::string& scheduled = kept.scheduled.text(state.scheduled_tasks);
  const std::string& long_cycle = kept.long_cycle.text(state.long_cycle_tasks);
  std::string text;
  text.reserve(scheduled.size() + long_cycle.size() + 1024);
  text += '{';
  bool first = true;
  for (const auto& [key, value] : fields.items()) {
    if (!first) text += ',';
    first = false;
    text += dump_compact(Json(key));
    text += ':';
    if (key == kScheduledKey) {
      text += scheduled;
    } else if (key == kLongCycleKey) {
      text += long_cycle;
    } else {
      text += dump_compact(value);
    }
  }
  text += '}';
  return text;
}

Result<Json> read_kestrix_runner_status(AppState& state) {
  return persistence::with_store(state, [](const AppStore& store) { return kestrix_state_value(store.kestrix_state); });
}

}  // namespace vantor
