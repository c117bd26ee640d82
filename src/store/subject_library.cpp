/*
 * Reads requests that change the library of subjects and their categories, checks them and carries
 * them out. Each reader parses JSON into a wire struct and moves it into the input type a handler
 * takes. A handler holds the one library mutex while it hydrates the store, takes a snapshot,
 * edits that copy, writes categories.json and catalog.json, and hands the copy back through the
 * context's replace. A broken rule comes back as a successful result holding success false and a
 * text; failures of folders, files or the store come back as errors.
 */
#include "store/subject_library.h"

#include "base/text_helpers.h"
#include "platform/atomic_file.h"


#include <algorithm>
#include <cstdint>
#include <fstream>

#include "base/clock.h"
#include "base/payload.h"
#include "record_io/request.h"

namespace vantor::store {

namespace {

// The id is optional because create and update share this shape; only the update handler insists
// on one.
struct SubjectCategoryWire {
  std::optional<std::string> id;
  std::string name;
};

// Attributes and SKUs stay raw JSON here and are read in a second pass by stored_items, so a bad
// element is reported by the stored record's own reader. Images, voice and video stay raw up to
// the record builder.
struct SubjectWire {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> category_id;
  std::optional<std::string> category_name;
  std::optional<std::string> kind;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<Json>> attributes;
  std::optional<Json> images;
  std::optional<Json> voice;
  std::optional<Json> video;
  std::optional<std::string> brand_id;
  std::optional<std::vector<Json>> skus;
};

// An optional id lets a request without one through the reader, so that the delete handlers can
// answer with their own refusal for a missing id.
struct SubjectDeleteWire {
  std::optional<std::string> id;
};

}  // namespace

}  // namespace vantor::store

namespace vantor {

VANTOR_RECORD(store::SubjectCategoryWire, "SubjectCategoryMutationInput",
    optional("id", &store::SubjectCategoryWire::id), required("name", &store::SubjectCategoryWire::name));

// Only the name must be present. A missing id is legal when creating, and save_subject refuses it
// when updating.
VANTOR_RECORD(store::SubjectWire, "SubjectMutationInput",
    optional("id", &R::id), required("name", &R::name), optional("categoryId", &R::category_id),
    optional("categoryName", &R::category_name), optional("kind", &R::kind),
    optional("description", &R::description), optional("tags", &R::tags),
    optional("attributes", &R::attributes), optional("images", &R::images), optional("voice", &R::voice),
    optional("video", &R::video), optional("brandId", &R::brand_id), optional("skus", &R::skus));

VANTOR_RECORD(store::SubjectDeleteWire, "SubjectDeleteRequest", optional("id", &store::SubjectDeleteWire::id));

}  // namespace vantor

