/*
 * Writes and looks up the JSON voice records that subjects carry in the store. Every write here
 * ends in update_subject_voice, which changes a snapshot, saves it to the library files and then
 * repeats the change in the store; binding and queueing get there through
 * patch_subject_voice_state, a failure directly. Lookups go through a record's per-model mapping
 * entries before its main record. Functions that take the AppState load the subjects first and
 * then run the plain lookups inside store access.
 */
#include "voice_service/subject_voice.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "store/subject_library.h"
#include "voice_service/voice_config.h"
#include "voice_service/voice_items.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/workspace.h"

namespace vantor::voice_service {

namespace {

// The object under "voiceMappings" of a voice record, when there is one.
const Json* voice_mappings(const Json& record) {
  // A missing member and one of the wrong type both count as no mappings. The returned pointer
  // refers into the record, so it is good only while the record lives unchanged.
  if (!record.is_object()) return nullptr;
  auto mappings = record.find("voiceMappings");
  if (mappings == record.end() || !mappings->is_object()) return nullptr;
  return &*mappings;
}

// The result points into the given vector and is null when no id matches; callers use it only
// inside the store callback that supplied the vector.
const store::SubjectRecord* find_subject(const std::vector<store::SubjectRecord>& subjects, std::string_view subject_id) {
  auto found = std::find_if(subjects.begin(), subjects.end(),
                            [&](const store::SubjectRecord& subject) { return subject.id == subject_id; });
  return found == subjects.end() ? nullptr : &*found;
}

// Decides from the most specific evidence down: the model's mapping entry, then the main record's
// target model, then its job id.
bool job_owns_voice(const store::SubjectRecord* subject, std::string_view job_id, std::string_view model) {
  if (!subject || !subject->voice) return false;
  const Json& record = *subject->voice;
  if (const Json* mappings = voice_mappings(record)) {
    for (const Json& entry : *mappings) {
      if (!voice_mapping_matches_model(entry, model)) continue;
      auto entry_job = payload_string(entry, "jobId");
      // A matching entry without a job id settles nothing, so the search goes on to later entries
      // and then to the main record.
      if (entry_job) return *entry_job == job_id;
    }
  }
  auto target = voice_target_tts_model(record);
  // A main record made for another model says nothing about this one. With a record targeting m1
  // and a job for m2 that has no mapping entry, the job still counts as owner.
  if (target && normalized_model_key(*target) != normalized_model_key(model)) return true;
  return payload_string(record, "jobId").value_or("") == job_id;
}

// Changes one subject's voice record (an object, {} when it is none) through `change`,
// stamps the subject, rewrites the subject catalogue files and puts the change into the
// store. An id that no subject has changes nothing.
//
// Patches run one at a time, and with the library operations, under the library lock.
// The store write applies `change` once more to the subject as the store holds it then,
// instead of putting the copy back, so an edit that another writer made to the subject
// (or to any other subject) between the copy and the write-back is kept.
Result<void> update_subject_voice(AppState& state, std::string_view subject_id,
                                  const std::function<void(Json& record, const std::string& now)>& change) {
  // Loading has to come before the snapshot: a subject not yet loaded would look like an unknown
  // id, and the change would be dropped without an error.
  if (auto loaded = workspace::loaders::ensure_store_hydrated_for_subjects(state); !loaded) return fail(loaded.error());
  std::lock_guard library_hold(store::subject_library_mutex());
  auto workspace = workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  const std::filesystem::path library_dir = workspace::loaders::subjects_folder(*workspace);
  auto snapshot = persistence::with_store(state, [](const store::AppStore& store) {
    return store::subject_library_snapshot(store.categories, store.subjects);
  });
  if (!snapshot) return fail(snapshot.error());

  auto subject = std::find_if(snapshot->subjects.begin(), snapshot->subjects.end(),
                              [&](const store::SubjectRecord& candidate) { return candidate.id == subject_id; });
  // Leaves before anything is written, so an unknown id does not rewrite the files either.
  if (subject == snapshot->subjects.end()) return {};

  // Taken once, so the files and the store carry the same time for this change.
  const std::string now = now_iso();
  // Runs twice, on the snapshot and on the stored subject, so `change` must give the same result
  // each time and must not move from what it captures.
  auto apply = [&](store::SubjectRecord& target) {
    Json record = target.voice && target.voice->is_object() ? *target.voice : Json::object();
    change(record, now);
    target.voice = std::move(record);
    target.updated_at = now;
  };
  apply(*subject);

  // The files go first: if writing them fails, the store is left as it was.
  if (auto written = store::persist_subjects_workspace(library_dir, snapshot->categories, snapshot->subjects); !written) {
    return fail(written.error());
  }
  auto stored = persistence::with_store_mut(state, [&](store::AppStore& store) {
    // Searches again by id because the store may have changed since the snapshot, so a position or
    // iterator from there cannot be reused.
    for (store::SubjectRecord& candidate : store.subjects) {
      if (candidate.id == subject_id) {
        apply(candidate);
        break;
      }
    }
  });
  if (!stored) return fail(stored.error());
  return {};
}

}  // namespace

std::optional<std::string> voice_record_id(const Json& voice) {
  return first_payload_string(voice, {"voiceId", "voice_id"});
}

Result<Json> bind_subject_voice(AppState& state, const VoiceBindRequest& request) {
  const auto& subject_id = request.subject_id;
  if (!subject_id) return fail("voice.bindAsset requires ownerAssetId");
  const auto& voice_id = request.voice_id;
  if (!voice_id) return fail("voice.bindAsset requires voiceId");

  if (auto loaded = workspace::loaders::ensure_store_hydrated_for_subjects(state); !loaded) return fail(loaded.error());
  // The check is needed here because patch_subject_voice_state treats an unknown id as success,
  // and the bind would then report "success": true for a subject that does not exist.
  auto exists = persistence::with_store(
      state, [&](const store::AppStore& store) { return find_subject(store.subjects, *subject_id) != nullptr; });
  if (!exists) return fail(exists.error());
  if (!*exists) return Json{{"error", "资产不存在"}, {"success", false}};

  Json patch{{"voiceId", *voice_id},
             {"voice_id", *voice_id},
             {"status", request.status.value_or("ready")},
             {"updatedAt", now_iso()}};
  // The request's own fields are laid on last and win over the defaults above; a "status" among
  // them replaces "ready", for example. If they name a target model, the patch below also writes
  // that model's mapping entry.
  for (const auto& [key, value] : request.record_fields.items()) patch[key] = value;
  if (auto patched = patch_subject_voice_state(state, *subject_id, patch); !patched) return fail(patched.error());
  return Json{{"ownerAssetId", *subject_id}, {"success", true}, {"voice", std::move(patch)}};
}

Result<void> patch_subject_voice_state(AppState& state, std::string_view subject_id, const Json& patch) {
  return update_subject_voice(state, subject_id, [&](Json& record, const std::string& now) {
    // Members are replaced whole, without merging nested objects. A null overwrites the old value
    // but leaves the key in place, which is how queueing clears the voice ids.
    if (patch.is_object()) {
      for (auto member = patch.begin(); member != patch.end(); ++member) record[member.key()] = member.value();
    }
    // The model is read from the patch, not from the record, so a patch that names none leaves the
    // mappings alone. A patch with voice id v1 and target m1 puts v1 both in the main record and
    // in the entry for m1.
    if (auto target = voice_target_tts_model(patch)) {
      Json entry = patch.is_object() ? patch : Json::object();
      // Without an id the entry keeps what the patch holds, so a queued clone's entry has null
      // ids.
      if (auto patch_voice_id = voice_record_id(patch)) {
        entry["voiceId"] = *patch_voice_id;
        entry["voice_id"] = *patch_voice_id;
      }
      entry["targetTtsModel"] = *target;
      entry["target_tts_model"] = *target;
      entry["ttsModel"] = *target;
      entry["updatedAt"] = now;
      // Indexing creates the member as null when it is absent, and the next line turns that or any
      // other non-object into an empty object. Entries of other models stay.
      Json& mappings = record["voiceMappings"];
      if (!mappings.is_object()) mappings = Json::object();
      mappings[normalized_model_key(*target)] = std::move(entry);
    }
    // Set after the patch's members, so this time replaces an "updatedAt" that came with the
    // patch.
    record["updatedAt"] = now;
    record.erase("lastError");
  });
}

Result<void> patch_subject_voice_queued(AppState& state, std::string_view subject_id, std::string_view job_id,
                                        const VoiceCloneRequest& clone) {
  // The null ids withdraw the previous voice while the clone is pending, and the job id stored
  // here is what job_owns_voice later compares against.
  Json patch{{"status", "queued"},
             {"jobId", job_id},
             {"voiceId", nullptr},
             {"voice_id", nullptr},
             {"updatedAt", now_iso()}};
  if (clone.queued_sample_path) patch["sampleFilePath"] = *clone.queued_sample_path;
  if (clone.sample_file_key) patch["sampleFileKey"] = *clone.sample_file_key;
  if (clone.language) patch["language"] = *clone.language;
  // When these members name a target model, the patch also gives that model an entry with the
  // queued status and the job id.
  for (auto member = clone.queued_models.begin(); member != clone.queued_models.end(); ++member) {
    patch[member.key()] = member.value();
  }
  return patch_subject_voice_state(state, subject_id, patch);
}

Result<void> patch_subject_voice_failure(AppState& state, std::string_view subject_id, std::string_view error) {
  // Does not go through patch_subject_voice_state, which would erase the "lastError" being set
  // here. The record's "jobId" is left in place.
  return update_subject_voice(state, subject_id, [&](Json& record, const std::string& now) {
    record["status"] = "failed";
    record["lastError"] = error;
    record["voiceId"] = nullptr;
    record["voice_id"] = nullptr;
    record["updatedAt"] = now;
  });
}

std::optional<Json> subject_voice_list_item(const store::SubjectRecord& subject, const Json& voice) {
  auto voice_id = voice_record_id(voice);
  if (!voice_id || !voice_list_item_is_usable(voice)) return std::nullopt;
  // Absent values become null instead of being left out, so every item has the same set of keys.
  const Json target = text_or_null(voice_target_tts_model(voice));
  // Name and sample path come from the subject, while status, language, clone model and provider
  // come from the voice passed in, which may be a single mapping entry.
  return Json{{"id", *voice_id},
              {"value", *voice_id},
              {"voiceId", *voice_id},
              {"voice_id", *voice_id},
              {"name", subject.name},
              {"title", subject.name},
              {"status", payload_string(voice, "status").value_or("ready")},
              {"source", "subject"},
              {"ownerAssetId", subject.id},
              {"assetId", subject.id},
              {"subjectId", subject.id},
              {"sampleFilePath", text_or_null(normalize_optional_string(subject.voice_path))},
              {"language", text_or_null(payload_string(voice, "language"))},
              {"targetTtsModel", target},
              {"target_tts_model", target},
              {"ttsModel", target},
              {"cloneModel", text_or_null(payload_string(voice, "cloneModel"))},
              {"provider", text_or_null(payload_string(voice, "provider"))}};
}

std::vector<Json> subject_voice_items_for_model(const std::vector<store::SubjectRecord>& subjects,
                                                std::string_view requested_model) {
  const std::string filter(trim_text(requested_model));
  std::vector<Json> items;
  for (const store::SubjectRecord& subject : subjects) {
    if (!subject.voice) continue;
    const Json& record = *subject.voice;
    if (const Json* mappings = voice_mappings(record)) {
      for (const Json& entry : *mappings) {
        if (!voice_mapping_matches_model(entry, filter)) continue;
        if (auto item = subject_voice_list_item(subject, entry)) items.push_back(std::move(*item));
      }
    }
    const bool offered = filter.empty() || voice_mapping_matches_model(record, filter) ||
                         (!voice_target_tts_model(record) && is_minimax_tts_model(filter));
    if (!offered) continue;
    auto item = subject_voice_list_item(subject, record);
    if (!item) continue;
    // The comparison runs over everything collected so far, earlier subjects included. After a
    // patch with a target model, entry and main record share an id, and the voice is listed once,
    // from the entry. Mapping entries themselves are not compared with each other.
    const auto item_id = voice_list_item_id(*item);
    const bool already = std::any_of(items.begin(), items.end(),
                                     [&](const Json& collected) { return voice_list_item_id(collected) == item_id; });
    if (!already) items.push_back(std::move(*item));
  }
  return items;
}

std::optional<std::string> subject_voice_id_for_tts_model(const store::SubjectRecord& subject, std::string_view model) {
  if (!subject.voice) return std::nullopt;
  const Json& record = *subject.voice;
  if (const Json* mappings = voice_mappings(record)) {
    for (const Json& entry : *mappings) {
      // Returns even when the entry has no id. Going on to the main record could give a model
      // whose clone is still queued a voice made for something else.
      if (voice_mapping_matches_model(entry, model)) return voice_record_id(entry);
    }
  }
  if (voice_mapping_matches_model(record, model) ||
      (!voice_target_tts_model(record) && is_minimax_tts_model(model))) {
    return voice_record_id(record);
  }
  return std::nullopt;
}

Result<std::optional<std::string>> subject_voice_id_for_tts_model_state(AppState& state,
                                                                        std::string_view subject_id,
                                                                        std::string_view model) {
  if (auto loaded = workspace::loaders::ensure_store_hydrated_for_subjects(state); !loaded) return fail(loaded.error());
  // The return type is spelled out because the two returns have different types and could not be
  // deduced. The id is handed out as a value, so nothing refers into the store afterwards.
  return persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<std::string> {
    const store::SubjectRecord* subject = find_subject(store.subjects, subject_id);
    if (!subject) return std::nullopt;
    return subject_voice_id_for_tts_model(*subject, model);
  });
}

