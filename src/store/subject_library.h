#pragma once

// The subject library's store operations and the library operations built on them.
//
// Every change to the library runs one sequence: fill the store's lists from the
// workspace when both are empty, copy both lists under the store lock
// (`subject_library_snapshot`), check and change the copies without the lock, rewrite
// "categories.json" and "catalog.json" of the library folder, then put both new lists
// back whole under the lock (`replace_subject_library`). A refused request answers
// {"success": false, "error": text} and writes nothing.
//
// The two store operations work on the store's "categories" and "subjects" lists, which
// the caller hands in from the locked store (`with_store` / `with_store_mut`).

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "store/subject_records.h"

namespace vantor::store {

// Copies of both library lists, in store order.
struct SubjectLibrarySnapshot {
  std::vector<SubjectCategory> categories;
  std::vector<SubjectRecord> subjects;
};

// Runs under the store lock (read): copies the store's "categories" and "subjects".
SubjectLibrarySnapshot subject_library_snapshot(const std::vector<SubjectCategory>& categories,
                                                const std::vector<SubjectRecord>& subjects);

// Runs under the store lock (write): the new lists take the place of the store's
// "categories" and "subjects". Never fails by itself.
void replace_subject_library(std::vector<SubjectCategory>& categories,
                             std::vector<SubjectRecord>& subjects, SubjectLibrarySnapshot library);

// The request of a category create or update.
struct SubjectCategoryMutationInput {
  std::optional<std::string> id;
  std::string name;
};

// The request of a subject create or update. "attributes" and "skus" are absent when
// missing or null. The media keys are kept as given for the record builder.
struct SubjectMutationInput {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> category_id;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<SubjectAttribute>> attributes;
  std::optional<Json> images;
  std::optional<Json> voice;
  std::optional<Json> video;
  std::optional<std::string> brand_id;
  std::optional<std::vector<SubjectSku>> skus;
};

// The request of a subject or category delete: its id, trimmed; none when missing or blank.
struct SubjectDeleteRequest {
  std::optional<std::string> id;
};

// The requests read once from their channel payloads. A key the channel does not take,
// or a value of the wrong kind, is refused naming the field; null counts as absent.
// Categories: {id?, name} ("name" is required). Subjects: {id?, name, categoryId?,
// description?, tags?, attributes?, images?, voice?, video?, brandId?, skus?}, and the
// "categoryName" and "kind" the model's asset tool sends beside them (its category is
// resolved before the call; neither is used here). Attributes and SKUs are read as the
// stored records are, as objects or arrays of their values. Deletes: {id}.
Result<SubjectCategoryMutationInput> read_subject_category_request(const Json& payload);
Result<SubjectMutationInput> read_subject_mutation_request(const Json& payload);
Result<SubjectDeleteRequest> read_subject_delete_request(const Json& payload);

// What the library operations need of the application around them. The application
// state fills it: `snapshot` is `with_store` + `subject_library_snapshot`, `replace` is
// `with_store_mut` + `replace_subject_library` (both fail with "状态锁已损坏" on a
// damaged lock).
struct SubjectLibraryContext {
  std::function<Result<void>()> ensure_hydrated;  // ensure_store_hydrated_for_subjects
  std::function<Result<std::filesystem::path>()> subjects_root;
  std::function<Result<SubjectLibrarySnapshot>()> snapshot;
  std::function<Result<void>(SubjectLibrarySnapshot)> replace;
  // Builds the stored subject from a request (and the stored record on update), saving
  // the request's media into the subject's folder (`build_subject_record_for_workspace`
  // of the workspace loaders). Defaults to `build_subject_record_without_media`.
  std::function<Result<SubjectRecord>(const std::filesystem::path& library_dir,
                                       const SubjectMutationInput& request,
                                       const SubjectRecord* stored)>
      build_record;
  // Offered every created or changed subject once the store holds it (the voice clone);
  // its outcome does not change the answer. May be empty.
  std::function<void(const SubjectRecord&)> after_subject_saved;
};

// Library operations. Each answers {"success": true, …} or a refusal; an error result
// means the operation failed (hydration, folder, build, files or store lock).
Result<Json> handle_subject_category_create(const SubjectLibraryContext& context,
                                            const SubjectCategoryMutationInput& request);
Result<Json> handle_subject_category_update(const SubjectLibraryContext& context,
                                            const SubjectCategoryMutationInput& request);
Result<Json> handle_subject_category_delete(const SubjectLibraryContext& context, const SubjectDeleteRequest& request);
Result<Json> handle_subject_create(const SubjectLibraryContext& context, const SubjectMutationInput& request);
Result<Json> handle_subject_update(const SubjectLibraryContext& context, const SubjectMutationInput& request);
Result<Json> handle_subject_delete(const SubjectLibraryContext& context, const SubjectDeleteRequest& request);

// Held from the snapshot to the replacement by every library operation, so that two
// operations never overwrite each other's lists. Other users of the sequence (voice
// state patches, character cards) take it too; never hold it while calling a library
// operation.
std::mutex& subject_library_mutex();

// True when `id` can name a subject's folder directly inside the library folder: not
// empty, not "." or "..", no path separator.
bool is_subject_folder_name(std::string_view id);

// Refusal text of a product/brand binding that does not hold, if any.
std::optional<std::string> validate_subject_brand_binding(const SubjectMutationInput& request,
                                                          const std::vector<SubjectCategory>& categories,
                                                          const std::vector<SubjectRecord>& subjects);

// The record with its seven derived keys recomputed from its relative media paths.
SubjectRecord hydrated_subject_record(const std::filesystem::path& library_dir, SubjectRecord record);

// The subject as written into "catalog.json": its fifteen stored fields, absent optional
// texts and an absent voice state as null, lists even when empty; no derived field.
Json subject_catalog_item(const SubjectRecord& subject);

// Rewrites "categories.json" ({"categories": [value forms]}) and "catalog.json"
// ({"subjects": [catalogue items]}) of the library folder, creating it when missing.
Result<void> persist_subjects_workspace(const std::filesystem::path& library_dir,
                                        const std::vector<SubjectCategory>& categories,
                                        const std::vector<SubjectRecord>& subjects);

// Builds a subject from a request without media: the request's text fields, attributes
// and SKUs cleaned, the stored record's media paths kept on update; a request that
// carries media is refused. The record builder that writes media lives with the
// workspace's subject files, above the store.
Result<SubjectRecord> build_subject_record_without_media(const std::filesystem::path& library_dir,
                                                         const SubjectMutationInput& request,
                                                         const SubjectRecord* stored);

}  // namespace vantor::store
