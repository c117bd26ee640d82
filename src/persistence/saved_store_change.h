#pragma once

// A channel that changes the store answers only once the change is on disk. The parts
// of the store the channel's step may touch (members of `AppStore`) are copied before
// the step; after it the store is saved at once, and when that save fails (a full disk)
// what the step changed in those parts is put back, so nothing the caller was told
// failed is shown, or written by a later save.
//
// Lists of records with an `id` are put back record by record: only the records the
// step added, changed or removed, and only those nobody changed again since. Any other
// part goes back whole, unless it changed again since the step.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::persistence {

namespace saved_store_change_detail {

template <class T>
struct IsVector : std::false_type {};
template <class R, class A>
struct IsVector<std::vector<R, A>> : std::true_type {};

template <class T>
concept RecordList = IsVector<T>::value && requires(const typename T::value_type& record) {
  { record.id } -> std::convertible_to<std::string_view>;
};

template <auto Part>
using PartType = std::remove_cvref_t<decltype(std::declval<store::AppStore&>().*Part)>;

// One part's value before the step and what the step did to it.
template <class T>
class PartBefore {
 public:
  void take(const T& now) { before_ = now; }
  bool note(const T& now) {
    if (!(before_ == now)) after_ = now;
    return after_.has_value();
  }
  void put_back(T& now) const {
    if (after_ && now == *after_) now = before_;
  }

 private:
  T before_;
  std::optional<T> after_;
};

template <RecordList T>
class PartBefore<T> {
  using Record = typename T::value_type;

 public:
  void take(const T& now) { before_ = now; }

  bool note(const T& now) {
    std::unordered_map<std::string_view, std::size_t> before_at;
    before_at.reserve(before_.size());
    for (std::size_t i = 0; i < before_.size(); ++i) before_at.try_emplace(before_[i].id, i);
    std::unordered_set<std::string_view> now_ids;
    now_ids.reserve(now.size());
    for (const Record& record : now) {
      if (!now_ids.insert(record.id).second) continue;
      auto found = before_at.find(record.id);
      if (found == before_at.end()) {
        touched_.push_back(Touched{std::string(record.id), std::nullopt, record, 0});
      } else if (!(before_[found->second] == record)) {
        touched_.push_back(Touched{std::string(record.id), before_[found->second], record, found->second});
      }
    }
    for (const auto& [id, at] : before_at) {
      if (!now_ids.contains(id)) touched_.push_back(Touched{std::string(id), before_[at], std::nullopt, at});
    }
    return !touched_.empty();
  }

  void put_back(T& now) const {
    std::vector<const Touched*> order;
    for (const Touched& touched : touched_) {
      auto current = std::find_if(now.begin(), now.end(), [&](const Record& record) { return record.id == touched.id; });
      // A record changed again since the step is someone else's change now: it stays.
      const bool as_left = touched.after ? current != now.end() && *current == *touched.after : current == now.end();
      if (!as_left) continue;
      if (current != now.end()) now.erase(current);
      if (touched.before) order.push_back(&touched);
    }
    std::sort(order.begin(), order.end(), [](const Touched* a, const Touched* b) { return a->position < b->position; });
    for (const Touched* touched : order) {
      const std::size_t at = std::min(touched->position, now.size());
      now.insert(now.begin() + static_cast<std::ptrdiff_t>(at), *touched->before);
    }
  }

 private:
  struct Touched {
    std::string id;
    std::optional<Record> before;  // none: the step added the record
    std::optional<Record> after;   // none: the step removed the record
    std::size_t position = 0;
  };
  T before_;
  std::vector<Touched> touched_;
};

// How many `one_saved_store_change` scopes this thread is in: the saved changes inside
// one leave their save to it.
inline thread_local int saves_left_to_the_scope = 0;

}  // namespace saved_store_change_detail

// The parts `Parts...` (pointers to members of `AppStore`) as they were before a change.
template <auto... Parts>
class StorePartsBefore {
 public:
  // Copies the parts under the store lock.
  static Result<StorePartsBefore> take(const AppState& state) {
    StorePartsBefore before;
    auto taken = persistence::with_store(state, [&](const store::AppStore& store) {
      std::apply([&](auto&... part) { (part.take(store.*Parts), ...); }, before.parts_);
    });
    if (!taken) return fail(taken.error());
    return before;
  }

