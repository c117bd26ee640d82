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
#include "record_io/request.h"
#include "state/app_state.h"

namespace vantor::commands::workspace_data {

namespace {

// The requests of the archive channels. Texts are trimmed where they are used, a blank
// one counting as absent.
struct ProfileCreateRequest {
  std::optional<std::string> name;
  std::optional<std::string> platform;
  std::optional<std::string> goal;
  std::optional<std::string> domain;
  std::optional<std::string> audience;
  std::vector<std::string> tone_tags;
};

struct ProfileUpdateRequest {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> platform;
  std::optional<std::string> goal;
  std::optional<std::string> domain;
  std::optional<std::string> audience;
  std::vector<std::string> tone_tags;
};

struct SampleCreateRequest {
  std::optional<std::string> profile_id;
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::vector<std::string> tags;
  std::optional<std::string> platform;
  std::optional<std::string> source_url;
  std::optional<std::string> sample_date;
  bool is_featured = false;
};

struct SampleUpdateRequest {
  std::optional<std::string> id;
  std::optional<std::string> profile_id;
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::vector<std::string> tags;
  std::optional<std::string> platform;
  std::optional<std::string> sample_date;
  bool is_featured = false;
};

}  // namespace
}  // namespace vantor::commands::workspace_data

namespace vantor {

VANTOR_RECORD(commands::workspace_data::ProfileCreateRequest, "ArchiveProfileCreateRequest",
    optional("name", &R::name), optional("platform", &R::platform), optional("goal", &R::goal),
    optional("domain", &R::domain), optional("audience", &R::audience), defaulted("toneTags", &R::tone_tags));

VANTOR_RECORD(commands::workspace_data::ProfileUpdateRequest, "ArchiveProfileUpdateRequest",
    optional("id", &R::id), optional("name", &R::name), optional("platform", &R::platform),
    optional("goal", &R::goal), optional("domain", &R::domain), optional("audience", &R::audience),
    defaulted("toneTags", &R::tone_tags));

VANTOR_RECORD(commands::workspace_data::SampleCreateRequest, "ArchiveSampleCreateRequest",
    optional("profileId", &R::profile_id), optional("title", &R::title), optional("content", &R::content),
    defaulted("tags", &R::tags), optional("platform", &R::platform), optional("sourceUrl", &R::source_url),
    optional("sampleDate", &R::sample_date), defaulted("isFeatured", &R::is_featured));

VANTOR_RECORD(commands::workspace_data::SampleUpdateRequest, "ArchiveSampleUpdateRequest",
    optional("id", &R::id), optional("profileId", &R::profile_id), optional("title", &R::title),
    optional("content", &R::content), defaulted("tags", &R::tags), optional("platform", &R::platform),
    optional("sampleDate", &R::sample_date), defaulted("isFeatured", &R::is_featured));

}  // namespace vantor

