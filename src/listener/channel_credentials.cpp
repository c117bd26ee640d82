#include "listener/channel_credentials.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "platform/credentials.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::listener {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kChannelCredentialKeys{{
    {"feishu", "appSecret"},
    {"feishu", "verificationToken"},
    {"relay", "authToken"},
    {"weixin", "authToken"},
    {"weixin", "token"},
}};

std::string credential_entry_name(std::string_view channel, std::string_view key) {
  return fmt::format("assistant-daemon.{}.{}", channel, key);
}

Result<platform::credentials::CredentialFile> channel_credential_file(AppState& state) {
  auto folder = workspace::store_root(state);
  if (!folder) return fail(folder.error());
  return platform::credentials::credential_file_in(*folder);
}

Result<void> store_credential(const platform::credentials::CredentialFile& file, std::string_view channel,
                              std::string_view key, std::string_view value) {
  if (trim_text(value).empty()) return file.remove(credential_entry_name(channel, key));
  return file.write(credential_entry_name(channel, key), value);
}

const Json* channel_object_of(const store::AssistantStateRecord& record, std::string_view channel) {
  if (channel == "feishu") return &record.feishu;
  if (channel == "relay") return &record.relay;
  if (channel == "weixin") return &record.weixin;
  return nullptr;
}

}  // namespace

bool is_channel_credential(std::string_view channel, std::string_view key) {
  for (const auto& [known_channel, known_key] : kChannelCredentialKeys) {
    if (known_channel == channel && known_key == key) return true;
  }
  return false;
}

std::optional<std::string> read_channel_credential(AppState& state, const store::AssistantStateRecord& record,
                                                   std::string_view channel, std::string_view key) {
  if (auto file = channel_credential_file(state)) {
    if (auto stored = file->read(credential_entry_name(channel, key)); stored && *stored) return **stored;
  }
  const Json* object = channel_object_of(record, channel);
  if (object && object->is_object()) {
    auto found = object->find(key);
    if (found != object->end() && found->is_string() && !trim_text(found->get_ref<const std::string&>()).empty()) {
      return found->get<std::string>();
    }
  }
  return std::nullopt;
}

Result<void> write_channel_credential(AppState& state, std::string_view channel, std::string_view key,
                                      std::string_view value) {
  auto file = channel_credential_file(state);
  if (!file) return fail(file.error());
  return store_credential(*file, channel, key, value);
}

Result<Json> take_channel_credentials(AppState& state, std::string_view channel, Json value) {
  if (!value.is_object()) return value;
  for (const auto& [known_channel, key] : kChannelCredentialKeys) {
    if (known_channel != channel) continue;
    auto found = value.find(key);
    if (found == value.end()) continue;
    if (found->is_string()) {
      if (auto written = write_channel_credential(state, channel, key, found->get_ref<const std::string&>());
          !written) {
        return fail(written.error());
      }
    }
    value.erase(found);
  }
  return value;
}

Result<void> settle_assistant_channel_credentials(const std::filesystem::path& store_folder,
                                                  store::AssistantStateRecord& record) {
  auto file = platform::credentials::credential_file_in(store_folder);
  for (const auto& [channel, key] : kChannelCredentialKeys) {
    Json* object = channel == "feishu" ? &record.feishu : channel == "relay" ? &record.relay : &record.weixin;
    if (!object->is_object()) continue;
    auto found = object->find(key);
    if (found == object->end()) continue;
    if (found->is_string() && !trim_text(found->get_ref<const std::string&>()).empty()) {
      if (auto written = store_credential(file, channel, key, found->get_ref<const std::string&>()); !written) {
        return fail(written.error());
      }
    }
    object->erase(found);
  }
  return {};
}

}  // namespace vantor::listener