namespace vantor::store {

namespace {

// The stored records' own reader for each element of a list the request gave.
template <class Item>
Result<std::optional<std::vector<Item>>> stored_items(const std::optional<std::vector<Json>>& given,
                                                      std::string_view key) {
  // An absent list stays absent instead of becoming an empty one.
  if (!given) return std::optional<std::vector<Item>>();
  std::vector<Item> items;
  for (std::size_t index = 0; index < given->size(); ++index) {
    auto item = record_io::from_value<Item>((*given)[index]);
    // The first element that cannot be read ends the whole list; no partial list is returned.
    if (!item) return fail(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return std::optional<std::vector<Item>>(std::move(items));
}

}  // namespace

namespace {

// The mutation requests are read as typed records (an object or the array of its values,
// unknown keys skipped) and refused with the reader's own text after the channel's words.
template <class Wire>
Result<Wire> read_typed_request(const Json& payload, std::string_view refusal) {
  Wire wire;
  std::string error;
  // The reader gets a copy, so the caller's payload stays as it was. A failure reads as the
  // channel's words followed directly by the reader's text, which is why both constants end in a
  // colon and a space.
  if (!record_io::read_record_value_impl(Json(payload), wire, error)) return fail(std::string(refusal) + error);
  return wire;
}

constexpr std::string_view kBadCategoryRequest = "分类参数无效: ";
constexpr std::string_view kBadSubjectRequest = "资产参数无效: ";

}  // namespace

Result<SubjectCategoryMutationInput> read_subject_category_request(const Json& payload) {
  auto wire = read_typed_request<SubjectCategoryWire>(payload, kBadCategoryRequest);
  if (!wire) return fail(std::move(wire.error()));
  return SubjectCategoryMutationInput{std::move(wire->id), std::move(wire->name)};
}

Result<SubjectMutationInput> read_subject_mutation_request(const Json& payload) {
  auto wire = read_typed_request<SubjectWire>(payload, kBadSubjectRequest);
  if (!wire) return fail(std::move(wire.error()));
  // The elements are read before anything is moved into the request, and their errors get the same
  // opening words as errors of the outer object, so a caller sees one form of message for both.
  auto attributes = stored_items<SubjectAttribute>(wire->attributes, "attributes");
  if (!attributes) return fail(std::string(kBadSubjectRequest) + attributes.error().message());
  auto skus = stored_items<SubjectSku>(wire->skus, "skus");
  if (!skus) return fail(std::string(kBadSubjectRequest) + skus.error().message());
  SubjectMutationInput request;
  request.id = std::move(wire->id);
  request.name = std::move(wire->name);
  request.category_id = std::move(wire->category_id);
  request.description = std::move(wire->description);
  request.tags = std::move(wire->tags);
  request.attributes = std::move(*attributes);
  request.images = std::move(wire->images);
  request.voice = std::move(wire->voice);
  request.video = std::move(wire->video);
  request.brand_id = std::move(wire->brand_id);
  request.skus = std::move(*skus);
  return request;
}

// Unlike the two readers above, this one passes the reader's error on without words of its own,
// and puts the id through normalize_optional_string before a handler sees it.
Result<SubjectDeleteRequest> read_subject_delete_request(const Json& payload) {
  auto wire = record_io::read_request<SubjectDeleteWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return SubjectDeleteRequest{normalize_optional_string(std::move(wire->id))};
}

namespace {

// Brand and product categories are recognised by these names, not by an id or a flag. Renaming a
// category to or from one of them therefore changes which binding rules apply to the subjects in
// it.
constexpr std::string_view kBrandCategory = "品牌";
constexpr std::string_view kProductCategory = "商品";
constexpr std::string_view kBadSubjectId = "资产 id 不能用作文件夹名";


// Handlers return this before they write any library file, so a refused request leaves the files
// to which the library is saved untouched. Use it for a rule the user can act on, and fail for
// errors of the system.
Json refusal(std::string_view text) { return Json{{"success", false}, {"error", text}}; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, so "Shoes" equals "sHOES", while the bytes of non-ASCII letters must
    // match exactly. No locale takes part.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The pointer leads into the given vector, so it lasts only until that vector grows, shrinks or is
// moved from. Null means that no category has the id.
const SubjectCategory* find_category(const std::vector<SubjectCategory>& categories, std::string_view id) {
  for (const auto& category : categories) {
    if (category.id == id) return &category;
  }
  return nullptr;
}

// Gives a pointer that can be written through, which save_subject uses to replace a record in
// place; the same limits on its life apply.
SubjectRecord* find_subject(std::vector<SubjectRecord>& subjects, std::string_view id) {
  for (auto& subject : subjects) {
    if (subject.id == id) return &subject;
  }
  return nullptr;
}

// An absent id or one that matches no category gives false, so a subject without a category is
// neither a brand nor a product. The stored name is trimmed before it is compared.
bool category_named(const std::vector<SubjectCategory>& categories,
                    const std::optional<std::string>& category_id, std::string_view name) {
  if (!category_id) return false;
  const SubjectCategory* category = find_category(categories, *category_id);
  return category && trim_text(category->name) == name;
}

// Treats blank text like absent text and trims the rest: "  b1 " becomes "b1", and "   " becomes
// nothing.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_text(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string file_url(const std::string& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url.push_back(static_cast<char>(c));
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 0x0F];
    }
  }
  return url;
}

// Runs the last steps every change shares: the files, then the store.
Result<void> save_library(const SubjectLibraryContext& context, const std::filesystem::path& library_dir,
                          SubjectLibrarySnapshot library) {
  // When writing the files fails, the store keeps its old lists. Only after both files are written
  // is the snapshot moved away.
  if (auto written = persist_subjects_workspace(library_dir, library.categories, library.subjects); !written) {
    return written;
  }
  return context.replace(std::move(library));
}

// Owns both the folder and the snapshot, so the handlers can edit the lists freely before anything
// is saved.
struct Prepared {
  std::filesystem::path library_dir;
  SubjectLibrarySnapshot library;
};

// Call it with the library mutex held and after ensure_hydrated, as each handler does; otherwise
// another change could be saved between this snapshot and its replacement, and be overwritten.
Result<Prepared> folder_and_snapshot(const SubjectLibraryContext& context) {
  auto library_dir = context.subjects_root();
  if (!library_dir) return fail(std::move(library_dir.error()));
  auto library = context.snapshot();
  if (!library) return fail(std::move(library.error()));
  return Prepared{std::move(*library_dir), std::move(*library)};
}

// Create and update of a subject share everything after the request is read.
Result<Json> save_subject(const SubjectLibraryContext& context, const SubjectMutationInput* request, bool update) {
  // A unique_lock rather than a lock_guard, because the lock is given up before the function ends.
  std::unique_lock lock(subject_library_mutex());
  if (auto hydrated = context.ensure_hydrated(); !hydrated) return fail(std::move(hydrated.error()));
  // Must come before the update branch below, which dereferences the id without checking it again.
  if (update && !request->id) return refusal("缺少资产 id");
  if (trim_text(request->name).empty()) return refusal("资产名称不能为空");

  auto prepared = folder_and_snapshot(context);
  if (!prepared) return fail(std::move(prepared.error()));
  auto& [library_dir, library] = *prepared;

  // An empty category id means no category and is not looked up. Any other text must match an
  // existing id exactly, spaces included.
  const bool names_category = request->category_id && !request->category_id->empty();
  SubjectRecord* stored = nullptr;
  if (!update) {
    // A create may bring its own id, but not one already taken, since a second record would share
    // the first one's folder. An id of "" passes this test and is refused by the next.
    if (request->id && find_subject(library.subjects, *request->id)) return refusal("资产已存在");
    if (request->id && !is_subject_folder_name(*request->id)) return refusal(kBadSubjectId);
    if (names_category && !find_category(library.categories, *request->category_id)) {
      return refusal("分类不存在");
    }
  } else {
    if (names_category && !find_category(library.categories, *request->category_id)) {
      return refusal("分类不存在");
    }
    // This points into the snapshot's list and stays valid because an update adds nothing to that
    // list. It must not be used once the library has been moved into save_library.
    stored = find_subject(library.subjects, *request->id);
    if (!stored) return refusal("资产不存在");
    if (!is_subject_folder_name(*request->id)) return refusal(kBadSubjectId);
  }
  // Runs against the lists as they were before this change, so during an update the subject still
  // appears with its old category.
  if (auto refused = validate_subject_brand_binding(*request, library.categories, library.subjects)) {
    return refusal(*refused);
  }

  // A context without a builder of its own falls back to the one below, which refuses media. A
  // null stored record tells the builder that this is a create.
  const auto& build = context.build_record ? context.build_record : build_subject_record_without_media;
  auto record = build(library_dir, *request, stored);
  if (!record) return fail(std::move(record.error()));
  // A builder must not name a folder outside the library, whatever id it chose.
  if (!is_subject_folder_name(record->id)) return refusal(kBadSubjectId);
  // An update overwrites the element in place, so the subject keeps its position in the catalog; a
  // new one goes to the end. Both copy the record, because it is still needed for the callback and
  // the answer after the library is moved away.
  if (stored) {
    *stored = *record;
  } else {
    library.subjects.push_back(*record);
  }
  if (auto saved = save_library(context, library_dir, std::move(library)); !saved) {
    return fail(std::move(saved.error()));
  }
  // The callback runs without the lock, so a slow one does not hold up other changes, and one that
  // takes the library mutex itself does not deadlock. It is reached only when the files and the
  // store have both been updated.
  lock.unlock();
  if (context.after_subject_saved) context.after_subject_saved(*record);
  return Json{{"success", true}, {"subject", record_io::to_value(*record)}};
}

}  // namespace

