// src/commands/media_jobs/temp_upload.h
//
// Sending one local file to the cloud service's temporary file store, so that jobs the
// service runs on files given by URL (a lip-sync job's reference video and audio) can be
// handed that URL. Blocking, on the caller's thread; nothing kept between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::media_jobs {

// The largest file the upload takes (100 MiB); empty files are refused too.
inline constexpr std::uint64_t kMaxUploadBytes = 104857600;

// Reads the request once (a key it does not take, or one that is not text, is refused
// naming it before anything is read or sent), then uploads the file named by "path"
// ("filePath", "sourcePath") with the signed-in
// user's access token: one multipart POST to "<cloud base URL>/upload/file-buffer"
// carrying "file" (under "fileName"/"filename", else the path's last component, with
// "contentType"/"content_type", else a guess from the extension), "key_prefix"
// ("keyPrefix"/"key_prefix", else "ai/digital-human") and "content_type"; tried twice.
// Answers {"contentType", "fileUrl", "keyPrefix", "success": true, "upload", "url"}.
// The user's path is used as given (relative to the current folder); an agent or
// local-listener caller names only files inside the workspace, links followed ("only
// files inside the workspace can be uploaded"). Start, failed and done lines go to the
// debug trace; the token never appears in them or in an error text.
Result<Json> upload_official_temp_file(AppState& state, const Json& payload, ChannelCaller caller);

// The content type of a media file by its lower-cased extension ("mp4" and "m4v" video/mp4,
// "mov", "mkv", "webm", "mp3", "wav", "m4a", "aac", "ogg"); "application/octet-stream"
// for anything else.
std::string guess_upload_content_type(const std::filesystem::path& path);

// A response body for an error text: trimmed, cut to 500 characters and "...";
// "<empty response>" when nothing is left.
std::string truncate_upload_response(std::string_view body);

}  // namespace vantor::commands::media_jobs
