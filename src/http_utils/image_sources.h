#pragma once

// Image sources of covers and media: finding the cover source in a post or manuscript
// value, and turning any image source (a data URL, a web address, a "file://" URL or a
// plain path) into a local image file.
//
// Sources come from the front end and from stored posts, so they are outside input: a
// web address is fetched only from a public address (its host is resolved, every
// address checked, and the connection goes to the checked address), with a size and a
// time limit, and a local source is answered only when it lies inside the workspace.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::http_utils {

inline constexpr std::string_view kNoUsableImageSource = "未找到可用图片源";
inline constexpr std::string_view kInvalidDataUrl = "无效 data URL";

struct ImageSourceLimits {
  // Local sources must lie in this folder (links resolved); empty: none is accepted.
  std::filesystem::path workspace_root;
  // Hosts that resolve to loopback, private, link-local or other non-public addresses
  // are refused unless this is set (tests that serve images on 127.0.0.1 set it).
  bool allow_private_hosts = false;
  std::size_t max_bytes = 20 * 1024 * 1024;
  std::uint64_t timeout_secs = 30;
  int max_redirects = 5;
};

// The first non-blank "cover", "coverUrl", "thumbUrl" or "imageSource" of the value,
// else of its "metadata", else the first entry of the metadata's "images" (a string as
// it stands; an object's first non-blank "url", "src", "path" or "dataUrl"). Texts
// found under a key are trimmed.
std::optional<std::string> extract_cover_source(const Json& value);

// Creates `target_folder`, then answers a local image file for the source: a data URL
// or a downloaded image is written there as a new file "image-<ms>.<ext>" (never over
// an existing one); an existing local file inside the workspace is answered as its
// resolved path without a copy. Errors: the folder's or the write's system message,
// "无效 data URL", the Base64 decoder's text, a refused or failed download, and
// "未找到可用图片源" for a local source that is missing or outside the workspace.
Result<std::string> materialize_image_source(std::string_view source, const std::filesystem::path& target_folder,
                                             const ImageSourceLimits& limits = {});

// True when the textual IPv4 or IPv6 address is a public unicast address: not
// unspecified, loopback, private, shared (100.64/10), link-local, unique-local,
// multicast, reserved or documentation/benchmark space (IPv4-mapped and NAT64 IPv6
// addresses are judged by their IPv4 address). False for a text that is no address.
bool is_public_ip_address(std::string_view address);

}  // namespace vantor::http_utils
