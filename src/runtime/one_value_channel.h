#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// A channel that carries at most one value from a sender to a receiver and can be
// closed without a value. Sending never blocks; a value sent after the receiver has
// gone is dropped. The receiver waits, with or without a time limit, until a value
// arrives or the channel is closed (a sender destroyed without sending closes it too).
namespace vantor::runtime {

template <class T>
class OneValueReceiver;

namespace one_value_channel_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool closed = false;
  bool receiver_alive = true;
};
}  // namespace one_value_channel_detail

template <class T>
class OneValueSender {
 public:
  explicit OneValueSender(std::shared_ptr<one_value_channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}
  OneValueSender(OneValueSender&&) noexcept = default;
  OneValueSender& operator=(OneValueSender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  OneValueSender(const OneValueSender&) = delete;
  OneValueSender& operator=(const OneValueSender&) = delete;
  ~OneValueSender() { close(); }

  // Hands over the value and closes the channel. False when the receiver has gone or
  // the channel was already closed (the value is dropped then).
  bool send(T value) {
    if (!shared_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->closed && shared_->receiver_alive) {
        shared_->value = std::move(value);
        delivered = true;
      }
      shared_->closed = true;
    }
    shared_->ready.notify_all();
    shared_.reset();
    return delivered;
  }

  // Closes the channel without a value; the receiver sees it closed.
  void close() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->closed = true;
    }
    shared_->ready.notify_all();
    shared_.reset();
  }

  // True while the receiving side still exists.
  bool receiver_alive() const {
    if (!shared_) return false;
    std::lock_guard lock(shared_->mutex);
    return shared_->receiver_alive;
  }

 private:
  std::shared_ptr<one_value_channel_detail::Shared<T>> shared_;
};

// What a wait with a time limit saw.
enum class OneValueWait { value, closed, timed_out };

template <class T>
class OneValueReceiver {
 public:
  explicit OneValueReceiver(std::shared_ptr<one_value_channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}
  OneValueReceiver(OneValueReceiver&&) noexcept = default;
  OneValueReceiver& operator=(OneValueReceiver&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  OneValueReceiver(const OneValueReceiver&) = delete;
  OneValueReceiver& operator=(const OneValueReceiver&) = delete;
  ~OneValueReceiver() { release(); }

  // Waits until a value arrives (returned) or the channel is closed (nothing).
  std::optional<T> receive() {
    if (!shared_) return std::nullopt;
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, [&] { return shared_->closed; });
    return std::exchange(shared_->value, std::nullopt);
  }

  // Waits at most `timeout`; on `value` the value is stored in `out`.
  OneValueWait receive_for(std::chrono::milliseconds timeout, T& out) {
    if (!shared_) return OneValueWait::closed;
    std::unique_lock lock(shared_->mutex);
    if (!shared_->ready.wait_for(lock, timeout, [&] { return shared_->closed; })) {
      return OneValueWait::timed_out;
    }
    if (!shared_->value) return OneValueWait::closed;
    out = std::move(*shared_->value);
    shared_->value.reset();
    return OneValueWait::value;
  }

 private:
  void release() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->value.reset();
  }

  std::shared_ptr<one_value_channel_detail::Shared<T>> shared_;
};

// A new channel: its sending and its receiving end.
template <class T>
std::pair<OneValueSender<T>, OneValueReceiver<T>> make_one_value_channel() {
  auto shared = std::make_shared<one_value_channel_detail::Shared<T>>();
  return {OneValueSender<T>(shared), OneValueReceiver<T>(shared)};
}

}  // namespace vantor::runtime
