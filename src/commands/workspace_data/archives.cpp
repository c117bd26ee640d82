// Archive profiles and their sample posts, kept in the store only.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "persistence/saved_store_change.h"
#include "commands/workspace_data/workspace_data_channel.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "state/app_state.h"

namespace vantor::commands::workspace_data {

namespace {

constexpr std::size_t kExcerptChars = 160;

std::optional<std::string> archive_text(const Json& payload, std::string_view key) {
  return normalize_optional_string(payload_string(payload, key));
}

// The profiles and samples live in the store alone: a change is answered once the
// store holds it on disk, and a save that fails puts it back.
template <class Change>
auto saved_archive_change(AppState& state, Change&& change) {
  return persistence::saved_store_change<&AppStore::archive_profiles, &AppStore::archive_samples>(
      state, [&] { return persistence::with_store_mut(state, std::forward<Change>(change)); });
}

Json archive_refusal(std::string_view text) { return Json{{"error", text}, {"success", false}}; }

// Tone tags are trimmed and blanks dropped; sample tags are kept exactly as sent.
std::vector<std::string> string_list(const Json& payload, std::string_view key, bool trimmed) {
  std::vector<std::string> list;
  const auto value = payload_field(payload, key);
  if (!value || !value->is_array()) return list;
  for (const Json& element : *value) {
    if (!element.is_string()) continue;
    std::string text = element.get<std::string>();
    if (trimmed) {
      text = std::string(trim_text(text));
      if (text.empty()) continue;
    }
    list.push_back(std::move(text));
  }
  return list;
}

std::int64_t featured_mark(const Json& payload) {
  const auto value = payload_field(payload, "isFeatured");
  return value && value->is_boolean() && value->get<bool>() ? 1 : 0;
}

std::optional<std::string> excerpt_of(std::string_view content) {
  const std::string_view excerpt = trim_text(take_chars(content, kExcerptChars));
  if (excerpt.empty()) return std::nullopt;
  return std::string(excerpt);
}

template <class R>
Json records_json(const std::vector<R>& records) {
  Json list = Json::array();
  for (const R& record : records) list.push_back(record_io::to_value(record));
  return list;
}

Result<Json> list_profiles(AppState& state) {
  return persistence::with_store(state, [](const AppStore& store) {
    std::vector<ArchiveProfileRecord> profiles = store.archive_profiles;
    std::stable_sort(profiles.begin(), profiles.end(),
                     [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
    return records_json(profiles);
  });
}

void set_profile_fields(ArchiveProfileRecord& profile, const Json& payload) {
  profile.platform = archive_text(payload, "platform");
  profile.goal = archive_text(payload, "goal");
  profile.domain = archive_text(payload, "domain");
  profile.audience = archive_text(payload, "audience");
  profile.tone_tags = string_list(payload, "toneTags", true);
}

Result<Json> create_profile(AppState& state, const Json& payload) {
  return saved_archive_change(state, [&](AppStore& store) {
    ArchiveProfileRecord profile;
    // make_id never hands out the same milliseconds twice, so two profiles made within
    // one millisecond still get different ids.
    profile.id = make_id("archive-profile");
    profile.name = archive_text(payload, "name").value_or("未命名档案");
    set_profile_fields(profile, payload);
    profile.created_at = now_i64();
    profile.updated_at = now_i64();
    store.archive_profiles.push_back(profile);
    return record_io::to_value(profile);
  });
}

Result<Json> update_profile(AppState& state, const Json& payload) {
  const std::string id = archive_text(payload, "id").value_or("");
  return saved_archive_change(state, [&](AppStore& store) -> Json {
    for (ArchiveProfileRecord& profile : store.archive_profiles) {
      if (profile.id != id) continue;
      if (auto name = archive_text(payload, "name")) profile.name = *name;
      set_profile_fields(profile, payload);
      profile.updated_at = now_i64();
      return Json{{"profile", record_io::to_value(profile)}, {"success", true}};
    }
    return archive_refusal("档案不存在");
  });
}

Result<Json> delete_profile(AppState& state, const Json& payload) {
  const std::string id = payload_value_as_string(payload).value_or("");
  return saved_archive_change(state, [&](AppStore& store) {
    // The empty id names no profile; it must not sweep away the samples filed under none.
    if (!id.empty()) {
      std::erase_if(store.archive_profiles, [&](const ArchiveProfileRecord& profile) { return profile.id == id; });
      std::erase_if(store.archive_samples, [&](const ArchiveSampleRecord& sample) { return sample.profile_id == id; });
    }
    return Json{{"success", true}};
  });
}

Result<Json> list_samples(AppState& state, const Json& payload) {
  const std::string profile_id = payload.is_string() ? payload_value_as_string(payload).value_or("") : "";
  return persistence::with_store(state, [&](const AppStore& store) {
    std::vector<ArchiveSampleRecord> samples;
    for (const ArchiveSampleRecord& sample : store.archive_samples) {
      if (sample.profile_id == profile_id) samples.push_back(sample);
    }
    std::stable_sort(samples.begin(), samples.end(),
                     [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
    return records_json(samples);
  });
}

void set_sample_content(ArchiveSampleRecord& sample, const Json& payload) {
  sample.content = archive_text(payload, "content").value_or("");
  sample.excerpt = excerpt_of(*sample.content);
}

Result<Json> create_sample(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto created = saved_archive_change(state, [&](AppStore& store) {
    ArchiveSampleRecord sample;
    set_sample_content(sample, payload);
    sample.id = make_id("archive-sample");
    sample.profile_id = archive_text(payload, "profileId").value_or("");
    sample.title = archive_text(payload, "title");
    sample.tags = string_list(payload, "tags", false);
    sample.platform = archive_text(payload, "platform");
    sample.source_url = archive_text(payload, "sourceUrl");
    sample.sample_date = archive_text(payload, "sampleDate");
    sample.is_featured = featured_mark(payload);
    sample.created_at = now_i64();
    store.archive_samples.push_back(sample);
    return sample;
  });
  if (!created) return fail(created.error());
  state::emit_best_effort(app, "archives:sample-created", Json{{"profileId", created->profile_id}});
  return record_io::to_value(*created);
}

Result<Json> update_sample(AppState& state, const Json& payload) {
  const std::string id = archive_text(payload, "id").value_or("");
  return saved_archive_change(state, [&](AppStore& store) -> Json {
    for (ArchiveSampleRecord& sample : store.archive_samples) {
      if (sample.id != id) continue;
      if (auto profile_id = archive_text(payload, "profileId")) sample.profile_id = *profile_id;
      sample.title = archive_text(payload, "title");
      set_sample_content(sample, payload);
      sample.tags = string_list(payload, "tags", false);
      sample.platform = archive_text(payload, "platform");
      sample.sample_date = archive_text(payload, "sampleDate");
      sample.is_featured = featured_mark(payload);
      return Json{{"sample", record_io::to_value(sample)}, {"success", true}};
    }
    return archive_refusal("样本不存在");
  });
}

Result<Json> delete_sample(AppState& state, const Json& payload) {
  const std::string id = payload_value_as_string(payload).value_or("");
  return saved_archive_change(state, [&](AppStore& store) {
    std::erase_if(store.archive_samples, [&](const ArchiveSampleRecord& sample) { return sample.id == id; });
    return Json{{"success", true}};
  });
}

}  // namespace

std::optional<Result<Json>> handle_archive_channel(const state::AppHandle& app, AppState& state,
                                                   std::string_view channel, const Json& payload) {
  if (channel == "archives:list") return list_profiles(state);
  if (channel == "archives:create") return create_profile(state, payload);
  if (channel == "archives:update") return update_profile(state, payload);
  if (channel == "archives:delete") return delete_profile(state, payload);
  if (channel == "archives:samples:list") return list_samples(state, payload);
  if (channel == "archives:samples:create") return create_sample(app, state, payload);
  if (channel == "archives:samples:update") return update_sample(state, payload);
  if (channel == "archives:samples:delete") return delete_sample(state, payload);
  return std::nullopt;
}

}  // namespace vantor::commands::workspace_data
