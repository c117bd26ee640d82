// src/media_runtime/runtime_slot.h
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/async.h"
#include "base/fixed_rate_loop.h"
#include "base/guarded.h"

namespace vantor::media_runtime {

// In-flight limits of the dispatcher's stages, per provider key unless named global.
inline constexpr std::size_t kImageSubmitPerProvider = 8;
inline constexpr std::size_t kVideoSubmitPerProvider = 4;  // video and video-sequence submits together
inline constexpr std::size_t kAudioSubmitPerProvider = 6;  // audio and audio-sequence submits together
inline constexpr std::size_t kVoiceCloneSubmitPerProvider = 2;
inline constexpr std::size_t kVideoDownloadPerProvider = 3;
inline constexpr std::size_t kVideoPollGlobal = 32;
// How long a stage holds a leased job before lease recovery may settle it.
inline constexpr std::int64_t kStageLeaseMs = 1'200'000;

// The running dispatcher's in-flight counters, shared by the dispatcher and every worker
// it starts. Kept in memory only: each process starts from zero. A map holds a provider
// key only while its count is 1 or more.
struct RuntimeSlots {
  std::map<std::string, std::size_t> image_submit_in_flight;
  std::map<std::string, std::size_t> video_submit_in_flight;  // video-submit and video-sequence-submit
  std::map<std::string, std::size_t> audio_submit_in_flight;  // audio-submit and audio-sequence-submit
  std::map<std::string, std::size_t> voice_clone_submit_in_flight;
  std::map<std::string, std::size_t> video_download_in_flight;
  std::size_t video_poll_in_flight = 0;  // over all providers
};

// The counters behind their one lock, as the dispatcher and the workers hold them.
using SharedRuntimeSlots = std::shared_ptr<Guarded<RuntimeSlots>>;

inline constexpr const char* kRuntimeSlotsPoisoned = "media runtime slots lock is poisoned";

// The running media-generation dispatcher, kept in the application state's slot:
// empty until the first start, emptied again at exit. The stop flag is shared with the
// dispatcher task, which reads it after every pass.
struct MediaGenerationRuntime {
  base::StopFlag stop;
  std::unique_ptr<base::FixedRateLoop> dispatcher;
};

}  // namespace vantor::media_runtime
