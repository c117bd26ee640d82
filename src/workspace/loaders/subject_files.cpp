/*
 * Turns subject edits and the library's catalogue files into subject records, and writes the media
 * an edit carries to disk. An edit goes through build_subject_record_for_workspace, which parses
 * the media parts, keeps their relative paths or decodes their data URLs into the subject's
 * folder, then settles the voice state. Catalogue items take a lenient path through
 * load_subjects_from_fs, where a bad item is skipped instead of failing the load. Both paths end
 * in hydrated_subject_record with the library folder. Building a record leaves the store alone;
 * subject_library_context supplies the callbacks that read the store and replace its lists.
 */
#include "workspace/loaders/subject_files.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "persistence/store_access.h"
#include "platform/atomic_file.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "workspace/loaders/folder_records.h"
#include "workspace/loaders/readers.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/workspace.h"

namespace vantor {

// With each key optional, an empty object still parses: it becomes a part with no source, which
// store_media_part answers with no path instead of an error.
VANTOR_RECORD(workspace::loaders::SubjectMediaInput, "SubjectMediaInput",
    optional("relativePath", &R::relative_path), optional("dataUrl", &R::data_url),
    optional("name", &R::name));

VANTOR_RECORD(workspace::loaders::SubjectVoiceInput, "SubjectVoiceInput",
    optional("relativePath", &R::relative_path), optional("dataUrl", &R::data_url),
    optional("name", &R::name), optional("scriptText", &R::script_text), optional("voice", &R::voice));

}  // namespace vantor

namespace vantor::workspace::loaders {

VANTOR_DEFINE_RECORD_IO(SubjectMediaInput)
VANTOR_DEFINE_RECORD_IO(SubjectVoiceInput)

namespace fs = std::filesystem;

namespace {

// Lookup lower-cases the type it is given, so keys here must be lower case. The array size is
// fixed: adding a row means raising 20, and a size too large leaves empty pairs, which cannot
// match because an empty type is not looked up.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kSubjectMediaExtensions{{
    {"image/png", "png"},        {"image/jpg", "jpg"},          {"image/jpeg", "jpg"},
    {"image/gif", "gif"},        {"image/bmp", "bmp"},          {"image/webp", "webp"},
    {"image/svg+xml", "svg"},    {"audio/mp3", "mp3"},          {"audio/mpeg", "mp3"},
    {"audio/wav", "wav"},        {"audio/wave", "wav"},         {"audio/x-wav", "wav"},
    {"audio/mp4", "m4a"},        {"audio/m4a", "m4a"},          {"audio/ogg", "ogg"},
    {"audio/webm", "webm"},      {"video/mp4", "mp4"},          {"video/webm", "webm"},
    {"video/quicktime", "mov"},  {"video/x-matroska", "mkv"},
}};

// Blanks around the marker and its letter case are ignored, so " BASE64 " counts, while "base64x"
// fails on its length.
bool is_base64_marker(std::string_view part) {
  const std::string_view trimmed = trim_text(part);
  return trimmed.size() == 6 && ascii_lower(trimmed) == "base64";
}

// The kept relative path of one media part: its safe relative path, else the file its
// data URL is written to; none when it names neither.
template <class Part>
Result<std::optional<std::string>> store_media_part(const fs::path& subject_dir, const Part& part,
                                                    std::string_view prefix, std::size_t index,
                                                    std::string_view default_extension) {
  // A usable relative path wins over a data URL sent with it, and nothing is written. A path that
  // is refused is no error by itself: the data URL gets its chance next. Whether the file exists
  // is not checked.
  if (part.relative_path) {
    if (auto safe = safe_subject_relative_path(*part.relative_path)) return std::optional<std::string>(*safe);
  }
  if (!part.data_url || trim_text(*part.data_url).empty()) return std::optional<std::string>();
  const std::string_view url = trim_text(*part.data_url);
  std::string_view header;
  // The prefix holds no comma, so a comma found here is at position 5 or later and the subtraction
  // cannot wrap. A malformed URL leaves the header empty and gets its error from
  // materialize_subject_data_url below.
  if (url.starts_with("data:")) {
    if (const std::size_t comma = url.find(','); comma != std::string_view::npos) header = url.substr(5, comma - 5);
  }
  // The media type in the header decides first, then the ending of the given name, then the
  // default. "a.png" sent as image/jpeg is stored as jpg; "a.flac" sent as audio/flac, which the
  // table lacks, keeps flac.
  const std::string fallback = subject_input_file_extension(part.name, default_extension);
  const std::string extension = subject_data_url_extension(header, fallback);
  const std::string file_name = subject_asset_file_name(prefix, index, part.name, extension);
  auto written = materialize_subject_data_url(subject_dir, url, file_name);
  if (!written) return fail(std::move(written.error()));
  return std::optional<std::string>(std::move(*written));
}