Result<bool> subject_voice_job_matches_state(AppState& state, std::string_view subject_id, std::string_view job_id,
                                             std::string_view model) {
  const std::string job(trim_text(job_id));
  // Answered before loading, so a blank job id gives true even when the subjects cannot be loaded.
  if (job.empty()) return true;
  if (auto loaded = workspace::loaders::ensure_store_hydrated_for_subjects(state); !loaded) return fail(loaded.error());
  return persistence::with_store(state, [&](const store::AppStore& store) {
    // An unknown subject arrives as null, which job_owns_voice answers with false.
    return job_owns_voice(find_subject(store.subjects, subject_id), job, model);
  });
}

std::optional<std::string> tts_model_for_voice_id_from_subjects(const std::vector<store::SubjectRecord>& subjects,
                                                                std::string_view voice_id) {
  const std::string wanted(trim_text(voice_id));
  if (wanted.empty()) return std::nullopt;
  for (const store::SubjectRecord& subject : subjects) {
    if (!subject.voice) continue;
    const Json& record = *subject.voice;
    if (const Json* mappings = voice_mappings(record)) {
      for (const Json& entry : *mappings) {
        // A record without an id compares unequal to the wanted one, so it is skipped here without
        // a separate check.
        if (voice_record_id(entry) != wanted) continue;
        // An entry with the right id but no target model does not end the search. If v1 appears
        // without a target in one subject and with target m2 in a later one, the result is m2.
        if (auto target = voice_target_tts_model(entry)) return target;
      }
    }
    if (voice_record_id(record) == wanted) {
      if (auto target = voice_target_tts_model(record)) return target;
    }
  }
  return std::nullopt;
}

}  // namespace vantor::voice_service
