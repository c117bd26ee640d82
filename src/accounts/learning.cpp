#include "accounts/learning.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounts/batches.h"
#include "accounts/views.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "memory/mutations.h"
#include "profile_learning/account_files.h"
#include "profile_learning/run.h"
#include "workspace/json_util.h"

namespace vantor::accounts {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultCandidateKind = "account_profile";

std::string trimmed_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(trim_text(it->get_ref<const std::string&>()));
}

// What a post file was when its state was last taken: a rename over it, an edit in
// place or a removal changes at least one of these.
struct PostFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const PostFileIdentity&) const = default;
};

std::optional<PostFileIdentity> post_file_identity(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return PostFileIdentity{
      .device = static_cast<std::uint64_t>(info.st_dev),
      .inode = static_cast<std::uint64_t>(info.st_ino),
      .size = static_cast<std::int64_t>(info.st_size),
      .modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
      .changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec,
  };
}

bool changed_recently(const PostFileIdentity& identity) {
  constexpr std::int64_t kSettledNs = 100'000'000;
  const std::int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return now_ns - std::max(identity.modified_ns, identity.changed_ns) < kSettledNs;
}

enum class PostVideoState : std::uint8_t { none, ready, failed, pending, unreadable };

struct CachedPostState {
  PostFileIdentity identity;
  PostVideoState state = PostVideoState::unreadable;
};

// The transcription state of every post file looked at, by path. Only a file whose
// identity is unchanged reuses its entry, so the table never answers for content it
// has not read.
struct PostStateTable {
  std::mutex lock;
  std::unordered_map<std::string, CachedPostState> entries;
};

PostStateTable& post_state_table() {
  static PostStateTable table;
  return table;
}

PostVideoState video_state_of(const Json& post) {
  auto state = video_transcription_state(post);
  if (!state) return PostVideoState::none;
  if (*state == "ready") return PostVideoState::ready;
  if (*state == "failed") return PostVideoState::failed;
  return PostVideoState::pending;
}

PostVideoState read_post_state(const fs::path& file) {
  const std::string key = file.string();
  auto identity = post_file_identity(file);
  PostStateTable& table = post_state_table();
  if (identity) {
    std::lock_guard guard(table.lock);
    if (auto it = table.entries.find(key); it != table.entries.end() && it->second.identity == *identity) {
      return it->second.state;
    }
  }
  auto post = workspace::read_json_value(file);
  const PostVideoState state = post ? video_state_of(*post) : PostVideoState::unreadable;
  // The identity after the read must still be the one before it, or a write landed in
  // between and the state may belong to either version. A file changed in the last
  // moments is not kept either: file times move in coarse ticks, so an edit of the same
  // size within the tick of this read would leave every part of the identity as it is.
  if (identity && post_file_identity(file) == identity && !changed_recently(*identity)) {
    std::lock_guard guard(table.lock);
    table.entries[key] = CachedPostState{*identity, state};
  }
  return state;
}

// The hash a memory made from a candidate carries in its source, so a later run finds
// it instead of adding the same memory again.
std::string candidate_hash(std::string_view account_id, std::string_view kind, std::string_view text) {
  return short_hash(fmt::format("{}:{}:{}", account_id, kind, text));
}

struct CandidateAccount {
  std::string id;
  std::string platform;
  std::string username;
};

CandidateAccount candidate_account(const fs::path& account_dir) {
  Json profile = Json::object();
  if (auto read = workspace::read_json_value(account_dir / "profile.json"); read && read->is_object()) {
    profile = std::move(*read);
  }
  CandidateAccount account{trimmed_member(profile, "id"), trimmed_member(profile, "platform"),
                           trimmed_member(profile, "username")};
  if (account.username.empty()) account.username = kUnnamedAccount;
  return account;
}

Result<std::string> add_candidate_memory(AppState& state, const CandidateAccount& account, const Json& candidate,
                                         std::string_view kind, std::string_view text, const std::string& hash) {
  double confidence = 0.7;
  Json evidence = Json::array();
  if (auto it = candidate.find("confidence"); it != candidate.end() && it->is_number()) {
    confidence = it->get<double>();
  }
  if (auto it = candidate.find("evidencePostIds"); it != candidate.end()) evidence = *it;

  memory::MemoryAddRequest request;
  request.content = fmt::format("账号 @{}（{}）的长期偏好：{}", account.username, account.platform, text);
  request.type = "account_profile";
  request.tags = {"account-profile", account.platform, std::string(kind)};
  request.entities = {account.username, account.id};
  request.scope = "space";
  request.source = Json{
      {"accountId", account.id},           {"candidateHash", hash},
      {"candidateKind", std::string(kind)}, {"evidencePostIds", std::move(evidence)},
      {"kind", "account_profile_import"},   {"platform", account.platform},
      {"username", account.username},
  };
  // No space, project or session: the memory goes to the active space.
  request.confidence = confidence;
  auto added = memory::add_memory(state, std::move(request));
  if (!added) return fail(added.error());
  return std::string(trim_text(added->record.id));
}

}  // namespace

