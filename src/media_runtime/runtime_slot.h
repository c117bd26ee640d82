// src/media_runtime/runtime_slot.h
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/async.h"
#include "base/fixed_rate_loop.h"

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

// The running media-generation dispatcher, kept in the application state's slot:
// empty until the first start, emptied again at exit. The stop flag is shared with the
// dispatcher task, which reads it after every pass.
struct MediaGenerationRuntime {
  runtime::StopFlag stop;
  std::unique_ptr<runtime::FixedRateLoop> dispatcher;
};

}  // namespace vantor::media_runtime
