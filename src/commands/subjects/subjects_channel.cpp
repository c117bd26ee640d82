#include "commands/subjects/subjects_channel.h"

#include <optional>
#include <string>
#include <type_traits>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "commands/subjects/character_card.h"
#include "http_utils/text.h"
#include "media_runtime/subject_voice_clone.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "record_io/payload_request.h"
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/loaders/subject_files.h"

namespace vantor::commands::subjects {

namespace {

// "subjects:get" and "subjects:generate-character-card": the subject's id.
struct SubjectIdRequest {
  std::optional<std::string> id;
};

// "subjects:search": the text to find (none or blank keeps every subject) and the
// category to keep (null is any).
struct SubjectSearchRequest {
  std::optional<std::string> query;
  std::optional<std::string> category_id;
};

}  // namespace
}  // namespace vantor::commands::subjects

namespace vantor {

VANTOR_RECORD(commands::subjects::SubjectIdRequest, "SubjectIdRequest", optional("id", &R::id));

VANTOR_RECORD(commands::subjects::SubjectSearchRequest, "SubjectSearchRequest",
    optional("query", &R::query), optional("categoryId", &R::category_id));

}  // namespace vantor

namespace vantor::commands::subjects {

namespace {

Json subject_list(const std::vector<const store::SubjectRecord*>& subjects) {
  Json list = Json::array();
  for (const store::SubjectRecord* subject : subjects) list.push_back(record_io::to_value(*subject));
  return Json{{"assets", list}, {"subjects", list}, {"success", true}};
}

Result<Json> get_subject(AppState& state, const SubjectIdRequest& request) {
  (void)workspace::loaders::ensure_store_hydrated_for_subjects(state);
  const auto id = normalize_optional_string(request.id);
  if (!id) return Json{{"error", "缺少主体 id"}, {"success", false}};
  return persistence::with_store(state, [&](const store::AppStore& store) {
    Json found = nullptr;
    for (const store::SubjectRecord& subject : store.subjects) {
      if (subject.id != *id) continue;
      found = record_io::to_value(subject);
      break;
    }
    return Json{{"asset", found}, {"subject", found}, {"success", true}};
  });
}

Result<Json> list_subjects(AppState& state) {
  (void)workspace::loaders::ensure_store_hydrated_for_subjects(state);
  return persistence::with_store(state, [](const store::AppStore& store) {
    std::vector<const store::SubjectRecord*> all;
    for (const store::SubjectRecord& subject : store.subjects) all.push_back(&subject);
    return subject_list(all);
  });
}

// Keeps the subjects of the category (when one is named) whose name, description and
// tags hold the query, both compared in Unicode lower case.
Result<Json> search_subjects(AppState& state, const SubjectSearchRequest& request) {
  (void)workspace::loaders::ensure_store_hydrated_for_subjects(state);
  const std::string query = http_utils::text::unicode_lower(normalize_optional_string(request.query).value_or(""));
  const std::optional<std::string> category = normalize_optional_string(request.category_id);
  return persistence::with_store(state, [&](const store::AppStore& store) {
    std::vector<const store::SubjectRecord*> kept;
    for (const store::SubjectRecord& subject : store.subjects) {
      if (category && subject.category_id != category) continue;
      if (!query.empty()) {
        const std::string haystack =
            fmt::format("{}\n{}\n{}", subject.name, subject.description.value_or(""), fmt::join(subject.tags, " "));
        if (http_utils::text::unicode_lower(haystack).find(query) == std::string::npos) continue;
      }
      kept.push_back(&subject);
    }
    return subject_list(kept);
  });
}

Result<Json> list_categories(AppState& state) {
  (void)workspace::loaders::ensure_store_hydrated_for_subjects(state);
  return persistence::with_store(state, [](const store::AppStore& store) {
    Json categories = Json::array();
    for (const store::SubjectCategory& category : store.categories) categories.push_back(record_io::to_value(category));
    return Json{{"categories", std::move(categories)}, {"success", true}};
  });
}

}  // namespace

store::SubjectLibraryContext subject_library_context(const state::AppHandle* app, AppState& state) {
  store::SubjectLibraryContext context = vantor::workspace::loaders::subject_library_context(state);
  if (app != nullptr) {
    // A clone that cannot start is recorded on the subject's voice by the voice service;
    // it never changes the answer of the save.
    context.after_subject_saved = [app, &state](const store::SubjectRecord& subject) {
      (void)media_runtime::spawn_subject_voice_clone_if_needed(*app, state, subject);
    };
  }
  return context;
}

ChannelOutcome handle_subjects_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                       const Json& payload) {
  // Each operation reads its request once, its texts as the payload accessors read them
  // (a value that is no text is missing); a request it cannot read is the channel's error.
  const auto served = [&]<class Request>(std::type_identity<Request>, auto operation) {
    auto request = record_io::read_payload_request<Request>(payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(operation(*request));
  };
  if (channel == "subjects:get") {
    return served(std::type_identity<SubjectIdRequest>{},
                  [&](const SubjectIdRequest& request) { return get_subject(state, request); });
  }
  if (channel == "subjects:list") return ChannelOutcome::from(list_subjects(state));
  if (channel == "subjects:search") {
    return served(std::type_identity<SubjectSearchRequest>{},
                  [&](const SubjectSearchRequest& request) { return search_subjects(state, request); });
  }
  if (channel == "subjects:categories:list") return ChannelOutcome::from(list_categories(state));
  if (channel == "subjects:generate-character-card") {
    // The image model is asked only for a request that reads.
    return served(std::type_identity<SubjectIdRequest>{}, [&](const SubjectIdRequest& request) {
      return handle_subject_generate_character_card(request.id, state);
    });
  }
  const auto run = [&](auto read, auto operation, bool with_handle) {
    auto request = read(payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(operation(subject_library_context(with_handle ? &app : nullptr, state), *request));
  };
  if (channel == "subjects:create") return run(store::read_subject_mutation_request, store::handle_subject_create, true);
  if (channel == "subjects:update") return run(store::read_subject_mutation_request, store::handle_subject_update, true);
  if (channel == "subjects:delete") return run(store::read_subject_delete_request, store::handle_subject_delete, false);
  if (channel == "subjects:categories:create") {
    return run(store::read_subject_category_request, store::handle_subject_category_create, false);
  }
  if (channel == "subjects:categories:update") {
    return run(store::read_subject_category_request, store::handle_subject_category_update, false);
  }
  if (channel == "subjects:categories:delete") {
    return run(store::read_subject_delete_request, store::handle_subject_category_delete, false);
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::subjects