  // Notes, under the store lock, what the step changed since `take`: what a later put
  // back undoes. Whatever changes after this is another writer's and stays. Done by
  // `save_or_put_back` and `put_back` when not done before; answers whether the step
  // changed any of the parts.
  Result<bool> note_change(const AppState& state) {
    if (noted_) return changed_;
    auto changed = persistence::with_store(state, [&](const store::AppStore& store) {
      return std::apply([&](auto&... part) { return (part.note(store.*Parts) | ...); }, parts_);
    });
    if (!changed) return fail(changed.error());
    noted_ = true;
    changed_ = *changed;
    return changed_;
  }

  // Saves the store at once when the step changed any of the parts. When the save fails,
  // puts back what the step changed and answers the save's error.
  Result<void> save_or_put_back(AppState& state) {
    auto changed = note_change(state);
    if (!changed) return fail(changed.error());
    if (!*changed) return {};
    auto saved = persistence::persist_store_now(state);
    if (!saved) put_back(state);
    return saved;
  }

  // Puts back what the step changed (for a write the change depends on that failed
  // after it); the background save then writes the store as it is again.
  void put_back(AppState& state) {
    if (auto changed = note_change(state); !changed || !*changed) return;
    (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
      std::apply([&](auto&... part) { (part.put_back(store.*Parts), ...); }, parts_);
    });
  }

 private:
  bool noted_ = false;
  bool changed_ = false;
  std::tuple<saved_store_change_detail::PartBefore<saved_store_change_detail::PartType<Parts>>...> parts_;
};

// Runs `step()` (a write step answering a Result) as a change of the parts `Parts...`
// saved before it is answered: the step's error, or the save's error with the change
// put back, or the step's value. A step answering a Json with a "success" flag answers
// a failed save as {"success": false, "error": …}.
template <auto... Parts, class Step>
auto saved_store_change(AppState& state, Step&& step) -> std::invoke_result_t<Step&> {
  using Answer = std::invoke_result_t<Step&>;
  if (saved_store_change_detail::saves_left_to_the_scope > 0) return step();
  auto before = StorePartsBefore<Parts...>::take(state);
  if (!before) return fail(before.error());
  auto changed = step();
  if (!changed) return changed;
  if (auto saved = before->save_or_put_back(state); !saved) {
    if constexpr (std::is_same_v<Answer, Result<Json>>) {
      if (changed->is_object() && changed->contains("success")) {
        return Json{{"error", saved.error().message()}, {"success", false}};
      }
    }
    return fail(saved.error());
  }
  return changed;
}

// `saved_store_change` of one change made under the store lock: `change(AppStore&)` as
// `with_store_mut` takes it.
template <auto... Parts, class Change>
auto saved_store_mut(AppState& state, Change&& change) {
  return saved_store_change<Parts...>(
      state, [&] { return persistence::with_store_mut(state, std::forward<Change>(change)); });
}

// Runs `steps()`, an operation of several saved changes, as one change of the parts
// `Parts...` (which must hold every part the inner changes touch): the saved changes
// inside save nothing themselves, and the store is saved once after the last of them.
// When a step fails, or that save does, everything the steps changed in those parts is
// put back and the error answered, so no half-done operation is left in the store or on
// disk. Answers as `saved_store_change` does.
template <auto... Parts, class Steps>
auto one_saved_store_change(AppState& state, Steps&& steps) -> std::invoke_result_t<Steps&> {
  auto before = StorePartsBefore<Parts...>::take(state);
  if (!before) return fail(before.error());
  struct Scope {
    Scope() { ++saved_store_change_detail::saves_left_to_the_scope; }
    ~Scope() { --saved_store_change_detail::saves_left_to_the_scope; }
  };
  auto outcome = [&] {
    const Scope scope;
    return steps();
  }();
  if (!outcome) {
    before->put_back(state);
    return outcome;
  }
  if (auto saved = before->save_or_put_back(state); !saved) {
    if constexpr (std::is_same_v<std::invoke_result_t<Steps&>, Result<Json>>) {
      if (outcome->is_object() && outcome->contains("success")) {
        return Json{{"error", saved.error().message()}, {"success", false}};
      }
    }
    return fail(saved.error());
  }
  return outcome;
}

}  // namespace vantor::persistence
