#pragma once

#include <cstddef>  // defines __GLIBC__ where it applies
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "state/app_handle_fwd.h"

// Where `ffmpeg` and `ffprobe` come from for the whole application: a copy the
// application carries in its resource folder, a copy in the developer's checkout, or the
// program on PATH. Nothing is cached, so a program installed while the application runs
// is found on the next call. No state, no locks.
namespace vantor::ffmpeg_runtime {

// The processor and system this program is built for, as a target triple: the suffix
// of the copies the application carries ("binaries/ffmpeg-x86_64-unknown-linux-gnu").
#if defined(__x86_64__)
#define VANTOR_MEDIA_BINARY_ARCH "x86_64"
#elif defined(__aarch64__)
#define VANTOR_MEDIA_BINARY_ARCH "aarch64"
#elif defined(__riscv) && __riscv_xlen == 64
#define VANTOR_MEDIA_BINARY_ARCH "riscv64gc"
#elif defined(__i386__)
#define VANTOR_MEDIA_BINARY_ARCH "i686"
#else
#define VANTOR_MEDIA_BINARY_ARCH "unknown"
#endif
#if defined(__GLIBC__)
#define VANTOR_MEDIA_BINARY_ENV "gnu"
#else
#define VANTOR_MEDIA_BINARY_ENV "musl"
#endif
inline constexpr std::string_view kMediaBinaryTarget = VANTOR_MEDIA_BINARY_ARCH "-unknown-linux-" VANTOR_MEDIA_BINARY_ENV;
#undef VANTOR_MEDIA_BINARY_ARCH
#undef VANTOR_MEDIA_BINARY_ENV

// The places one lookup searches, in order.
struct MediaBinarySearch {
  // The application's resource folders; empty when the caller has no application handle.
  std::vector<std::filesystem::path> resource_folders;
  // A folder of the developer's source checkout; normally missing on a user's machine.
  std::filesystem::path developer_folder;
  // The PATH variable, absent when unset.
  std::optional<std::string> path_variable;
  // Appended to every candidate name ("" where programs carry no suffix).
  std::string executable_suffix;
};

// The search places as they are now: the resource folders only when `app` is given.
MediaBinarySearch current_media_binary_search(const state::AppHandle* app);

// The first existing regular file (links followed) among, for each resource folder and
// then the developer folder, "binaries/N-<target>", "N-<target>", "binaries/N" and "N";
// then N in each PATH entry in order (an empty entry is the current folder). A path
// found through a relative PATH entry is made absolute, so it still names the same
// file when the caller runs it from another folder. Fails with "N binary is not
// bundled for <kMediaBinaryTarget> and was not found in PATH".
Result<std::filesystem::path> find_media_binary(const MediaBinarySearch& search, std::string_view name);

// `find_media_binary` over the current search places.
Result<std::filesystem::path> resolve_media_binary(const state::AppHandle* app, std::string_view name);

// The path of "ffmpeg" as text (bytes that are not UTF-8 replaced), or the lookup's error.
Result<std::string> ffmpeg_program(const state::AppHandle* app);

}  // namespace vantor::ffmpeg_runtime