// Copies both lists, so edits to the snapshot do not reach the originals until
// replace_subject_library puts them back.
SubjectLibrarySnapshot subject_library_snapshot(const std::vector<SubjectCategory>& categories,
                                                const std::vector<SubjectRecord>& subjects) {
  return SubjectLibrarySnapshot{categories, subjects};
}

// Both lists are replaced whole, so pointers and references to the old elements must not be used
// afterwards.
void replace_subject_library(std::vector<SubjectCategory>& categories,
                             std::vector<SubjectRecord>& subjects, SubjectLibrarySnapshot library) {
  categories = std::move(library.categories);
  subjects = std::move(library.subjects);
}

// One mutex for the whole process, created on first use in a way the language makes thread-safe.
// The handlers hold it from hydrating until the store is replaced, so two changes cannot start
// from the same snapshot and lose one of them. It is not recursive: code running under it must not
// call a handler.
std::mutex& subject_library_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Ensures that joining the id to the library folder names an entry directly inside it. "." would
// be the library itself and ".." its parent, and either would be fatal in the recursive removal of
// a delete; "a/b" would reach a level deeper. Names such as "..." or ".x" are allowed.
bool is_subject_folder_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

// Gives the refusal's text, or nothing when the binding is allowed. The category comes from the
// request, not from the stored record, so an update is judged by what the subject is about to
// become.
std::optional<std::string> validate_subject_brand_binding(const SubjectMutationInput& request,
                                                          const std::vector<SubjectCategory>& categories,
                                                          const std::vector<SubjectRecord>& subjects) {
  const std::optional<std::string> brand_id = non_blank(request.brand_id);
  if (category_named(categories, request.category_id, kProductCategory)) {
    // A product need not have a brand, and its SKUs are not checked here.
    if (!brand_id) return std::nullopt;
    const SubjectRecord* brand = nullptr;
    for (const auto& subject : subjects) {
      if (subject.id == *brand_id) {
        brand = &subject;
        break;
      }
    }
    if (!brand) return "绑定的品牌不存在";
    // The brand's category is read from the stored list, so a product cannot be bound to another
    // product or to a subject without a category.
    if (!category_named(categories, brand->category_id, kBrandCategory)) return "商品只能绑定品牌类资产";
    // Reached when an update moves a brand into the product category and binds it to itself: its
    // stored record still counts as a brand, so the check before this one passes.
    if (request.id && brand->id == *request.id) return "商品不能绑定自身为品牌";
    return std::nullopt;
  }
  if (brand_id) return "只有商品资产可以绑定品牌";
  if (request.skus) {
    for (const auto& sku : *request.skus) {
      // Only SKUs with a name count: rows named "" and "  " pass for a subject that is not a
      // product, while one named "Red" is refused.
      if (!trim_text(sku.name).empty()) return "只有商品资产可以创建 SKU";
    }
  }
  return std::nullopt;
}

