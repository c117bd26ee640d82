// src/commands/generation/direct_video.h
//
// "video-gen:generate" served on the caller's thread: one to four videos asked of the
// configured video provider one after another, each waited for (inline data or a
// polled task), stored under the media folder's "generated" folder with a poster frame
// and described by a media asset record. Progress lines go to standard output and, for
// an agent tool call, to the front end as the call's partial output. The caller records
// the assets and the work item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "store/media_asset_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::generation {

// The new videos of one call, in item order, with what the work item is made of.
struct DirectVideoResult {
  std::vector<store::MediaAssetRecord> assets;
  std::optional<std::string> title;       // the payload's, trimmed; blank counts as absent
  std::optional<std::string> prompt;
  std::optional<std::string> project_id;
  bool used_configured_endpoint = true;   // a list is only made with a configured provider
};

// Makes the videos the payload asks for. The first failure ends the call with its text
// ("video generation requires a configured video provider", "Auth runtime lock is
// poisoned", the provider's, the poller's, the download's or the file system's);
// files of items finished before it stay on disk. Each file is a new
// "generated/media-<ms>-<n>.mp4" under the media folder, never replacing a file. Videos
// named by the provider are fetched through the checked media download (http or https,
// addresses and redirects checked, only the provider's own host may be local, no proxy,
// the video cap, playlists refused) and streamed to disk; a download answered with an
// HTTP error status fails and leaves no file. Blocks for minutes.
Result<DirectVideoResult> generate_videos_direct(const state::AppHandle& app, AppState& state,
                                                 const Json& payload);

// "count" when it is a JSON integer, held to 1..4; 1 for anything else.
std::int64_t direct_video_count(const Json& payload);

// "视频任务" for a single video, else "第 <n>/<count> 个视频".
std::string direct_video_item_label(std::int64_t index, std::int64_t count);

// The record title of item `index`: the title, else the prompt's first 24 characters,
// with " <index>" appended when more than one video is made; absent without either.
std::optional<std::string> direct_video_item_title(const std::optional<std::string>& title,
                                                   const std::optional<std::string>& prompt,
                                                   std::int64_t index, std::int64_t count);

}  // namespace vantor::commands::generation
