#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantor::profile_learning {

// The engagement numbers of one post.
struct PostStats {
  std::int64_t likes = 0;
  std::int64_t collects = 0;
  std::int64_t comments = 0;
  std::int64_t shares = 0;
  std::int64_t views = 0;
};

// One stored post of the user's own account, read from the account's posts folder.
struct NormalizedPost {
  std::string id;
  std::string title;
  std::string content;  // the post text, with the video transcript appended
  std::string url;
  std::string published_at;  // as stored, not interpreted
  std::string kind;          // as stored, else "media" or "post"
  std::vector<std::string> tags;
  PostStats stats;
  std::uint64_t media_count = 0;
};

// {"collects","comments","likes","shares","views"}, integer values.
Json to_json(const PostStats& stats);

namespace evidence {

// The number under `key` of an object: a JSON integer that fits 64 bits, or a text of
// an optionally signed decimal once its "," are removed; anything else gives 0.
std::int64_t json_i64(const Json& value, std::string_view key);

// Reads at most `limit` post files (*.json) from "<account>/posts" in listing order and
// sorts them by likes, then collects (both descending), then title bytes. Unreadable
// files are skipped; a missing folder gives an empty list. Never fails.
std::vector<NormalizedPost> load_account_posts(const std::filesystem::path& account_dir,
                                               std::size_t limit);

}  // namespace evidence

}  // namespace vantor::profile_learning
