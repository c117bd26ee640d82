#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

namespace vantor {

// An optional value in one pointer, read like a `std::optional<T>`: absent (null), one
// of a few common values that every holder shares (`Common::values()`, a static list),
// or a value of its own on the heap. A store of tens of thousands of records holds the
// same handful of values ("active", a scope name) in each of them, and most other
// optional fields not at all: as `std::optional<T>` each costs its whole size in every
// record, and a value that does not fit in place an allocation of its own besides.
// A value is only ever read through the holder: a change assigns a new one.
template <class T, class Common>
class CompactOptional {
 public:
  using value_type = T;

  CompactOptional() = default;
  CompactOptional(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): as std::optional
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, CompactOptional> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>)
  CompactOptional(U&& value) : value_(hold(T(std::forward<U>(value)))) {}  // NOLINT(google-explicit-constructor)
  CompactOptional(const std::optional<T>& value)  // NOLINT(google-explicit-constructor)
      : value_(value ? hold(T(*value)) : nullptr) {}
  CompactOptional(std::optional<T>&& value)  // NOLINT(google-explicit-constructor)
      : value_(value ? hold(std::move(*value)) : nullptr) {}
  CompactOptional(const CompactOptional& other)
      : value_(other.value_ && !shared(other.value_) ? new T(*other.value_) : other.value_) {}
  CompactOptional(CompactOptional&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  ~CompactOptional() { reset(); }

  CompactOptional& operator=(CompactOptional other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return value_ != nullptr; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }
  const T& value() const {
    if (!value_) throw std::bad_optional_access();
    return *value_;
  }
  template <class U>
  T value_or(U&& fallback) const {
    return value_ ? *value_ : T(std::forward<U>(fallback));
  }
  // The value as a `std::optional<T>` of the caller's.
  std::optional<T> optional() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

  void reset() {
    if (value_ && !shared(value_)) delete value_;
    value_ = nullptr;
  }
  template <class... Args>
  const T& emplace(Args&&... args) {
    *this = CompactOptional(T(std::forward<Args>(args)...));
    return *value_;
  }

  // Whether the value is one of the shared common ones (so it took no allocation).
  bool holds_shared() const { return value_ && shared(value_); }

  friend bool operator==(const CompactOptional& a, const CompactOptional& b) {
    if (!a.value_ || !b.value_) return a.value_ == b.value_;
    return a.value_ == b.value_ || *a.value_ == *b.value_;
  }
  friend bool operator==(const CompactOptional& a, const std::optional<T>& b) {
    return a.value_ ? b.has_value() && *a.value_ == *b : !b.has_value();
  }
  friend bool operator==(const CompactOptional& a, std::nullopt_t) { return !a.value_; }
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, CompactOptional> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
             requires(const T& held, const U& other) {
               { held == other } -> std::convertible_to<bool>;
             })
  friend bool operator==(const CompactOptional& a, const U& b) {
    return a.value_ && *a.value_ == b;
  }

 private:
  static bool shared(const T* value) {
    const std::span<const T> common = Common::values();
    return !std::less<const T*>{}(value, common.data()) && std::less<const T*>{}(value, common.data() + common.size());
  }
  static const T* hold(T&& value) {
    for (const T& common : Common::values()) {
      if (common == value) return &common;
    }
    return new T(std::move(value));
  }

  const T* value_ = nullptr;
};

}  // namespace vantor
