#pragma once

// The subject library's files in the library folder: "categories.json" (a
// "categories" list) and "catalog.json" (a "subjects" list), read under camelCase or
// snake_case keys with the records' own readers; entries they refuse are skipped, file
// order is kept, nothing fails. Loaded subjects get their derived fields recomputed.
//
// Also the record builder of subject create and update, which writes media sent inline
// as base64 data URLs into the subject's folder, and the library context that runs the
// store's library operations against the application state.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "store/app_store.h"
#include "store/subject_library.h"

namespace vantor {

class AppState;

}  // namespace vantor

namespace vantor::workspace::loaders {

// One image, or the video, of a subject create or update request: a file already in
// the subject folder, or a data URL to write there. Read as an object or as the array
// [relativePath, dataUrl, name].
struct SubjectMediaInput {
  std::optional<std::string> relative_path;
  std::optional<std::string> data_url;
  std::optional<std::string> name;

  bool operator==(const SubjectMediaInput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SubjectMediaInput);

// The voice sample of a request, with its script and the voice-clone state the front end
// holds for it. Read as an object or as [relativePath, dataUrl, name, scriptText, voice].
struct SubjectVoiceInput {
  std::optional<std::string> relative_path;
  std::optional<std::string> data_url;
  std::optional<std::string> name;
  std::optional<std::string> script_text;
  std::optional<Json> voice;

  bool operator==(const SubjectVoiceInput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SubjectVoiceInput);

// The request's media parts as records; a part of the wrong shape fails the request with
// "资产参数无效: " and the reader's message. Null parts are absent.
Result<std::optional<std::vector<SubjectMediaInput>>> subject_image_inputs(const store::SubjectMutationInput& request);
Result<std::optional<SubjectMediaInput>> subject_video_input(const store::SubjectMutationInput& request);
Result<std::optional<SubjectVoiceInput>> subject_voice_input(const store::SubjectMutationInput& request);

std::vector<store::SubjectCategory> load_subject_categories_from_fs(const std::filesystem::path& subjects_folder);
std::vector<store::SubjectRecord> load_subjects_from_fs(const std::filesystem::path& subjects_folder);

// The workspace's "assets" folder, created when missing. A library still kept in the
// older "subjects" folder is moved there first, when "assets" is empty or absent.
Result<std::filesystem::path> subjects_root(const AppState& state);

// The normalised relative path, or none for a blank path or one with a ".." segment,
// a ":" or a "\".
std::optional<std::string> safe_subject_relative_path(std::string_view text);

// The extension of the name's last component (leading dots removed, lower case), else
// `default_extension`.
std::string subject_input_file_extension(const std::optional<std::string>& name, std::string_view default_extension);

// The extension for the media type at the head of a data URL header; `fallback` for an
// empty or unknown type.
std::string subject_data_url_extension(std::string_view header, std::string_view fallback);

// "<prefix>-<index+1>-<stem>.<extension>", the stem taken from the name's file stem or
// "<prefix>-<index+1>" without one.
std::string subject_asset_file_name(std::string_view prefix, std::size_t index, const std::optional<std::string>& name,
                                    std::string_view extension);

// Writes the bytes of a base64 data URL as `file_name` in the subject folder (created
// when missing) and gives that relative name.
Result<std::string> materialize_subject_data_url(const std::filesystem::path& subject_dir, std::string_view data_url,
                                                 std::string_view file_name);

// The stored subject for a create (`stored` null) or update request: media given by a
// safe relative path are kept, data URLs are written into the subject folder, text
// fields are cleaned and the voice-clone state is decided. Store and catalogue files are
// not touched.
Result<store::SubjectRecord> build_subject_record_for_workspace(const std::filesystem::path& library_dir,
                                                         const store::SubjectMutationInput& request,
                                                         const store::SubjectRecord* stored);

// The library operations' context over the application state: the store lock for the
// snapshot and the replacement, the workspace's library folder and the media-writing
// record builder. `after_subject_saved` is left to the caller (the voice clone).
store::SubjectLibraryContext subject_library_context(AppState& state);

}  // namespace vantor::workspace::loaders
