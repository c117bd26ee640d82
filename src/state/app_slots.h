#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace vantor {

// The application state's slots for state types of the areas above it, which this
// layer cannot name. Each type is given a fixed index the first time any table asks for
// it, so reaching a slot is one array read. The start-up layer makes every slot, in its
// order, before any other thread can see the state; a slot nobody made is made on its
// first use, so a state built by an area's own tests holds just the slots that area and
// the ones above it reach. The slots are destroyed newest first, as fields are.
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
    std::lock_guard lock(mutex_);
    if (entries_[index].load(std::memory_order_relaxed) != nullptr || count_ == kCapacity) {
      fail("an application state slot is made twice");
    }
    auto owned = std::make_unique<T>(std::forward<Args>(args)...);
    T& value = *owned;
    record_locked(index, owned.release(), &destroy<T>);
    return value;
  }

  // The slot of `T`, made with its default value when nobody made it yet (a type with no
  // default value must have been made). Reached from
  // const state as the pointer fields were: the value behind it keeps its own lock.
  template <class T>
  T& get() const {
    const std::size_t index = index_of<T>();
    void* slot = entries_[index].load(std::memory_order_acquire);
    if (slot == nullptr) {
      if constexpr (std::is_default_constructible_v<T>) {
        slot = make_on_first_use(index, &make<T>, &destroy<T>);
      } else {
        fail("an application state slot is used before it is made");
      }
    }
    return *static_cast<T*>(slot);
  }

  // How many slots have been made.
  std::size_t size() const;

  // Destroys the newest slots until `remaining` are left.
  void destroy_down_to(std::size_t remaining);

 private:
  using Make = void* (*)();
  using Destroy = void (*)(void*);
  struct Made {
    std::size_t index = 0;
    Destroy destroy = nullptr;
  };

  template <class T>
  static void* make() {
    return new T();
  }
  template <class T>
  static void destroy(void* slot) {
    delete static_cast<T*>(slot);
  }

  [[noreturn]] static void fail(const char* what);
  static std::size_t next_index();
  void* make_on_first_use(std::size_t index, Make make, Destroy destroy) const;
  void record_locked(std::size_t index, void* slot, Destroy destroy) const;

  template <class T>
  static std::size_t index_of() {
    static const std::size_t index = next_index();
    return index;
  }

  // Made on first use from const state, hence mutable; the mutex orders the makers, the
  // atomics let a reader of a made slot take no lock.
  mutable std::mutex mutex_;
  mutable std::array<std::atomic<void*>, kCapacity> entries_{};
  mutable std::array<Made, kCapacity> made_{};
  mutable std::size_t count_ = 0;
};

class AppState;

// The application state's slots, for the accessors each area declares beside its own
// state type; those headers need not include the application state's.
const AppSlots& app_slots(const AppState& state);

}  // namespace vantor