// Rebuilds the absolute paths and URLs from the library folder and the relative paths, discarding
// what the record held before, so values from an earlier folder or image list do not linger. The
// first image becomes the primary preview; with no images there is none.
SubjectRecord hydrated_subject_record(const std::filesystem::path& library_dir, SubjectRecord record) {
  const std::filesystem::path folder = library_dir / record.id;
  record.absolute_image_paths = absolute_subject_image_paths(folder, record.image_paths);
  record.preview_urls.clear();
  for (const auto& path : record.absolute_image_paths) record.preview_urls.push_back(file_url(path));
  record.primary_preview_url.reset();
  if (!record.preview_urls.empty()) record.primary_preview_url = record.preview_urls.front();

  auto derive = [&](const std::optional<std::string>& relative, std::optional<std::string>& absolute,
                    std::optional<std::string>& url) {
    absolute.reset();
    url.reset();
    if (!relative) return;
    // Wraps the single path in a list to reuse the image helper; front() relies on the helper
    // returning at least one path for it.
    absolute = absolute_subject_image_paths(folder, {*relative}).front();
    url = file_url(*absolute);
  };
  derive(record.voice_path, record.absolute_voice_path, record.voice_preview_url);
  derive(record.video_path, record.absolute_video_path, record.video_preview_url);
  return record;
}