Result<void> validate_request_platform(const std::optional<std::string>& request_platform,
                                       std::string_view account_platform) {
  if (!request_platform) return {};
  auto platform = normalize_platform(*request_platform);
  if (!platform) return fail(platform.error());
  if (*platform != account_platform) return fail("请求平台与账号档案平台不一致");
  return {};
}

Result<void> update_import_state_counts(const fs::path& account_dir, const std::optional<std::string>& session_id,
                                        std::int64_t post_count, std::string_view time,
                                        const std::optional<Json>& extra_fields) {
  const fs::path file = account_dir / "import-state.json";
  std::error_code error;
  if (!fs::exists(file, error)) return {};
  auto read = profile_learning::read_existing_json(file);
  if (!read) return fail(read.error());
  if (!*read) return {};
  Json state = std::move(**read);
  if (!state.is_object()) return fail("import-state.json 结构无效");
  std::optional<std::string> target = session_id;
  if (!target) {
    if (auto it = state.find("activeSessionId"); it != state.end() && it->is_string()) target = it->get<std::string>();
  }
  if (auto sessions = state.find("sessions"); sessions != state.end() && sessions->is_array()) {
    for (Json& entry : *sessions) {
      if (!entry.is_object()) continue;
      if (target) {
        auto id = entry.find("id");
        if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>() != *target) continue;
      }
      entry["importedPostCount"] = post_count;
      entry["updatedAt"] = std::string(time);
      if (extra_fields && extra_fields->is_object()) {
        for (auto& [key, value] : extra_fields->items()) entry[key] = value;
      }
    }
  }
  return profile_learning::write_json_replacing(file, state);
}

Result<void> save_learning_stamps(AppState& state, const std::vector<AccountSummary>& refreshed) {
  auto root = accounts_root(state);
  if (!root) return fail(root.error());
  auto lock = lock_accounts_root(*root);
  auto catalog = load_catalog_for_state(state);
  if (!catalog) return fail(catalog.error());
  bool stamped_any = false;
  for (const AccountSummary& stamped : refreshed) {
    if (!stamped.last_learned_at) continue;
    for (AccountSummary& entry : catalog->accounts) {
      if (entry.id != stamped.id) continue;
      if (entry.last_learned_at && *entry.last_learned_at >= *stamped.last_learned_at) break;
      entry.last_learned_at = stamped.last_learned_at;
      entry.updated_at = std::max(entry.updated_at, stamped.updated_at);
      stamped_any = true;
      break;
    }
  }
  // A refresh that learned nothing leaves the stored catalog as it is.
  if (!stamped_any) return {};
  return save_catalog_for_state(state, *catalog);
}

Result<void> refresh_account_learning_artifacts(const fs::path& account_dir, AppState& state) {
  auto report = profile_learning::refresh_own_account_profile(account_dir, 1, state);
  if (!report) return fail(report.error());
  return {};
}

Result<std::int64_t> sync_account_memory_candidates(AppState& state, const fs::path& account_dir) {
  const CandidateAccount account = candidate_account(account_dir);
  if (account.id.empty()) return std::int64_t{0};
  // One run per account folder at a time, and never beside a learning run that rewrites
  // the file: two runs reading the same unmarked candidates would both add them.
  auto run_guard = profile_learning::lock_account_learning(account_dir);
  const fs::path file = account_dir / "memory-candidates.json";
  Json document = Json::object();
  if (auto read = workspace::read_json_value(file); read && read->is_object()) document = std::move(*read);
  if (!document.contains("candidates")) document["candidates"] = Json::array();

  const std::string time = now_iso();
  std::int64_t added = 0;
  if (Json& candidates = document["candidates"]; candidates.is_array()) {
    for (Json& candidate : candidates) {
      const std::string text = trimmed_member(candidate, "text");
      if (text.empty()) continue;
      std::string kind = trimmed_member(candidate, "kind");
      if (kind.empty()) kind = kDefaultCandidateKind;
      const std::string hash = candidate_hash(account.id, kind, text);
      auto live = find_active_memory_by_candidate_hash(state, hash);
      if (!live) return fail(live.error());
      std::string memory_id;
      if (*live) {
        memory_id = **live;
      } else {
        auto id = add_candidate_memory(state, account, candidate, kind, text, hash);
        if (!id) return fail(id.error());
        if (id->empty()) continue;
        memory_id = std::move(*id);
        ++added;
      }
      candidate["status"] = "synced";
      candidate["memoryId"] = memory_id;
      candidate["syncedAt"] = time;
      candidate["candidateHash"] = hash;
    }
  }
  if (auto written = profile_learning::write_json_replacing(file, document); !written) return fail(written.error());
  return added;
}

