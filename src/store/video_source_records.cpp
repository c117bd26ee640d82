#include "store/video_source_records.h"

#include "record_io/codec.h"

namespace vantor {

// The secret reads as an optional text and is never written: both written forms hold
// null, so the store file and any value built from a binding stay free of it.
template <>
struct record_io::Codec<store::BindingSecret> {
  static bool read_text(JsonCursor& cursor, store::BindingSecret& out) {
    return Codec<std::optional<std::string>>::read_text(cursor, out);
  }
  static bool read_value(Json&& value, store::BindingSecret& out, std::string& error) {
    return Codec<std::optional<std::string>>::read_value(std::move(value), out, error);
  }
  static OrderedJson to_ordered(const store::BindingSecret&) { return nullptr; }
  static Json to_value(const store::BindingSecret&) { return nullptr; }
};

VANTOR_RECORD(store::YoutubeVideoRecord, "YoutubeVideoRecord",
    required("id", &R::id), required("videoId", &R::video_id), required("videoUrl", &R::video_url),
    required("title", &R::title), optional("originalTitle", &R::original_title),
    required("description", &R::description), optional("summary", &R::summary),
    required("thumbnailUrl", &R::thumbnail_url), required("hasSubtitle", &R::has_subtitle),
    optional("subtitleContent", &R::subtitle_content), optional("subtitleError", &R::subtitle_error),
    optional("status", &R::status), required("createdAt", &R::created_at),
    optional("folderPath", &R::folder_path));

VANTOR_RECORD(store::DocumentKnowledgeSourceRecord, "DocumentKnowledgeSourceRecord",
    required("id", &R::id), required("kind", &R::kind), required("name", &R::name),
    required("rootPath", &R::root_path), required("locked", &R::locked), required("indexing", &R::indexing),
    optional("indexError", &R::index_error), required("fileCount", &R::file_count),
    required("sampleFiles", &R::sample_files), required("createdAt", &R::created_at),
    required("updatedAt", &R::updated_at));

VANTOR_RECORD(store::WechatOfficialBindingRecord, "WechatOfficialBindingRecord",
    required("id", &R::id), required("name", &R::name), required("appId", &R::app_id),
    // Absent when missing or null, like an optional key; its written value is null.
    Field<R, store::BindingSecret>{"secret", &R::secret, Missing::absent},
    required("createdAt", &R::created_at), required("updatedAt", &R::updated_at),
    optional("verifiedAt", &R::verified_at), required("isActive", &R::is_active));

}  // namespace vantor

namespace vantor::store {

VANTOR_DEFINE_RECORD_IO(YoutubeVideoRecord)
VANTOR_DEFINE_RECORD_IO(DocumentKnowledgeSourceRecord)
VANTOR_DEFINE_RECORD_IO(WechatOfficialBindingRecord)

std::string binding_secret_key(std::string_view binding_id) {
  return fmt::format("wechat-official-binding/{}", binding_id);
}

Result<void> settle_binding_secrets(std::vector<WechatOfficialBindingRecord>& bindings,
                                    BindingSecretStore& store) {
  Result<void> first_error;
  auto keep_first = [&](Result<void> outcome, std::string_view binding_id) {
    if (!outcome && first_error) {
      first_error = fail(fmt::format("credential store, binding {}: {}", binding_id,
                                     outcome.error()));
    }
  };
  for (auto& binding : bindings) {
    const std::string key = binding_secret_key(binding.id);
    if (binding.secret) {
      // An older document held the secret in the clear. It stays in memory either
      // way; only a successful write makes the credential store its lasting home.
      keep_first(store.write_secret(key, *binding.secret), binding.id);
      continue;
    }
    auto kept = store.read_secret(key);
    if (!kept) {
      keep_first(fail(kept.error()), binding.id);
      continue;
    }
    if (*kept) binding.secret = std::move(**kept);
  }
  return first_error;
}

Result<void> store_binding_secret(const WechatOfficialBindingRecord& binding,
                                  BindingSecretStore& store) {
  const std::string key = binding_secret_key(binding.id);
  if (!binding.secret) return store.remove_secret(key);
  return store.write_secret(key, *binding.secret);
}

Result<void> forget_binding_secret(std::string_view binding_id, BindingSecretStore& store) {
  return store.remove_secret(binding_secret_key(binding_id));
}

}  // namespace vantor::store
