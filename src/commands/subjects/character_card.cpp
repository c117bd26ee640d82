#include "commands/subjects/character_card.h"

#include <array>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/generation/image_generation.h"
#include "persistence/saved_store_change.h"
#include "library/media_catalog.h"
#include "persistence/store_access.h"
#include "platform/atomic_file.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "store/subject_library.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/loaders/subject_files.h"
#include "workspace/local_files.h"

namespace vantor::commands::subjects {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCharacterCategory = "角色";
constexpr std::string_view kGenderKey = "性别";
constexpr std::string_view kAgeKey = "年龄";
constexpr std::size_t kMaxImages = 5;

constexpr const char* kPromptHead =
    "给这个角色制作一张影视角色信息卡，横版构图，16:9比例，白色背景，基于参考图保持角色脸型、发型、服装、年龄感和整体气质一致。"
    "需要有角色展开三视图、身体配饰细节和各类情绪的表情特写。人物属性设定放左下角，使用中文小字。";
constexpr const char* kPromptTail = "避免水印、logo、二维码、乱码文字、重复脸、额外角色、prompt字样。";

Json card_refusal(std::string_view text) { return Json{{"error", text}, {"success", false}}; }

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  return fmt::format("{}", fmt::join(items, separator));
}

// "jpg", "webp" or "png" from the file's extension; the bytes are copied as they are.
std::string card_extension(const fs::path& source) {
  std::string extension = source.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  extension = ascii_lower(extension);
  if (extension == "jpg" || extension == "jpeg") return "jpg";
  if (extension == "webp") return "webp";
  return "png";
}

}  // namespace