// Leaves out the absolute paths and preview URLs, which hydrated_subject_record can derive again
// from the relative paths. Absent optional values are written as null, so every item has the same
// keys.
Json subject_catalog_item(const SubjectRecord& subject) {
  const auto text_or_null = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
  return Json{
      {"attributes", record_io::to_value(subject.attributes)},
      {"brandId", text_or_null(subject.brand_id)},
      {"categoryId", text_or_null(subject.category_id)},
      {"createdAt", subject.created_at},
      {"description", text_or_null(subject.description)},
      {"id", subject.id},
      {"imagePaths", subject.image_paths},
      {"name", subject.name},
      {"skus", record_io::to_value(subject.skus)},
      {"tags", subject.tags},
      {"updatedAt", subject.updated_at},
      {"videoPath", text_or_null(subject.video_path)},
      {"voice", subject.voice ? *subject.voice : Json(nullptr)},
      {"voicePath", text_or_null(subject.voice_path)},
      {"voiceScript", text_or_null(subject.voice_script)},
  };
}

Result<void> persist_subjects_workspace(const std::filesystem::path& library_dir,
                                        const std::vector<SubjectCategory>& categories,
                                        const std::vector<SubjectRecord>& subjects) {
  std::error_code error;
  // A folder that already exists is no error here. With the error code overload, a failure comes
  // back as a result instead of an exception.
  std::filesystem::create_directories(library_dir, error);
  if (error) return fail(error.message());
  Json categories_file{{"categories", record_io::to_value(categories)}};
  Json items = Json::array();
  for (const SubjectRecord& subject : subjects) items.push_back(subject_catalog_item(subject));
  Json catalog_file{{"subjects", std::move(items)}};
  // The categories go first, and when that write fails the catalog is not touched. Each file is
  // replaced as a whole.
  if (auto written = platform::replace_file_atomically(library_dir / "categories.json", dump_pretty(categories_file)); !written) {
    return written;
  }
  return platform::replace_file_atomically(library_dir / "catalog.json", dump_pretty(catalog_file));
}

