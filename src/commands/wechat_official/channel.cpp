#include "commands/wechat_official/channel.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http_utils/image_sources.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "persistence/saved_store_change.h"
#include "commands/wechat_official/api_client.h"
#include "helpers/relative_paths.h"
#include "persistence/binding_secrets.h"
#include "persistence/store_access.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"
#include "workspace/chat_helpers.h"
#include "workspace/workspace.h"

namespace vantor::commands::wechat_official {

namespace {

// The requests of the channels. Texts are trimmed where they are used, a blank one
// counting as absent.
struct BindRequest {
  std::optional<std::string> app_id;
  std::optional<std::string> secret;
  std::optional<std::string> name;
  std::optional<bool> set_active;  // true when absent
};

struct UnbindRequest {
  std::optional<std::string> binding_id;  // every binding when absent
};

struct CreateDraftRequest {
  std::optional<std::string> content;
  std::optional<std::string> binding_id;
  std::optional<std::string> title;
  std::optional<std::string> source_path;
  // The cover as an uploaded image's media id, under either name.
  std::optional<std::string> thumb_media_id;
  std::optional<std::string> cover_media_id;
  // The cover as an image source to upload, under any of its names.
  std::optional<std::string> cover;
  std::optional<std::string> cover_url;
  std::optional<std::string> thumb_url;
  std::optional<std::string> image_source;
  // The manuscript's metadata as the editor holds it: the cover keys may be found there.
  std::optional<record_io::JsonObject> metadata;
};

}  // namespace
}  // namespace vantor::commands::wechat_official

namespace vantor {

VANTOR_RECORD(commands::wechat_official::BindRequest, "WechatBindRequest",
    optional("appId", &R::app_id), optional("secret", &R::secret), optional("name", &R::name),
    optional("setActive", &R::set_active));

VANTOR_RECORD(commands::wechat_official::UnbindRequest, "WechatUnbindRequest",
    optional("bindingId", &R::binding_id));

VANTOR_RECORD(commands::wechat_official::CreateDraftRequest, "WechatCreateDraftRequest",
    optional("content", &R::content), optional("bindingId", &R::binding_id), optional("title", &R::title),
    optional("sourcePath", &R::source_path), optional("thumbMediaId", &R::thumb_media_id),
    optional("coverMediaId", &R::cover_media_id), optional("cover", &R::cover),
    optional("coverUrl", &R::cover_url), optional("thumbUrl", &R::thumb_url),
    optional("imageSource", &R::image_source), optional("metadata", &R::metadata));

}  // namespace vantor

namespace vantor::commands::wechat_official {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> given_text(const std::optional<std::string>& text) {
  return normalize_optional_string(text);
}

// The first of the texts that is not blank, trimmed.
std::optional<std::string> first_given_text(std::initializer_list<const std::optional<std::string>*> texts) {
  for (const std::optional<std::string>* text : texts) {
    if (auto given = given_text(*text)) return given;
  }
  return std::nullopt;
}

constexpr std::size_t kDigestChars = 120;

Json failure(std::string_view text) { return Json{{"error", text}, {"success", false}}; }

// The first binding with isActive, in list order.
const store::WechatOfficialBindingRecord* active_binding(const std::vector<store::WechatOfficialBindingRecord>& bindings) {
  for (const auto& binding : bindings) {
    if (binding.is_active) return &binding;
  }
  return nullptr;
}

Result<Json> bind(AppState& state, const BindRequest& request) {
  auto app_id = given_text(request.app_id);
  auto secret = given_text(request.secret);
  if (!app_id || !secret) return failure(kMissingAppIdOrSecret);
  const std::string name = given_text(request.name).value_or("微信公众号 " + std::string(take_chars(*app_id, 6)));
  const bool set_active = request.set_active.value_or(true);

  // The token proves the pair; it is not kept. No store lock is held meanwhile.
  auto token = fetch_wechat_access_token(*app_id, *secret);
  if (!token) return fail(token.error());
  const std::string verified_at = now_iso();

  // The secret's lasting home is the credential store (the store file writes null in its
  // place), so it is kept there first, under the binding's id, and the binding is saved
  // after it: a binding the disk refused is never listed without its secret, nor an old
  // one with a secret it was not given. A refused save puts the earlier secret back.
  auto earlier = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<store::WechatOfficialBindingRecord> {
    for (const auto& binding : store.wechat_official_bindings) {
      if (binding.app_id == *app_id) return binding;
    }
    return std::nullopt;
  });
  if (!earlier) return fail(earlier.error());
  store::WechatOfficialBindingRecord keyed;
  keyed.id = *earlier ? (*earlier)->id : make_id("wechat-binding");
  keyed.secret = *secret;
  persistence::CredentialFileBindingSecrets secrets(state.store_path);
  if (auto kept = store::store_binding_secret(keyed, secrets); !kept) return fail(kept.error());