std::optional<std::string> subject_attribute_value(const std::vector<store::SubjectAttribute>& attributes,
                                                   std::string_view key) {
  for (const store::SubjectAttribute& attribute : attributes) {
    if (trim_text(attribute.key) != key) continue;
    const std::string_view value = trim_text(attribute.value);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::string build_character_card_prompt(const store::SubjectRecord& subject, std::string_view category_name) {
  std::vector<std::string> lines;
  lines.push_back("名称: " + subject.name);
  if (!trim_text(category_name).empty()) lines.push_back("类别: " + std::string(category_name));
  if (auto gender = subject_attribute_value(subject.attributes, kGenderKey)) lines.push_back("性别: " + *gender);
  if (auto age = subject_attribute_value(subject.attributes, kAgeKey)) lines.push_back("年龄: " + *age);
  if (subject.description && !trim_text(*subject.description).empty()) {
    lines.push_back("描述: " + std::string(trim_text(*subject.description)));
  }
  if (!subject.tags.empty()) lines.push_back("标签: " + join(subject.tags, ", "));
  std::vector<std::string> further;
  for (const store::SubjectAttribute& attribute : subject.attributes) {
    const std::string_view key = trim_text(attribute.key);
    if (key == kGenderKey || key == kAgeKey) continue;
    const std::string_view value = trim_text(attribute.value);
    if (!key.empty() && !value.empty()) {
      further.push_back(fmt::format("{}: {}", key, value));
    } else if (!key.empty() || !value.empty()) {
      further.emplace_back(key.empty() ? value : key);
    }
  }
  if (!further.empty()) lines.push_back("扩展属性: " + join(further, "; "));
  return fmt::format("{}\n角色资料：\n{}\n{}", kPromptHead, join(lines, "\n"), kPromptTail);
}

Result<std::string> copy_generated_card_to_subject(const fs::path& library_dir, std::string_view subject_id,
                                                   const fs::path& generated) {
  if (!store::is_subject_folder_name(subject_id)) return fail(fmt::format("角色 id 不能作为目录名: {}", subject_id));
  const fs::path folder = library_dir / fs::path(std::string(subject_id));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(error.message());
  const std::string name = fmt::format("character-card-{}.{}", unique_ms(), card_extension(generated));
  const auto relative = workspace::loaders::safe_subject_relative_path(name);
  if (!relative) return fail("角色卡文件名无效");
  fs::copy_file(generated, folder / *relative, fs::copy_options::overwrite_existing, error);
  if (error) {
    // A copy cut off by a full disk leaves a short file under the new name: nothing of a
    // refused copy stays.
    std::error_code ignored;
    fs::remove(folder / *relative, ignored);
    return fail("角色卡写入失败: " + error.message());
  }
  return *relative;
}

Result<Json> handle_subject_generate_character_card(const std::optional<std::string>& subject_id, AppState& state) {
  if (auto hydrated = workspace::loaders::ensure_store_hydrated_for_subjects(state); !hydrated) return fail(hydrated.error());
  const auto id = normalize_optional_string(subject_id);
  if (!id) return card_refusal("缺少角色 id");
  auto library_dir = workspace::loaders::subjects_root(state);
  if (!library_dir) return fail(library_dir.error());

  auto library = persistence::with_store(
      state, [](const store::AppStore& store) { return store::subject_library_snapshot(store.categories, store.subjects); });
  if (!library) return fail(library.error());
  const store::SubjectRecord* subject = nullptr;
  for (const store::SubjectRecord& candidate : library->subjects) {
    if (candidate.id == *id) {
      subject = &candidate;
      break;
    }
  }
  if (subject == nullptr) return card_refusal("角色不存在");
  std::optional<std::string> category_name;
  if (subject->category_id) {
    for (const store::SubjectCategory& category : library->categories) {
      if (category.id != *subject->category_id) continue;
      category_name = std::string(trim_text(category.name));
      break;
    }
  }
  if (category_name != kCharacterCategory) return card_refusal("只有角色类目可以生成角色卡");
  if (subject->absolute_image_paths.empty()) return card_refusal("请先添加角色图片");
  // The card is copied into the subject's folder: an id that cannot name a folder inside
  // the library is refused before the image model is asked at all.
  if (!store::is_subject_folder_name(subject->id)) return card_refusal("角色 id 无效");

  const std::string prompt = build_character_card_prompt(*subject, *category_name);
  const Json request{{"prompt", prompt},
                     {"compiledPrompt", prompt},
                     {"title", subject->name + " 角色卡"},
                     {"projectId", subject->id},
                     {"count", 1},
                     {"generationMode", "reference-guided"},
                     {"referenceImages", Json::array({subject->absolute_image_paths.front()})},
                     {"aspectRatio", "16:9"},
                     {"size", "1536x864"},
                     {"quality", "high"}};
  auto generated = generation::generate_image_assets(state, request);
  if (!generated) return fail(generated.error());
  if (generated->assets.empty()) return card_refusal("角色卡生成失败");
  const store::MediaAssetRecord asset = generated->assets.front();
  std::error_code error;
  if (!asset.absolute_path || !fs::exists(fs::symlink_status(fs::path(*asset.absolute_path), error))) {
    return fail("角色卡生成结果不存在");
  }
  const fs::path generated_file(*asset.absolute_path);
  // A card that cannot be kept leaves neither the generated image nor its copy behind,
  // and the subject and the media library as they were.
  std::optional<fs::path> copied_card;
  auto drop_files = [&] {
    std::error_code ignored;
    fs::remove(generated_file, ignored);
    if (copied_card) fs::remove(*copied_card, ignored);
  };
  auto relative = copy_generated_card_to_subject(*library_dir, *id, generated_file);
  if (!relative) {
    drop_files();
    return fail(relative.error());
  }
  copied_card = *library_dir / fs::path(*id) / fs::path(*relative);

  // Library changes run one at a time: the store write and the rewrite of the library
  // files stay together so another change cannot slip its files in between.
  std::lock_guard library_lock(store::subject_library_mutex());
  struct Updated {
    store::SubjectRecord subject;
    store::SubjectLibrarySnapshot library;
  };
  // The catalogue is rewritten from the store below: assets a killed run left only in
  // the catalogue are folded in first, or that write would drop them.
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  auto before = persistence::StorePartsBefore<&store::AppStore::subjects, &store::AppStore::media_assets>::take(state);
  if (!before) {
    drop_files();
    return fail(before.error());
  }
  // The library's files as they are now, kept so that a refused card can put them back
  // by renaming: on a full disk, writing the old bytes again would fail as well.
  const std::array<fs::path, 2> library_files{*library_dir / "categories.json", *library_dir / "catalog.json"};
  auto kept_files = platform::KeptFileVersions::keep(library_files);
  if (!kept_files) {
    drop_files();
    return fail(kept_files.error());
  }
  // When the library's files or the catalogue cannot take the card, the subject's record
  // and the new asset go back out of the store and the subject files back to what they
  // held before.
  auto undo = [&](const Error& error) -> Result<Json> {
    before->put_back(state);
    if (!kept_files->put_back()) {
      auto restored = persistence::with_store(
          state, [](const store::AppStore& store) { return store::subject_library_snapshot(store.categories, store.subjects); });
      if (restored) (void)store::persist_subjects_workspace(*library_dir, restored->categories, restored->subjects);
    }
    drop_files();
    return fail(error);
  };
  auto updated = persistence::with_store_mut(state, [&](store::AppStore& store) -> std::optional<Updated> {
    for (store::SubjectRecord& stored : store.subjects) {
      if (stored.id != *id) continue;
      std::vector<std::string> images{*relative};
      for (const std::string& image : stored.image_paths) {
        if (image != *relative && images.size() < kMaxImages) images.push_back(image);
      }
      stored.image_paths = std::move(images);
      stored.updated_at = now_iso();
      stored = store::hydrated_subject_record(*library_dir, std::move(stored));
      store.media_assets.push_back(asset);
      return Updated{stored, store::subject_library_snapshot(store.categories, store.subjects)};
    }
    return std::nullopt;
  });
  if (!updated) return undo(updated.error());
  if (!*updated) {
    drop_files();
    return card_refusal("角色不存在");
  }
  if (auto written = store::persist_subjects_workspace(*library_dir, (*updated)->library.categories,
                                                (*updated)->library.subjects);
      !written) {
    return undo(written.error());
  }
  if (auto catalog = vantor::library::persist_media_workspace_catalog(state); !catalog) return undo(catalog.error());
  auto hash = workspace::file_content_hash(generated_file);
  return Json{{"asset", record_io::to_value(asset)},
              {"contentHash", hash ? Json(*hash) : Json(nullptr)},
              {"subject", record_io::to_value((*updated)->subject)},
              {"success", true}};
}

}  // namespace vantor::commands::subjects