std::optional<std::string> trimmed_non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_text(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Keys are tried in the order given, and one that is missing, not text or blank passes the turn to
// the next. catalog_text differs: there the first key present decides.
std::optional<std::string> first_non_blank_text(const Json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) continue;
    const std::string_view trimmed = trim_text(found->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// A voice id counts at the top level or inside an object entry of voiceMappings. An entry that is
// plain text does not count, since the id is looked up in objects only.
bool names_cloned_voice(const Json& state) {
  if (first_non_blank_text(state, {"voiceId", "voice_id", "id"})) return true;
  if (!state.is_object()) return false;
  auto mappings = state.find("voiceMappings");
  if (mappings == state.end() || !mappings->is_object()) return false;
  return std::ranges::any_of(mappings->items(), [](const auto& item) {
    return first_non_blank_text(item.value(), {"voiceId", "voice_id", "id"}).has_value();
  });
}

// Picks the voice state in order of precedence: the state sent with the request, the stored state
// if it still belongs to this sample, else a new queued one. The voice recording is the sample
// when there is one, otherwise the video.
std::optional<Json> subject_voice_state(const store::SubjectRecord& record, const std::optional<Json>& requested_state,
                                        const store::SubjectRecord* stored) {
  const bool from_voice = record.voice_path.has_value();
  const std::optional<std::string>& sample = from_voice ? record.voice_path : record.video_path;
  // Without a sample there is no state at all, even when the request brought one.
  if (!sample) return std::nullopt;
  if (requested_state) return requested_state;
  if (stored && stored->voice) {
    const Json& previous = *stored->voice;
    // A stored state is reused only when it names the very path now in use. A state naming no
    // sample gives an empty optional, which cannot equal the sample set here.
    if (first_non_blank_text(previous, {"sampleFilePath", "samplePath", "voicePath"}) == sample) return previous;
    // A state that names another sample, or none, is still kept when the subject had and has only
    // the same video and the state already holds a voice id. Without this, saving such a subject
    // again would put it back to "queued" and drop that id.
    if (!record.voice_path && !stored->voice_path && record.video_path == stored->video_path &&
        names_cloned_voice(previous)) {
      return previous;
    }
  }
  return Json{{"sampleFilePath", *sample},
              {"sampleSource", from_voice ? "voice" : "video"},
              {"status", "queued"},
              {"updatedAt", now_iso()}};
}

// An absent part and a JSON null both mean "no such part" and succeed with an empty optional; a
// value of the wrong shape is an error.
template <class Input>
Result<std::optional<Input>> read_media_input(const std::optional<Json>& part) {
  if (!part || part->is_null()) return std::optional<Input>();
  auto input = record_io::from_value<Input>(*part);
  if (!input) return fail("资产参数无效: " + input.error().message());
  return std::optional<Input>(std::move(*input));
}

// Returns a pointer into `item`, valid only while that value lives unchanged. The first key
// present wins whatever it holds: with "categoryId" null and "category_id" set, the null is
// returned and catalog_text yields nothing. A value that is not an object has no members to find.
const Json* catalog_member(const Json& item, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto it = item.find(key); it != item.end()) return &*it;
  }
  return nullptr;
}