  auto bound = persistence::saved_store_mut<&store::AppStore::wechat_official_bindings>(state, [&](store::AppStore& store) {
    auto& bindings = store.wechat_official_bindings;
    const bool was_empty = bindings.empty();
    if (set_active) {
      for (auto& binding : bindings) binding.is_active = false;
    }
    const std::string now = now_iso();
    for (auto& binding : bindings) {
      if (binding.app_id != *app_id) continue;
      binding.name = name;
      binding.secret = *secret;
      binding.updated_at = now;
      binding.verified_at = verified_at;
      if (set_active) binding.is_active = true;
      return binding;
    }
    store::WechatOfficialBindingRecord added;
    added.id = keyed.id;
    added.name = name;
    added.app_id = *app_id;
    added.secret = *secret;
    added.created_at = now;
    added.updated_at = now;
    added.verified_at = verified_at;
    added.is_active = set_active || was_empty;
    bindings.push_back(added);
    return added;
  });
  if (!bound) {
    if (*earlier) {
      (void)store::store_binding_secret(**earlier, secrets);
    } else {
      // A leftover entry is harmless: its binding id is never made again.
      (void)store::forget_binding_secret(keyed.id, secrets);
    }
    return fail(bound.error());
  }
  return Json{{"binding", wechat_binding_public_value(*bound)}, {"success", true}};
}

Result<Json> unbind(AppState& state, const UnbindRequest& request) {
  auto binding_id = given_text(request.binding_id);
  auto removed = persistence::saved_store_mut<&store::AppStore::wechat_official_bindings>(state, [&](store::AppStore& store) {
    auto& bindings = store.wechat_official_bindings;
    std::vector<std::string> ids;
    std::erase_if(bindings, [&](const store::WechatOfficialBindingRecord& binding) {
      const bool remove = !binding_id || binding.id == *binding_id;
      if (remove) ids.push_back(binding.id);
      return remove;
    });
    if (!bindings.empty() && !active_binding(bindings)) bindings.front().is_active = true;
    return ids;
  });
  if (!removed) return fail(removed.error());
  persistence::CredentialFileBindingSecrets secrets(state.store_path);
  for (const std::string& id : *removed) {
    // A leftover entry is harmless: its binding id is never made again.
    (void)store::forget_binding_secret(id, secrets);
  }
  return Json{{"success", true}};
}

Result<Json> status(AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) {
    Json bindings = Json::array();
    for (const auto& binding : store.wechat_official_bindings) {
      bindings.push_back(wechat_binding_public_value(binding));
    }
    const auto* active = active_binding(store.wechat_official_bindings);
    return Json{{"activeBinding", active ? wechat_binding_public_value(*active) : Json(nullptr)},
                {"bindings", std::move(bindings)},
                {"success", true}};
  });
}

// The media id of a cover already uploaded: the request's own, else its metadata's.
std::optional<std::string> thumb_media_id_of(const CreateDraftRequest& request) {
  if (auto direct = first_given_text({&request.thumb_media_id, &request.cover_media_id})) return direct;
  if (!request.metadata) return std::nullopt;
  return first_payload_string(request.metadata->value, {"thumbMediaId", "coverMediaId"});
}

// The image source of the cover: the request's own, else the one its metadata names.
std::optional<std::string> cover_source_of(const CreateDraftRequest& request) {
  if (auto direct = first_given_text({&request.cover, &request.cover_url, &request.thumb_url, &request.image_source})) {
    return direct;
  }
  if (!request.metadata) return std::nullopt;
  return http_utils::extract_cover_source(Json{{"metadata", request.metadata->value}});
}

