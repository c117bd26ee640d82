// src/http_utils/checked_download.h
//
// The one way a media address that a provider, a model, a page or a payload names is
// fetched. Only http and https; the host is resolved once, every address it resolves to
// is checked, and the connection goes to a checked address (no second lookup, no proxy);
// redirects are followed here, each target checked the same way. Addresses on this
// machine or the private network (loopback, private, link-local where cloud metadata
// answers, carrier-grade NAT and the other reserved networks of address_policy.h) are
// refused unless the host is the one of the user's own configured source. The body is
// counted while it streams and the transfer ends as soon as it passes the kind's cap.
// Playlists (HLS, DASH) are refused: their entries would be fetched later unchecked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor::http_utils {

enum class MediaDownloadKind { Image, Audio, Video };

inline constexpr std::uint64_t kMaxImageDownloadBytes = 50ull << 20;
inline constexpr std::uint64_t kMaxAudioDownloadBytes = 200ull << 20;
inline constexpr std::uint64_t kMaxVideoDownloadBytes = 2ull << 30;

// The largest body a download of the kind takes.
std::uint64_t media_download_cap(MediaDownloadKind kind);

struct CheckedDownloadRequest {
  std::string_view url;
  MediaDownloadKind kind = MediaDownloadKind::Image;
  // The endpoint (base URL) of the user's own configured source the address came from:
  // its host may be on this machine or the private network. Empty: none.
  std::string_view trusted_source = {};
  std::uint64_t max_time_secs = 30;  // for the whole chain of redirects
  std::uint64_t connect_timeout_secs = 0;
  int max_redirects = 10;
};

struct CheckedDownload {
  long status = 0;         // the last answer's status (any status; 3xx only without a Location)
  std::string headers;     // the last answer's header lines
  std::string body;
  std::string final_url;   // the address of the last answer
};

// Fails with a text naming the refused address, the cap passed, or libcurl's error.
Result<CheckedDownload> checked_media_download(const CheckedDownloadRequest& request);

}  // namespace vantor::http_utils
