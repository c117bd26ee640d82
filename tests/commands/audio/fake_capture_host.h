/*
 * Lets a test play the part of the microphone, so capture code can run without hardware or a
 * delivery thread. The host, the devices it hands out and the streams they build hold one Shared
 * record through shared pointers and lock its mutex on each access. Control runs from host to
 * device to stream: building stores the callbacks, and playing opens the way for deliver and
 * report_stream_error, which run those callbacks on the caller's thread. Destroying the stream
 * closes it again.
 */
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/microphone.h"

namespace vantor::testing {

// What the fake microphone reports and which of its steps fail.
struct FakeMicrophoneSetup {
  Result<std::string> name = std::string("Fake Microphone");
  Result<platform::microphone::InputConfig> default_config =
      platform::microphone::InputConfig{48000, 1, platform::microphone::SampleFormat::i16};
  Result<std::vector<platform::microphone::InputConfigRange>> ranges =
      std::vector<platform::microphone::InputConfigRange>{};
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  bool lookup_throws = false;  // the device lookup fails unexpectedly (an exception)
};

// A microphone that tests control: what the device reports, whether building or
// playing its stream fails, and the buffers and errors it delivers. Deliveries are made
// by the test itself while a stream is playing, standing in for the delivery thread.
class FakeCaptureHost : public platform::microphone::CaptureHost {
 public:
  using Device = FakeMicrophoneSetup;

  FakeCaptureHost() : FakeCaptureHost(FakeMicrophoneSetup{}) {}
  // Passing std::nullopt gives a host without any microphone, so default_input_device returns
  // null. That differs from a setup whose Result fields hold errors, where the device exists but
  // its queries fail.
  explicit FakeCaptureHost(std::optional<FakeMicrophoneSetup> device) : shared_(std::make_shared<Shared>()) {
    shared_->device = std::move(device);
  }

  std::unique_ptr<platform::microphone::InputDevice> default_input_device() override {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->device) return nullptr;
    if (shared_->device->lookup_throws) throw std::runtime_error("device lookup failed unexpectedly");
    return std::make_unique<FakeDevice>(shared_);
  }

  // Delivers one buffer to the playing stream; false when no stream plays.
  bool deliver(platform::microphone::SampleBlock block) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->playing) return false;
    // The callback runs while the mutex is held, and std::mutex is not recursive: a callback must
    // not call this host or destroy the stream on the same thread.
    shared_->callbacks.on_data(block);
    return true;
  }
  bool report_stream_error(std::string text) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->playing) return false;
    shared_->callbacks.on_error(std::move(text));
    return true;
  }
  bool playing() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->playing;
  }
  // Counts successful builds only, and does not go down when a stream is destroyed.
  int streams_built() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->streams_built;
  }
  // The config of the latest build attempt, refused ones included; empty until the first attempt.
  std::optional<platform::microphone::InputConfig> last_config() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->last_config;
  }

 private:
  // Has room for one stream's callbacks and one playing flag, so tests should keep one stream
  // alive at a time. Shared ownership lets a device or stream outlive the host.
  struct Shared {
    mutable std::mutex mutex;
    std::optional<Device> device;
    platform::microphone::InputCallbacks callbacks;
    std::optional<platform::microphone::InputConfig> last_config;
    bool playing = false;
    int streams_built = 0;
  };

  class FakeStream : public platform::microphone::InputStream {
   public:
    explicit FakeStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    ~FakeStream() override {
      // Waiting for the mutex lets a delivery on another thread finish first. Later deliveries
      // return false, and clearing the callbacks releases what they captured.
      std::lock_guard lock(shared_->mutex);
      shared_->playing = false;
      shared_->callbacks = {};
    }
    Result<void> play() override {
      std::lock_guard lock(shared_->mutex);
      // The device is present here because a stream can only come from a device, which the host
      // hands out only when one is set.
      if (shared_->device->play_error) return fail(*shared_->device->play_error);
      shared_->playing = true;
      return {};
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  class FakeDevice : public platform::microphone::InputDevice {
   public:
    explicit FakeDevice(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Result<std::string> name() const override {
      std::lock_guard lock(shared_->mutex);
      return shared_->device->name;
    }
    Result<platform::microphone::InputConfig> default_input_config() const override {
      std::lock_guard lock(shared_->mutex);
      return shared_->device->default_config;
    }
    Result<std::vector<platform::microphone::InputConfigRange>> supported_input_configs() const override {
      std::lock_guard lock(shared_->mutex);
      return shared_->device->ranges;
    }
    Result<std::unique_ptr<platform::microphone::InputStream>> build_input_stream(
        const platform::microphone::InputConfig& config, platform::microphone::InputCallbacks callbacks) override {
      std::lock_guard lock(shared_->mutex);
      // Recorded before the build_error check, so a test can see which config was asked for even
      // when the build fails.
      shared_->last_config = config;
      if (shared_->device->build_error) return fail(*shared_->device->build_error);
      // The stream is not playing yet: deliver keeps returning false until play succeeds.
      shared_->callbacks = std::move(callbacks);
      ++shared_->streams_built;
      return std::unique_ptr<platform::microphone::InputStream>(new FakeStream(shared_));
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace vantor::testing