// The cover of the article as an uploaded image's media id; nothing when any step fails,
// which only costs the remote draft.
Result<std::optional<std::string>> upload_cover(AppState& state, const CreateDraftRequest& request,
                                                const std::string& token) {
  auto source = cover_source_of(request);
  if (!source) return std::optional<std::string>();
  auto drafts = workspace::wechat_drafts_dir(state);
  if (!drafts) return fail(drafts.error());
  http_utils::ImageSourceLimits limits;
  if (auto root = workspace::workspace_root(state)) limits.workspace_root = *root;
  auto image = http_utils::materialize_image_source(*source, *drafts / "covers", limits);
  if (!image) return std::optional<std::string>();
  auto media_id = upload_wechat_thumb_media(token, fs::path(*image));
  if (!media_id) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*media_id));
}

std::string draft_text(const std::string& title, const store::WechatOfficialBindingRecord& binding,
                       std::string_view source_path, std::string_view content) {
  return fmt::format("# {}\n\n> Binding: {} ({})\n> Source: {}\n> Created: {}\n\n{}", title, binding.name,
                     binding.app_id, source_path, now_iso(), content);
}

Result<Json> create_draft(AppState& state, const CreateDraftRequest& request) {
  auto content = given_text(request.content);
  if (!content) return failure(kEmptyDraftContent);
  auto binding_id = given_text(request.binding_id);
  const std::string title = given_text(request.title).value_or("Untitled");

  // A copy, secret included: the lock is not held while the account is reached.
  auto chosen = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<store::WechatOfficialBindingRecord> {
    const auto& bindings = store.wechat_official_bindings;
    if (binding_id) {
      for (const auto& binding : bindings) {
        if (binding.id == *binding_id) return binding;
      }
    }
    if (const auto* active = active_binding(bindings)) return *active;
    return std::nullopt;
  });
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return failure(kNoBinding);
  const store::WechatOfficialBindingRecord& binding = **chosen;

  const std::string digest(take_chars(*content, kDigestChars));
  std::optional<std::string> thumb_media_id = thumb_media_id_of(request);

  std::optional<std::string> token;
  if (binding.secret) {
    if (auto fetched = fetch_wechat_access_token(binding.app_id, *binding.secret)) {
      token = std::move(*fetched);
    }
  }
  if (!thumb_media_id && token) {
    auto uploaded = upload_cover(state, request, *token);
    if (!uploaded) return fail(uploaded.error());
    thumb_media_id = std::move(*uploaded);
  }

  std::optional<std::string> remote_id;
  if (token && thumb_media_id) {
    if (auto created = create_wechat_remote_draft(*token, title, *content, digest, *thumb_media_id)) {
      remote_id = std::move(*created);
    }
  }
  const bool remote = remote_id.has_value();
  const std::string draft_id = remote ? *remote_id : make_id("wechat-draft");

  auto drafts = workspace::wechat_drafts_dir(state);
  if (!drafts) return fail(drafts.error());
  const fs::path file = *drafts / (helpers::slug_from_relative_path(binding.name) + "-" +
                                   helpers::slug_from_relative_path(draft_id) + ".md");
  const std::string source_path = given_text(request.source_path).value_or("");
  if (auto written = workspace::write_text_file(file, draft_text(title, binding, source_path, *content));
      !written) {
    return fail(written.error());
  }
  return Json{{"digest", digest},       {"mediaId", draft_id}, {"path", file.string()},
              {"remote", remote},       {"success", true},     {"title", title}};
}

}  // namespace

ChannelOutcome handle_wechat_official_channel(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  const std::string& name = call.channel;
  // Each channel reads its request once, before the account is reached or the store
  // changes, its keys as the payload accessors read them: a value of another kind is not
  // given (a flag that is no JSON boolean is true).
  const auto served = [&]<class Request>(std::type_identity<Request>, auto operation) {
    auto request = record_io::read_payload_request<Request>(call.payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(operation(*request));
  };
  if (name == "wechat-official:bind") {
    return served(std::type_identity<BindRequest>{}, [&](const BindRequest& request) { return bind(state, request); });
  }
  if (name == "wechat-official:unbind") {
    // An unbind without an id removes every binding, so an id of another kind is refused
    // rather than taken as none: a caller that meant one account loses no other.
    auto request = record_io::read_request<UnbindRequest>(call.payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(unbind(state, *request));
  }
  if (name == "wechat-official:get-status") return ChannelOutcome::from(status(state));
  if (name == "wechat-official:create-draft") {
    return served(std::type_identity<CreateDraftRequest>{},
                  [&](const CreateDraftRequest& request) { return create_draft(state, request); });
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::wechat_official