Result<SubjectRecord> build_subject_record_without_media(const std::filesystem::path& library_dir,
                                                         const SubjectMutationInput& request,
                                                         const SubjectRecord* stored) {
  // Checked before the general refusal of media, so six images give the message about the limit,
  // while one to five give the message that media cannot be saved.
  if (request.images && request.images->is_array() && request.images->size() > 5) {
    return fail("资产最多只能保存 5 张图片");
  }
  auto carries = [](const std::optional<Json>& media) {
    // An empty array counts as no media, so a form that sends empty lists can still be saved.
    return media && !(media->is_array() && media->empty());
  };
  if (carries(request.images) || carries(request.voice) || carries(request.video)) {
    return fail("暂不支持保存资产媒体文件");
  }
  // Starting from the stored record keeps what the lines below do not set, such as image, voice
  // and video paths and the creation time.
  SubjectRecord record = stored ? *stored : SubjectRecord{};
  const std::string now = now_iso();
  record.id = request.id ? *request.id : make_id("subject");
  record.name = std::string(trim_text(request.name));
  record.category_id = non_blank(request.category_id);
  // The request replaces these fields outright rather than merging them: an update that leaves out
  // the description clears it, and one that leaves out tags, attributes or SKUs empties them.
  record.description = request.description;
  record.tags = request.tags.value_or(std::vector<std::string>{});
  record.attributes = normalize_subject_attributes(request.attributes.value_or(std::vector<SubjectAttribute>{}));
  record.brand_id = non_blank(request.brand_id);
  record.skus = normalize_subject_skus(request.skus.value_or(std::vector<SubjectSku>{}));
  // Both times come from one reading of the clock, so a new subject's two times are equal; an
  // update moves only the second.
  if (!stored) record.created_at = now;
  record.updated_at = now;
  return hydrated_subject_record(library_dir, std::move(record));
}

// An id in the request is not read; a new one is always made.
Result<Json> handle_subject_category_create(const SubjectLibraryContext& context,
                                            const SubjectCategoryMutationInput& given) {
  std::lock_guard lock(subject_library_mutex());
  if (auto hydrated = context.ensure_hydrated(); !hydrated) return fail(std::move(hydrated.error()));
  const SubjectCategoryMutationInput* request = &given;
  const std::string name(trim_text(request->name));
  if (name.empty()) return refusal("分类名称不能为空");

  auto prepared = folder_and_snapshot(context);
  if (!prepared) return fail(std::move(prepared.error()));
  auto& [library_dir, library] = *prepared;
  for (const auto& category : library.categories) {
    // The name is compared with each existing one regardless of ASCII case, so with "Shoes"
    // present, "shoes" is refused.
    if (equals_ignoring_ascii_case(category.name, name)) return refusal("分类名称已存在");
  }
  const std::string now = now_iso();
  SubjectCategory category{make_id("category"), name, now, now};
  // Stored as a copy, because the answer needs the category after the library has been moved into
  // the store.
  library.categories.push_back(category);
  if (auto saved = save_library(context, library_dir, std::move(library)); !saved) {
    return fail(std::move(saved.error()));
  }
  return Json{{"success", true}, {"category", record_io::to_value(category)}};
}

Result<Json> handle_subject_category_update(const SubjectLibraryContext& context,
                                            const SubjectCategoryMutationInput& given) {
  std::lock_guard lock(subject_library_mutex());
  if (auto hydrated = context.ensure_hydrated(); !hydrated) return fail(std::move(hydrated.error()));
  const SubjectCategoryMutationInput* request = &given;
  if (!request->id) return refusal("缺少分类 id");
  const std::string name(trim_text(request->name));
  if (name.empty()) return refusal("分类名称不能为空");

  auto prepared = folder_and_snapshot(context);
  if (!prepared) return fail(std::move(prepared.error()));
  auto& [library_dir, library] = *prepared;
  for (const auto& category : library.categories) {
    // The category's own entry is skipped, so changing only the case, "Shoes" to "SHOES", is
    // allowed. As this loop runs before the id is looked up, an unknown id with a taken name gets
    // the duplicate answer.
    if (category.id != *request->id && equals_ignoring_ascii_case(category.name, name)) {
      return refusal("分类名称已存在");
    }
  }
  auto found = std::find_if(library.categories.begin(), library.categories.end(),
                            [&](const SubjectCategory& category) { return category.id == *request->id; });
  if (found == library.categories.end()) return refusal("分类不存在");
  found->name = name;
  found->updated_at = now_iso();
  // Copied before the save, since the iterator must not be used once the library is moved away.
  SubjectCategory changed = *found;
  if (auto saved = save_library(context, library_dir, std::move(library)); !saved) {
    return fail(std::move(saved.error()));
  }
  return Json{{"success", true}, {"category", record_io::to_value(changed)}};
}