namespace vantor::commands::workspace_data {

namespace {

constexpr std::size_t kExcerptChars = 160;

std::optional<std::string> archive_text(const std::optional<std::string>& text) {
  return normalize_optional_string(text);
}

// The id of the channels that take it as the payload itself, a JSON text, trimmed; a
// blank text or any other payload is the empty id, which names nothing.
Result<std::string> bare_id(const Json& payload) {
  auto id = record_io::read_bare_text_request(payload);
  if (!id) return fail(std::move(id.error()));
  return id->value_or("");
}

// The profiles and samples live in the store alone: a change is answered once the
// store holds it on disk, and a save that fails puts it back.
template <class Change>
auto saved_archive_change(AppState& state, Change&& change) {
  return persistence::saved_store_change<&store::AppStore::archive_profiles, &store::AppStore::archive_samples>(
      state, [&] { return persistence::with_store_mut(state, std::forward<Change>(change)); });
}

Json archive_refusal(std::string_view text) { return Json{{"error", text}, {"success", false}}; }

// Tone tags are trimmed and blanks dropped; sample tags are kept exactly as sent.
std::vector<std::string> trimmed_tags(const std::vector<std::string>& given) {
  std::vector<std::string> list;
  for (const std::string& tag : given) {
    std::string_view text = trim_text(tag);
    if (!text.empty()) list.emplace_back(text);
  }
  return list;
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
  return persistence::with_store(state, [](const store::AppStore& store) {
    std::vector<store::ArchiveProfileRecord> profiles = store.archive_profiles;
    std::stable_sort(profiles.begin(), profiles.end(),
                     [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
    return records_json(profiles);
  });
}

template <class Request>
void set_profile_fields(store::ArchiveProfileRecord& profile, const Request& request) {
  profile.platform = archive_text(request.platform);
  profile.goal = archive_text(request.goal);
  profile.domain = archive_text(request.domain);
  profile.audience = archive_text(request.audience);
  profile.tone_tags = trimmed_tags(request.tone_tags);
}

Result<Json> create_profile(AppState& state, const ProfileCreateRequest& request) {
  return saved_archive_change(state, [&](store::AppStore& store) {
    store::ArchiveProfileRecord profile;
    // make_id never hands out the same milliseconds twice, so two profiles made within
    // one millisecond still get different ids.
    profile.id = make_id("archive-profile");
    profile.name = archive_text(request.name).value_or("未命名档案");
    set_profile_fields(profile, request);
    profile.created_at = now_i64();
    profile.updated_at = now_i64();
    store.archive_profiles.push_back(profile);
    return record_io::to_value(profile);
  });
}

Result<Json> update_profile(AppState& state, const ProfileUpdateRequest& request) {
  const std::string id = archive_text(request.id).value_or("");
  return saved_archive_change(state, [&](store::AppStore& store) -> Json {
    for (store::ArchiveProfileRecord& profile : store.archive_profiles) {
      if (profile.id != id) continue;
      if (auto name = archive_text(request.name)) profile.name = *name;
      set_profile_fields(profile, request);
      profile.updated_at = now_i64();
      return Json{{"profile", record_io::to_value(profile)}, {"success", true}};
    }
    return archive_refusal("档案不存在");
  });
}

Result<Json> delete_profile(AppState& state, const std::string& id) {
  return saved_archive_change(state, [&](store::AppStore& store) {
    // The empty id names no profile; it must not sweep away the samples filed under none.
    if (!id.empty()) {
      std::erase_if(store.archive_profiles, [&](const store::ArchiveProfileRecord& profile) { return profile.id == id; });
      std::erase_if(store.archive_samples, [&](const store::ArchiveSampleRecord& sample) { return sample.profile_id == id; });
    }
    return Json{{"success", true}};
  });
}

Result<Json> list_samples(AppState& state, const std::string& profile_id) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
    std::vector<store::ArchiveSampleRecord> samples;
    for (const store::ArchiveSampleRecord& sample : store.archive_samples) {
      if (sample.profile_id == profile_id) samples.push_back(sample);
    }
    std::stable_sort(samples.begin(), samples.end(),
                     [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
    return records_json(samples);
  });
}

void set_sample_content(store::ArchiveSampleRecord& sample, const std::optional<std::string>& content) {
  sample.content = archive_text(content).value_or("");
  sample.excerpt = excerpt_of(*sample.content);
}

Result<Json> create_sample(const state::AppHandle& app, AppState& state, const SampleCreateRequest& request) {
  auto created = saved_archive_change(state, [&](store::AppStore& store) {
    store::ArchiveSampleRecord sample;
    set_sample_content(sample, request.content);
    sample.id = make_id("archive-sample");
    sample.profile_id = archive_text(request.profile_id).value_or("");
    sample.title = archive_text(request.title);
    sample.tags = request.tags;
    sample.platform = archive_text(request.platform);
    sample.source_url = archive_text(request.source_url);
    sample.sample_date = archive_text(request.sample_date);
    sample.is_featured = request.is_featured ? 1 : 0;
    sample.created_at = now_i64();
    store.archive_samples.push_back(sample);
    return sample;
  });
  if (!created) return fail(created.error());
  state::emit_best_effort(app, "archives:sample-created", Json{{"profileId", created->profile_id}});
  return record_io::to_value(*created);
}

Result<Json> update_sample(AppState& state, const SampleUpdateRequest& request) {
  const std::string id = archive_text(request.id).value_or("");
  return saved_archive_change(state, [&](store::AppStore& store) -> Json {
    for (store::ArchiveSampleRecord& sample : store.archive_samples) {
      if (sample.id != id) continue;
      if (auto profile_id = archive_text(request.profile_id)) sample.profile_id = *profile_id;
      sample.title = archive_text(request.title);
      set_sample_content(sample, request.content);
      sample.tags = request.tags;
      sample.platform = archive_text(request.platform);
      sample.sample_date = archive_text(request.sample_date);
      sample.is_featured = request.is_featured ? 1 : 0;
      return Json{{"sample", record_io::to_value(sample)}, {"success", true}};
    }
    return archive_refusal("样本不存在");
  });
}

Result<Json> delete_sample(AppState& state, const std::string& id) {
  return saved_archive_change(state, [&](store::AppStore& store) {
    std::erase_if(store.archive_samples, [&](const store::ArchiveSampleRecord& sample) { return sample.id == id; });
    return Json{{"success", true}};
  });
}

// The request as R, then the operation; a request that cannot be read is refused before
// the store is touched.
template <class R, class Operation>
Result<Json> with_request(const Json& payload, Operation&& operation) {
  auto request = record_io::read_request<R>(payload);
  if (!request) return fail(std::move(request.error()));
  return operation(*request);
}

template <class Operation>
Result<Json> with_bare_id(const Json& payload, Operation&& operation) {
  auto id = bare_id(payload);
  if (!id) return fail(std::move(id.error()));
  return operation(*id);
}

}  // namespace

std::optional<Result<Json>> handle_archive_channel(const state::AppHandle& app, AppState& state,
                                                   std::string_view channel, const Json& payload) {
  if (channel == "archives:list") return list_profiles(state);
  if (channel == "archives:create") {
    return with_request<ProfileCreateRequest>(payload, [&](const auto& request) { return create_profile(state, request); });
  }
  if (channel == "archives:update") {
    return with_request<ProfileUpdateRequest>(payload, [&](const auto& request) { return update_profile(state, request); });
  }
  if (channel == "archives:delete") {
    return with_bare_id(payload, [&](const std::string& id) { return delete_profile(state, id); });
  }
  if (channel == "archives:samples:list") {
    return with_bare_id(payload, [&](const std::string& id) { return list_samples(state, id); });
  }
  if (channel == "archives:samples:create") {
    return with_request<SampleCreateRequest>(payload,
                                             [&](const auto& request) { return create_sample(app, state, request); });
  }
  if (channel == "archives:samples:update") {
    return with_request<SampleUpdateRequest>(payload, [&](const auto& request) { return update_sample(state, request); });
  }
  if (channel == "archives:samples:delete") {
    return with_bare_id(payload, [&](const std::string& id) { return delete_sample(state, id); });
  }
  return std::nullopt;
}

}  // namespace vantor::commands::workspace_data
