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
// Playlists (HLS, DASH, concat lists) are refused: their entries would be fetched later
// unchecked. A body can go straight to a file (DownloadFile), so a large video never sits
// in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// Where the body of a download that is written to a file goes. While it streams it is
// written to a temporary sibling of `target` (created exclusively beside it) and counted
// against the kind's cap; once the whole body of a 2xx answer is in, the file is synced
// and renamed over `target`, or handed to `place` when that is set. On every failure
// (cap passed, refused, cut, another status, a failed write or placing) the temporary
// file is removed, so no partial file is ever left under any name. One a killed run left
// behind (its process gone, the file older than this process) is removed before this
// process first downloads into that folder.
struct DownloadFile {
  std::filesystem::path target;
  // Moves the finished temporary file (its path given) where it belongs and answers that
  // path; for a caller that picks a free name only when the body is complete.
  std::function<Result<std::filesystem::path>(const std::filesystem::path& finished)> place = {};
};

struct CheckedDownloadRequest {
  std::string_view url;
  MediaDownloadKind kind = MediaDownloadKind::Image;
  // The endpoint (base URL) of the user's own configured source the address came from:
  // its host may be on this machine or the private network. Empty: none.
  std::string_view trusted_source = {};
  std::uint64_t max_time_secs = 30;  // for the whole chain of redirects
  std::uint64_t connect_timeout_secs = 0;
  int max_redirects = 10;
  // When set, a 2xx body is written to this file instead of `body` (see DownloadFile).
  const DownloadFile* file = nullptr;
};

struct CheckedDownload {
  long status = 0;         // the last answer's status (any status; 3xx only without a Location)
  std::string headers;     // the last answer's header lines
  // The body; with a DownloadFile only that of an answer outside 2xx, cut to its first
  // kMediaHeadBytes bytes (enough for an error text).
  std::string body;
  std::string final_url;   // the address of the last answer
  // Where a 2xx body written to a DownloadFile now lies.
  std::optional<std::filesystem::path> file;
};

// How much of a body's (or a file's) start is kept for the playlist check.
inline constexpr std::size_t kMediaHeadBytes = 64u << 10;

// Whether a body or file that starts with `head` is a list ffmpeg would follow to other
// files or addresses: an HLS playlist ("#EXTM3U"), a concat script ("ffconcat version"),
// or a DASH manifest ("<MPD" before the first NUL byte, any case). A byte-order mark,
// leading white space and an ID3v2 tag in front are looked through, as ffmpeg's probe
// looks through the tag.
bool media_head_is_playlist(std::string_view head);

// Fails with a text naming the refused address, the cap passed, or libcurl's error.
Result<CheckedDownload> checked_media_download(const CheckedDownloadRequest& request);

// The address check of a download alone, for another request to an address a provider
// named (a task's status address): an http or https URL whose host resolves to no
// address on this machine or the private network, unless it is the host of
// `trusted_source` (as CheckedDownloadRequest::trusted_source). Fails with the texts of
// the download ("媒体地址指向本机或内网地址，已拒绝：<host>", ...). The request that follows
// resolves the host again; a name that changes its answer in between is not caught.
Result<void> check_media_address(std::string_view url, std::string_view trusted_source);

}  // namespace vantor::http_utils