std::optional<std::string> catalog_text(const Json& item, std::initializer_list<std::string_view> keys) {
  const Json* value = catalog_member(item, keys);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Elements that are not text are dropped and the others keep their order, so ["a", 3, "b"] gives
// "a" and "b".
std::vector<std::string> catalog_texts(const Json& item, std::string_view key) {
  std::vector<std::string> texts;
  const Json* list = catalog_member(item, {key});
  if (!list || !list->is_array()) return texts;
  for (const Json& element : *list) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

// An attribute needs a text key; a missing or non-text value becomes empty text, so {"key":"size"}
// is kept with the value "".
std::vector<store::SubjectAttribute> catalog_attributes(const Json* list) {
  std::vector<store::SubjectAttribute> attributes;
  if (!list || !list->is_array()) return attributes;
  for (const Json& element : *list) {
    if (!element.is_object()) continue;
    auto key = catalog_text(element, {"key"});
    if (!key) continue;
    attributes.push_back(store::SubjectAttribute{std::move(*key), catalog_text(element, {"value"}).value_or("")});
  }
  return attributes;
}

// An entry without a non-blank name is dropped. One without an id gets a new one on reading, which
// this function does not write back to the catalogue.
std::vector<store::SubjectSku> catalog_skus(const Json& item) {
  std::vector<store::SubjectSku> skus;
  const Json* list = catalog_member(item, {"skus"});
  if (!list || !list->is_array()) return skus;
  for (const Json& element : *list) {
    if (!element.is_object()) continue;
    // The trimmed view points into a temporary, so it has to be copied into a string within this
    // same statement.
    const std::string name(trim_text(catalog_text(element, {"name"}).value_or("")));
    if (name.empty()) continue;
    std::string id(trim_text(catalog_text(element, {"id"}).value_or("")));
    if (id.empty()) id = make_id("sku");
    skus.push_back(store::SubjectSku{std::move(id), name, catalog_attributes(catalog_member(element, {"attributes"}))});
  }
  return skus;
}

// One catalogue item as stored by any version of the library: only a text "id" is
// needed, every other field falls back to its default, and derived keys are ignored.
std::optional<store::SubjectRecord> subject_record_from_catalog_item(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  auto id = catalog_text(item, {"id"});
  if (!id) return std::nullopt;
  store::SubjectRecord record;
  record.id = std::move(*id);
  // The default name stands in only for a missing or non-text name; a name stored as empty text
  // stays empty.
  record.name = catalog_text(item, {"name"}).value_or("未命名主体");
  record.category_id = catalog_text(item, {"categoryId", "category_id"});
  record.description = catalog_text(item, {"description"});
  record.tags = catalog_texts(item, "tags");
  record.attributes = catalog_attributes(catalog_member(item, {"attributes"}));
  record.image_paths = catalog_texts(item, "imagePaths");
  record.voice_path = catalog_text(item, {"voicePath"});
  record.video_path = catalog_text(item, {"videoPath"});
  record.voice_script = catalog_text(item, {"voiceScript", "voice_script"});
  // The voice state is copied as it is, whatever its shape; only null counts as absent. Its
  // readers therefore test for an object themselves.
  if (const Json* voice = catalog_member(item, {"voice"}); voice && !voice->is_null()) record.voice = *voice;
  record.brand_id = catalog_text(item, {"brandId", "brand_id"});
  record.skus = catalog_skus(item);
  record.created_at = catalog_text(item, {"createdAt", "created_at"}).value_or("0");
  record.updated_at = catalog_text(item, {"updatedAt", "updated_at"}).value_or("0");
  return record;
}

}  // namespace

// An empty optional means the request named no images, while an empty list means it named none on
// purpose; build_subject_record_for_workspace ends with no image paths in both cases.
Result<std::optional<std::vector<SubjectMediaInput>>> subject_image_inputs(const store::SubjectMutationInput& request) {
  if (!request.images || request.images->is_null()) return std::optional<std::vector<SubjectMediaInput>>();
  auto images = record_io::from_value<std::vector<SubjectMediaInput>>(*request.images);
  if (!images) return fail("资产参数无效: " + images.error().message());
  return std::optional<std::vector<SubjectMediaInput>>(std::move(*images));
}

Result<std::optional<SubjectMediaInput>> subject_video_input(const store::SubjectMutationInput& request) {
  return read_media_input<SubjectMediaInput>(request.video);
}

Result<std::optional<SubjectVoiceInput>> subject_voice_input(const store::SubjectMutationInput& request) {
  return read_media_input<SubjectVoiceInput>(request.voice);
}

std::vector<store::SubjectCategory> load_subject_categories_from_fs(const fs::path& subjects_folder) {
  return workspace::loaders::records_from_list<store::SubjectCategory>(subjects_folder / "categories.json", "categories");
}

// Keeps the catalogue's order and does not merge items that share an id.
std::vector<store::SubjectRecord> load_subjects_from_fs(const fs::path& subjects_folder) {
  std::vector<store::SubjectRecord> subjects;
  for (const Json& item : workspace::loaders::list_in_file(subjects_folder / "catalog.json", "subjects")) {
    if (auto subject = subject_record_from_catalog_item(item)) {
      subjects.push_back(store::hydrated_subject_record(subjects_folder, std::move(*subject)));
    }
  }
  return subjects;
}

// Answers the "assets" folder, creating it when needed and first moving an older "subjects" folder
// into its place. Unlike a plain path lookup, this changes the disk.
Result<fs::path> subjects_root(const AppState& state) {
  auto workspace = workspace_root(state);
  if (!workspace) return fail(std::move(workspace.error()));
  const fs::path library = *workspace / "assets";
  const fs::path legacy = *workspace / "subjects";
  std::error_code error;
  // The move below needs "assets" to be absent, so an empty one is removed when only "subjects"
  // has a catalog. An "assets" folder holding anything stays, and "subjects" is then left where it
  // is.
  if (!fs::exists(library / "catalog.json", error) && fs::exists(legacy / "catalog.json", error)) {
    if (fs::exists(library, error)) {
      fs::directory_iterator listing(library, error);
      if (error) return fail(error.message());
      if (listing == fs::directory_iterator()) {
        fs::remove(library, error);
        if (error) return fail(error.message());
      }
    }
  }
  // This test asks for no catalog: any "subjects" folder is moved when "assets" is absent.
  if (!fs::exists(library, error) && fs::exists(legacy, error)) {
    fs::rename(legacy, library, error);
    if (error) return fail(error.message());
  }
  fs::create_directories(library, error);
  if (error) return fail(error.message());
  return library;
}

// Answers the normalised path, or nothing when it is empty or a segment is "..", or holds a colon
// (as in "C:") or a backslash. Callers must go on with the returned text, not with their input.
std::optional<std::string> safe_subject_relative_path(std::string_view text) {
  std::string normal = helpers::normalize_relative_path(text);
  if (normal.empty()) return std::nullopt;
  std::string_view rest = normal;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    // Without a further slash the count is npos, which takes the whole rest as the last segment.
    const std::string_view segment = rest.substr(0, slash);
    if (segment == ".." || segment.find(':') != std::string_view::npos ||
        segment.find('\\') != std::string_view::npos) {
      return std::nullopt;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return normal;
}

std::string subject_input_file_extension(const std::optional<std::string>& name, std::string_view default_extension) {
  if (name) {
    std::string_view last = *name;
    // Both separators are cut on every platform, so a dot in a folder name is not taken for the
    // file's: "v1.2/clip" has no extension.
    if (const std::size_t slash = last.find_last_of("/\\"); slash != std::string_view::npos) {
      last.remove_prefix(slash + 1);
    }
    const std::size_t dot = last.rfind('.');
    // A dot in first place marks a hidden file, not an extension: ".png" gives the default, as
    // does "clip." with nothing after its dot, while "Photo.PNG" gives "png".
    if (dot != std::string_view::npos && dot > 0) {
      std::string_view extension = trim_text(last.substr(dot + 1));
      while (extension.starts_with('.')) extension.remove_prefix(1);
      if (!extension.empty()) return ascii_lower(extension);
    }
  }
  return std::string(default_extension);
}

std::string subject_data_url_extension(std::string_view header, std::string_view fallback) {
  // Parameters after the first semicolon are cut off, so "image/PNG;base64" is looked up as
  // "image/png".
  const std::string type = ascii_lower(trim_text(header.substr(0, header.find(';'))));
  if (!type.empty()) {
    for (const auto& [media_type, extension] : kSubjectMediaExtensions) {
      if (media_type == type) return std::string(extension);
    }
  }
  return std::string(fallback);
}

// The number, counted from 1, keeps images of one request apart even when they share a name. With
// prefix "image", index 0, no name and "png", the result is "image-1-image-1.png".
std::string subject_asset_file_name(std::string_view prefix, std::size_t index, const std::optional<std::string>& name,
                                    std::string_view extension) {
  const std::string numbered = std::string(prefix) + "-" + std::to_string(index + 1);
  std::string stem;
  if (name) {
    const std::string file_stem = fs::path(*name).stem().string();
    if (!file_stem.empty()) stem = helpers::storage_safe_file_stem(file_stem);
  }
  if (stem.empty()) stem = numbered;
  return numbered + "-" + stem + "." + std::string(extension);
}

// Writes the decoded bytes under `subject_dir` and answers the file's path relative to that
// folder, the form image_paths, voice_path and video_path hold.
Result<std::string> materialize_subject_data_url(const fs::path& subject_dir, std::string_view data_url,
                                                 std::string_view file_name) {
  const std::string_view url = trim_text(data_url);
  const std::size_t comma = url.find(',');
  if (!url.starts_with("data:") || comma == std::string_view::npos) return fail(std::string("资产素材 data URL 无效"));
  bool base64 = false;
  std::string_view header = url.substr(5, comma - 5);
  // Each part between semicolons is tested, so the marker may follow other parameters, as in
  // "audio/webm;codecs=opus;base64".
  while (true) {
    const std::size_t semicolon = header.find(';');
    if (is_base64_marker(header.substr(0, semicolon))) base64 = true;
    if (semicolon == std::string_view::npos) break;
    header.remove_prefix(semicolon + 1);
  }
  if (!base64) return fail(std::string("资产素材 data URL 必须是 base64"));
  // The same compaction as the HTTP helpers' base64 reader: line breaks and blanks are
  // not part of the data.
  std::string compact;
  for (char c : trim_text(url.substr(comma + 1))) {
    if (c != '\n' && c != '\r' && c != ' ') compact.push_back(c);
  }
  // Decoding comes before the folder is created, so broken data leaves no empty subject folder
  // behind.
  auto bytes = decode_base64_padded_or_unpadded(compact);
  if (!bytes) return fail(std::move(bytes.error()));
  std::error_code error;
  fs::create_directories(subject_dir, error);
  if (error) return fail(error.message());
  auto safe = safe_subject_relative_path(file_name);
  if (!safe) return fail("资产素材文件名无效: " + std::string(file_name));
  if (auto written = platform::replace_file_atomically(subject_dir / *safe, *bytes); !written) {
    return fail(std::move(written.error()));
  }
  return std::move(*safe);
}

Result<store::SubjectRecord> build_subject_record_for_workspace(const fs::path& library_dir,
                                                         const store::SubjectMutationInput& request,
                                                         const store::SubjectRecord* stored) {
  store::SubjectRecord record;
  record.id = request.id ? *request.id : make_id("subject");
  // The id becomes a folder name in the next step, so it has to pass this test before a path is
  // built from it.
  if (!store::is_subject_folder_name(record.id)) return fail("资产 id 无效: " + record.id);
  const fs::path subject_dir = library_dir / record.id;
  // Every entry counts toward the limit, usable or not, and nothing is read before it.
  if (request.images && request.images->is_array() && request.images->size() > 5) {
    return fail(std::string("资产最多只能保存 5 张图片"));
  }
  // All three parts are parsed before the first file is written; a malformed video therefore fails
  // the request before its images reach the disk.
  auto images = subject_image_inputs(request);
  if (!images) return fail(std::move(images.error()));
  auto voice = subject_voice_input(request);
  if (!voice) return fail(std::move(voice.error()));
  auto video = subject_video_input(request);
  if (!video) return fail(std::move(video.error()));
  // The index is the place in the request, and an entry that yields no path still uses its number:
  // if the second of three is empty, the third is written as "image-3-…".
  for (std::size_t index = 0; *images && index < (*images)->size(); ++index) {
    auto kept = store_media_part(subject_dir, (**images)[index], "image", index, "png");
    if (!kept) return fail(std::move(kept.error()));
    if (*kept) record.image_paths.push_back(std::move(**kept));
  }
  std::optional<Json> requested_state;
  if (*voice) {
    auto kept = store_media_part(subject_dir, **voice, "voice", 0, "webm");
    if (!kept) return fail(std::move(kept.error()));
    record.voice_path = std::move(*kept);
    // The script is kept even when the voice part yields no sample path; the voice state is not.
    record.voice_script = trimmed_non_blank((*voice)->script_text);
    if ((*voice)->voice && !(*voice)->voice->is_null()) requested_state = (*voice)->voice;
  }
  if (*video) {
    auto kept = store_media_part(subject_dir, **video, "video", 0, "mp4");
    if (!kept) return fail(std::move(kept.error()));
    record.video_path = std::move(*kept);
  }
  // Has to follow both media steps, since it chooses the sample from the voice and video paths set
  // there.
  record.voice = subject_voice_state(record, requested_state, stored);
  record.name = std::string(trim_text(request.name));
  // Ids that are not blank keep their surrounding spaces, unlike the description and tags, which
  // are trimmed.
  auto as_given_unless_blank = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text || trim_text(*text).empty()) return std::nullopt;
    return text;
  };
  record.category_id = as_given_unless_blank(request.category_id);
  record.brand_id = as_given_unless_blank(request.brand_id);
  record.description = trimmed_non_blank(request.description);
  for (const std::string& tag : request.tags.value_or(std::vector<std::string>{})) {
    if (auto kept = trimmed_non_blank(tag)) record.tags.push_back(std::move(*kept));
  }
  record.attributes = store::normalize_subject_attributes(request.attributes.value_or(std::vector<store::SubjectAttribute>{}));
  record.skus = store::normalize_subject_skus(request.skus.value_or(std::vector<store::SubjectSku>{}));
  // One clock reading serves both fields, so a new subject starts with equal times; an edit keeps
  // the stored creation time.
  const std::string now = now_iso();
  record.created_at = stored ? stored->created_at : now;
  record.updated_at = now;
  return store::hydrated_subject_record(library_dir, std::move(record));
}

// The callbacks hold `state` by reference, so it must outlive the returned context and its copies.
store::SubjectLibraryContext subject_library_context(AppState& state) {
  store::SubjectLibraryContext context;
  context.ensure_hydrated = [&state] { return workspace::loaders::ensure_store_hydrated_for_subjects(state); };
  context.subjects_root = [&state] { return subjects_root(state); };
  context.snapshot = [&state] {
    return persistence::with_store(state, [](const store::AppStore& store) {
      return store::subject_library_snapshot(store.categories, store.subjects);
    });
  };
  // The whole library is replaced, so the snapshot passed in must also carry the categories and
  // subjects that did not change.
  context.replace = [&state](store::SubjectLibrarySnapshot library) -> Result<void> {
    return persistence::with_store_mut(state, [&](store::AppStore& store) {
      store::replace_subject_library(store.categories, store.subjects, std::move(library));
    });
  };
  context.build_record = build_subject_record_for_workspace;
  return context;
}

}  // namespace vantor::workspace::loaders
