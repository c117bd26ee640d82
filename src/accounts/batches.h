#pragma once

// The post, media and comment batches an import client sends after starting a session:
// each item becomes (or merges into) a JSON file of the account folder, the folder is
// recounted and the account's catalog entry stamped.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::accounts {

struct AccountPostBatchRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> platform;
  std::vector<Json> posts;
};

struct AccountMediaBatchRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> platform;
  std::vector<Json> media;
};

struct AccountCommentBatchRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> platform;
  std::optional<std::string> post_id;
  std::vector<Json> comments;
};

// Request bodies read strictly (duplicate keys and wrong types refused); the error is
// "account <kind> batch request 无法解析: " and the reader's message.
Result<AccountPostBatchRequest> parse_post_batch_request(std::string_view body);
Result<AccountMediaBatchRequest> parse_media_batch_request(std::string_view body);
Result<AccountCommentBatchRequest> parse_comment_batch_request(std::string_view body);

Result<Json> upsert_posts_batch(AppState& state, std::string_view account_id, const AccountPostBatchRequest& request);
Result<Json> upsert_media_batch(AppState& state, std::string_view account_id, const AccountMediaBatchRequest& request);
Result<Json> upsert_comments_batch(AppState& state, std::string_view account_id,
                                   const AccountCommentBatchRequest& request);

std::int64_t existing_post_count(const std::filesystem::path& account_dir);
std::int64_t existing_media_count(const std::filesystem::path& account_dir);
std::int64_t existing_comment_count(const std::filesystem::path& account_dir);

bool post_has_transcript(const Json& post);
bool post_has_video_media(const Json& post);

}  // namespace vantor::accounts