Result<Json> handle_subject_category_delete(const SubjectLibraryContext& context, const SubjectDeleteRequest& request) {
  std::lock_guard lock(subject_library_mutex());
  if (auto hydrated = context.ensure_hydrated(); !hydrated) return fail(std::move(hydrated.error()));
  const std::optional<std::string>& id = request.id;
  if (!id) return refusal("缺少分类 id");

  auto prepared = folder_and_snapshot(context);
  if (!prepared) return fail(std::move(prepared.error()));
  auto& [library_dir, library] = *prepared;
  for (const auto& subject : library.subjects) {
    // A category in use cannot be deleted, which keeps subjects from pointing at a category that
    // is gone. A subject without a category never matches, as an absent optional is not equal to
    // any text.
    if (subject.category_id == *id) return refusal("仍有资产使用该分类，无法删除");
  }
  // The number of erased entries doubles as the check that the category exists: zero means nothing
  // matched, and nothing has been written yet.
  if (std::erase_if(library.categories, [&](const SubjectCategory& category) { return category.id == *id; }) == 0) {
    return refusal("分类不存在");
  }
  if (auto saved = save_library(context, library_dir, std::move(library)); !saved) {
    return fail(std::move(saved.error()));
  }
  return Json{{"success", true}};
}

Result<Json> handle_subject_create(const SubjectLibraryContext& context, const SubjectMutationInput& request) {
  return save_subject(context, &request, false);
}

Result<Json> handle_subject_update(const SubjectLibraryContext& context, const SubjectMutationInput& request) {
  return save_subject(context, &request, true);
}

Result<Json> handle_subject_delete(const SubjectLibraryContext& context, const SubjectDeleteRequest& request) {
  std::lock_guard lock(subject_library_mutex());
  if (auto hydrated = context.ensure_hydrated(); !hydrated) return fail(std::move(hydrated.error()));
  const std::optional<std::string>& id = request.id;
  if (!id) return refusal("缺少资产 id");

  auto prepared = folder_and_snapshot(context);
  if (!prepared) return fail(std::move(prepared.error()));
  auto& [library_dir, library] = *prepared;
  // Only a subject in the brand category is checked for products bound to it; for others the
  // search is skipped. Without this check, those products would keep the id of a brand that no
  // longer exists.
  if (const SubjectRecord* subject = find_subject(library.subjects, *id);
      subject && category_named(library.categories, subject->category_id, kBrandCategory)) {
    for (const auto& other : library.subjects) {
      if (other.brand_id == *id) return refusal("仍有商品绑定该品牌，无法删除");
    }
  }
  if (std::erase_if(library.subjects, [&](const SubjectRecord& subject) { return subject.id == *id; }) == 0) {
    return refusal("资产不存在");
  }
  // Does the steps of save_library separately, because the folder is removed between them: the
  // catalog stops listing the subject before its files go, so a failed write leaves the folder in
  // place.
  if (auto written = persist_subjects_workspace(library_dir, library.categories, library.subjects); !written) {
    return fail(std::move(written.error()));
  }
  // Only an id that names a folder directly inside the library may lead to a removal.
  if (is_subject_folder_name(*id)) {
    const std::filesystem::path folder = library_dir / *id;
    std::error_code error;
    // Looks at the entry itself without following a link, so a link whose target is missing is
    // still found, and remove_all deletes a link rather than what it points to. A subject that has
    // no folder passes without error.
    if (std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
      std::filesystem::remove_all(folder, error);
      if (error) return fail(error.message());
    }
  }
  // Comes last, so the store drops the subject only once its folder is gone or there was none to
  // remove.
  if (auto replaced = context.replace(std::move(library)); !replaced) return fail(std::move(replaced.error()));
  return Json{{"success", true}};
}

}  // namespace vantor::store
