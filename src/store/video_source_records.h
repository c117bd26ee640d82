#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"

namespace vantor::store {

// A YouTube video saved into the knowledge base (store key "youtubeVideos").
struct YoutubeVideoRecord {
  std::string id;
  std::string video_id;
  std::string video_url;
  std::string title;
  std::optional<std::string> original_title;
  std::string description;
  std::optional<std::string> summary;
  std::string thumbnail_url;
  bool has_subtitle = false;  // required when read: a missing flag is not false
  std::optional<std::string> subtitle_content;
  std::optional<std::string> subtitle_error;
  std::optional<std::string> status;  // "processing", "completed" or "failed"
  std::string created_at;
  std::optional<std::string> folder_path;

  bool operator==(const YoutubeVideoRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(YoutubeVideoRecord);

// A source of documents for the knowledge base (store key "documentSources").
struct DocumentKnowledgeSourceRecord {
  std::string id;
  std::string kind;  // "tracked-folder", "obsidian-vault", "copied-file" or "docs"
  std::string name;
  std::string root_path;
  bool locked = false;
  bool indexing = false;
  std::optional<std::string> index_error;
  std::int64_t file_count = 0;
  std::vector<std::string> sample_files;
  std::string created_at;
  std::string updated_at;

  bool operator==(const DocumentKnowledgeSourceRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(DocumentKnowledgeSourceRecord);

// An app secret held in memory only. Read from the store document like any optional
// text (older documents hold it in the clear), but every written form carries null in
// its place: the secret itself lives in the credential store, keyed by the binding id.
struct BindingSecret : std::optional<std::string> {
  using std::optional<std::string>::optional;
  using std::optional<std::string>::operator=;

  // The optional's own comparison; without it the binding's == finds the optional's
  // templates ambiguous and is deleted.
  friend bool operator==(const BindingSecret& a, const BindingSecret& b) {
    return static_cast<const std::optional<std::string>&>(a) == static_cast<const std::optional<std::string>&>(b);
  }
};

// A WeChat official account bound by app id and secret (store key
// "wechatOfficialBindings"). It has no value form: the front end sees bindings only
// through a public view that leaves the secret out.
struct WechatOfficialBindingRecord {
  std::string id;
  std::string name;
  std::string app_id;
  BindingSecret secret;  // always written as null
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> verified_at;
  bool is_active = false;  // required when read

  bool operator==(const WechatOfficialBindingRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(WechatOfficialBindingRecord);

// What the bindings need of the platform's credential store: one secret text per key.
class BindingSecretStore {
 public:
  virtual ~BindingSecretStore() = default;
  // The secret under `key`, or nothing when there is no entry.
  virtual Result<std::optional<std::string>> read_secret(std::string_view key) = 0;
  virtual Result<void> write_secret(std::string_view key, std::string_view secret) = 0;
  // Removing a key that has no entry succeeds.
  virtual Result<void> remove_secret(std::string_view key) = 0;
};

// The credential store key of a binding's secret.
std::string binding_secret_key(std::string_view binding_id);

// After the store document was read: a secret that the document held in the clear is
// moved into the credential store (the next save writes null in its place); a binding
// without one takes the credential store's entry for its id, or stays without a
// secret. Every binding is settled even when one fails; the first error is returned,
// and never carries a secret.
Result<void> settle_binding_secrets(std::vector<WechatOfficialBindingRecord>& bindings,
                                    BindingSecretStore& store);

// Keeps a binding's secret in the credential store (when it is added or its secret
// changes). A binding without a secret removes the entry.
Result<void> store_binding_secret(const WechatOfficialBindingRecord& binding,
                                  BindingSecretStore& store);

// Removes the secret of a binding that is being removed.
Result<void> forget_binding_secret(std::string_view binding_id, BindingSecretStore& store);

}  // namespace vantor::store