Result<void> write_account_learning_state(const fs::path& account_dir, std::string_view status, std::int64_t pending,
                                          std::int64_t failed, std::string_view time) {
  const Json value = {
      {"failedVideoTranscriptions", failed},
      {"pendingVideoTranscriptions", pending},
      {"schemaVersion", 1},
      {"status", std::string(status)},
      {"updatedAt", std::string(time)},
  };
  return profile_learning::write_json_replacing(account_dir / "learning-state.json", value);
}

std::optional<std::string_view> video_transcription_state(const Json& post) {
  if (!post_has_video_media(post)) return std::nullopt;
  if (post_has_transcript(post)) return "ready";
  if (ascii_lower(trimmed_member(post, "transcriptionStatus")) == "failed") return "failed";
  return "pending";
}

VideoTranscriptionCounts video_transcription_counts(const fs::path& account_dir) {
  VideoTranscriptionCounts counts;
  for (const fs::path& file : json_files_in_dir(account_dir / "posts")) {
    switch (read_post_state(file)) {
      case PostVideoState::pending:
        ++counts.pending;
        break;
      case PostVideoState::failed:
        ++counts.failed;
        break;
      default:
        break;
    }
  }
  return counts;
}

std::int64_t video_transcription_count(const fs::path& account_dir, std::string_view state_name) {
  std::int64_t count = 0;
  for (const fs::path& file : json_files_in_dir(account_dir / "posts")) {
    const PostVideoState state = read_post_state(file);
    const std::string_view name = state == PostVideoState::ready     ? "ready"
                                  : state == PostVideoState::failed  ? "failed"
                                  : state == PostVideoState::pending ? "pending"
                                                                     : "";
    if (!name.empty() && name == state_name) ++count;
  }
  return count;
}

Result<AccountLearningRefresh> refresh_account_learning_if_ready(AppState& state, const fs::path& account_dir,
                                                                 std::vector<AccountSummary>& accounts,
                                                                 std::string_view account_id, std::string_view time) {
  std::string id(account_id);
  if (is_blank(id)) {
    id.clear();
    if (auto profile = workspace::read_json_value(account_dir / "profile.json")) id = trimmed_member(*profile, "id");
  }
  const VideoTranscriptionCounts counts = video_transcription_counts(account_dir);
  AccountLearningRefresh refresh;
  if (counts.pending > 0) {
    refresh = {"waiting_transcription", 0, counts.pending, counts.failed};
  } else if (counts.failed > 0) {
    refresh = {"transcription_failed", 0, 0, counts.failed};
  }
  if (!refresh.status.empty()) {
    if (auto written = write_account_learning_state(account_dir, refresh.status, refresh.pending_video_transcriptions,
                                                    refresh.failed_video_transcriptions, time);
        !written) {
      return fail(written.error());
    }
    return refresh;
  }
  if (auto learned = refresh_account_learning_artifacts(account_dir, state); !learned) return fail(learned.error());
  auto synced = sync_account_memory_candidates(state, account_dir);
  if (!synced) return fail(synced.error());
  if (!id.empty()) {
    auto entry = std::ranges::find(accounts, id, &AccountSummary::id);
    if (entry != accounts.end()) {
      entry->last_learned_at = std::string(time);
      entry->updated_at = std::string(time);
    }
  }
  if (auto written = write_account_learning_state(account_dir, "completed", 0, 0, time); !written) {
    return fail(written.error());
  }
  return AccountLearningRefresh{"completed", *synced, 0, 0};
}

std::string sort_time(const Json& item) {
  if (!item.is_object()) return {};
  for (const char* key : {"updatedAt", "capturedAt", "publishedAt", "createdAt"}) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) continue;
    std::string_view trimmed = trim_text(it->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

Json platform_accounts_from_catalog(const std::vector<AccountSummary>& accounts) {
  Json out = Json::object();
  for (const char* platform : {"xiaohongshu", "douyin", "bilibili"}) {
    const AccountSummary* bound = nullptr;
    for (const AccountSummary& entry : accounts) {
      if (entry.platform != platform) continue;
      if (!bound || entry.updated_at >= bound->updated_at) bound = &entry;
    }
    if (!bound) {
      out[platform] = Json{{"bound", false},       {"id", nullptr},     {"platform", platform},
                           {"profileId", nullptr}, {"source", nullptr}, {"username", nullptr}};
    } else {
      out[platform] = Json{{"bound", true},
                           {"id", bound->platform_user_id ? Json(*bound->platform_user_id) : Json(nullptr)},
                           {"platform", bound->platform},
                           {"profileId", bound->id},
                           {"source", "account_profile"},
                           {"username", bound->username}};
    }
  }
  return out;
}

}  // namespace vantor::accounts
