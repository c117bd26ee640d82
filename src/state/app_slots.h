#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

namespace vantor {

// The application state's slots for state types of the areas above it, which this
// layer cannot name. Each type is given a fixed index the first time any table asks for
// it, so reaching a slot is one array read. Only the application state fills its table,
// in its constructor, before any other thread can see it; the slots are then destroyed
// newest first, as fields are.
class AppSlots {
 public:
  // More than the application state holds, so a new slot needs no change here.
  static constexpr std::size_t kCapacity = 24;

  AppSlots() = default;
  ~AppSlots() { destroy_down_to(0); }
  AppSlots(const AppSlots&) = delete;
  AppSlots& operator=(const AppSlots&) = delete;

  // Makes the slot of `T`; a type has at most one slot.
  template <class T, class... Args>
  T& emplace(Args&&... args) {
    const std::size_t index = index_of<T>();
    if (entries_[index] != nullptr || count_ == kCapacity) fail("an application state slot is made twice");
    auto owned = std::make_unique<T>(std::forward<Args>(args)...);
    T& value = *owned;
    entries_[index] = owned.release();
    made_[count_++] = Made{index, [](void* slot) { delete static_cast<T*>(slot); }};
    return value;
  }

  // The slot of `T`. Reached from const state as the pointer fields were: the value
  // behind it keeps its own lock.
  template <class T>
  T& get() const {
    void* slot = entries_[index_of<T>()];
    if (slot == nullptr) fail("an application state slot is used before it is made");
    return *static_cast<T*>(slot);
  }

  // How many slots have been made.
  std::size_t size() const { return count_; }

  // Destroys the newest slots until `remaining` are left.
  void destroy_down_to(std::size_t remaining);

 private:
  struct Made {
    std::size_t index = 0;
    void (*destroy)(void*) = nullptr;
  };

  [[noreturn]] static void fail(const char* what);
  static std::size_t next_index();

  template <class T>
  static std::size_t index_of() {
    static const std::size_t index = next_index();
    return index;
  }

  std::array<void*, kCapacity> entries_{};
  std::array<Made, kCapacity> made_{};
  std::size_t count_ = 0;
};

class AppState;

// The application state's slots, for the accessors each area declares beside its own
// state type; those headers need not include the application state's.
const AppSlots& app_slots(const AppState& state);

}  // namespace vantor
