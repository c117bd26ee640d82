#include "commands/user_only_calls.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include <fmt/format.h>

#include "commands/caller_paths.h"
#include "commands/cli_runtime/caller_fields.h"
#include "document_ingest/batch_ingest.h"
#include "document_ingest/registry/document_source_ingest.h"
#include "state/app_state.h"

namespace vantor::commands {

namespace {

// Each entry is here for what the channel does, not for how it is named.
constexpr std::string_view kUserOnlyChannels[] = {
    // Skills: what the model is told and may run. A skill the agent could write, turn on
    // or off, or remove would be instructions it gives itself.
    "skills:create",
    "skills:save",
    "skills:enable",
    "skills:disable",
    "skills:uninstall",
    "skills:install-from-repo",
    "skills:market-install",
    // Plugins: installing runs a package's code. Enabling is checked by the plugin
    // channel itself, which lets the agent turn one off.
    "plugins:install",
    "plugins:install-marketplace",
    "plugins:uninstall",
    // The system opener starts whatever program the desktop chooses for a file or an
    // address.
    "app:open-path",
    "app:open-release-page",
    "app:open-knowledge-api-guide",
    "logs:open-dir",
    "debug:open-log-dir",
    "plugins:open-data-dir",
    "knowledge:open-index-root",
    "media:open",
    "media:open-root",
    "cover:open",
    "cover:open-root",
    "animation-elements:open-root",
    "file:show-in-folder",
    "audio:open-microphone-settings",
    "vantor-auth:open-payment-form",
    // Diagnostics hold the user's logs and paths: sending or writing them out, and
    // consenting to that, is the user's decision; so is a report sent in their name.
    "logs:upload-report",
    "logs:export-bundle",
    "logs:set-upload-consent",
    "logs:create-feedback-report",
    // The one-time import of the older generation's data rewrites the user's settings,
    // workspace and manuscripts; the migration dialog leaves starting it to the user.
    "app:startup-migration-start",
    // The files the user opened Vantor with, from anywhere on the disk, with their
    // contents: the user's own window takes them, never the agent or another program.
    "app:take-opened-files",
    // Which cloud service, and whose account there, receives the user's data.
    "vantor-auth:set-realm",
    "official:auth:set-session",
    // The account's session carries its tokens: reading it is the user's alone.
    "official:auth:get-session",
    "vantor-auth:get-session",
    "vantor-auth:get-session-cached",
    "vantor-auth:bootstrap",
    // Approving or refusing a tool call the agent waits on is the user's answer.
    "chat:confirm-tool",
    "ai:confirm-tool",
    // So is what the user tells an MCP server that asks them, and what it asked.
    "mcp:elicitation-answer",
    "mcp:elicitation-pending",
    // Which of the user's folders an MCP server may see.
    "mcp:set-roots",
    // The listener's secret is the front end's to hand to the browser extension, and
    // the hooks' tokens to the user's bots.
    "assistant:daemon-ipc-secret",
    "assistant:daemon-hook-tokens",
    "assistant:daemon-hook-token-renew",
    // Scheduling: tasks and runner limits decide what runs unattended, and how often,
    // on the user's models. The agent's own tasks wait as drafts for the user's word.
    "kestrix:runner-add-scheduled",
    "kestrix:runner-add-long-cycle",
    "kestrix:runner-set-config",
    "kestrix:runner-start",
    // The keys of the user's cloud account, and which of them is billed.
    "vantor-auth:api-keys:list",
    "vantor-auth:api-keys:create",
    "vantor-auth:api-keys:set-current",
    // Backups: where the whole world is sent, with which password, and what comes back
    // into the home. A model could send the user's data to a server of its choosing.
    "backup:get-settings",
    "backup:save-settings",
    "backup:test-target",
    "backup:run-now",
    "backup:list-snapshots",
    "backup:check",
    "backup:list-items",
    "backup:plan-restore",
    "backup:restore",
    "backup:export-all",
    "backup:import",
    "backup:restart",
};

// Channels that spend the user's credit or model time with no conversation the user
// watches. The agent reaches them from a chat the user follows; a program on this
// machine does not.
constexpr std::string_view kSpendingChannelPrefixes[] = {
    "generation:submit-",
    "kestrix:runner-run-",
};

// Where the user's searches, recordings, texts, images, videos and documents are sent,
// and whether images and videos are sent out to be read at all.
constexpr std::string_view kProviderSettingsKeys[] = {
    "search_provider",
    "image_provider",
    "image_provider_template",
    "video_provider",
    "video_analysis_provider",
    "video_analysis_protocol",
    "video_analysis_enabled",
    "voice_provider",
    "voice_clone_provider",
    "tts_provider",
    "transcription_provider",
    "embedding_provider",
    "embedding_source_id",
    "rerank_provider",
    "visual_index_provider",
    "visual_index_enabled",
    "default_ai_source_id",
    "ai_model_routes_json",
    "vantor_official_realm",
};

// The outside field of the document sources a channel would add: the one source of
// "knowledge:ingest-document-source", or any of the "documentSources" of
// "knowledge:batch-ingest". A payload that does not read is left to the handler, which
// refuses it with the reader's text.
std::optional<std::string> source_field_outside_workspace(AppState& state, const ChannelCall& call) {
  if (call.channel == "knowledge:ingest-document-source") {
    auto request = document_ingest::registry::document_source_ingest_request_from_value(call.payload);
    return request ? document_source_field_outside_workspace(state, *request) : std::nullopt;
  }
  if (call.channel == "knowledge:batch-ingest") {
    auto batch = document_ingest::batch_ingest_request_from_value(call.payload);
    return batch ? document_source_field_outside_workspace(state, batch->document_sources) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool acts_for_the_user(ChannelCaller caller) {
  return caller == ChannelCaller::front_end || caller == ChannelCaller::internal;
}

std::string_view caller_label(ChannelCaller caller) {
  switch (caller) {
    case ChannelCaller::front_end: return "the front end";
    case ChannelCaller::agent: return "the agent";
    case ChannelCaller::local_listener: return "the local listener";
    case ChannelCaller::internal: return "the program";
  }
  return "an unknown caller";
}

bool is_user_only_channel(std::string_view channel) {
  return std::find(std::begin(kUserOnlyChannels), std::end(kUserOnlyChannels), channel) != std::end(kUserOnlyChannels);
}

bool is_user_only_provider_settings_key(std::string_view key) {
  return std::find(std::begin(kProviderSettingsKeys), std::end(kProviderSettingsKeys), key) !=
         std::end(kProviderSettingsKeys);
}

std::optional<std::string> document_source_field_outside_workspace(
    AppState& state, const document_ingest::registry::KnowledgeDocumentSourceIngestRequest& request) {
  const auto outside = [&](const std::string& text) {
    const std::filesystem::path path(text);
    return !path.is_absolute() || !workspace_local_path(state, path, "outside").has_value();
  };
  for (const std::string& path : request.paths) {
    if (outside(path)) return std::string("paths");
  }
  if (request.root_path && outside(*request.root_path)) return std::string("rootPath");
  return std::nullopt;
}

std::optional<std::string> document_source_field_outside_workspace(
    AppState& state, const std::vector<document_ingest::registry::KnowledgeDocumentSourceIngestRequest>& requests) {
  for (const auto& request : requests) {
    if (auto field = document_source_field_outside_workspace(state, request)) return field;
  }
  return std::nullopt;
}

std::optional<std::string> refusal_for_caller(AppState& state, const ChannelCall& call) {
  if (acts_for_the_user(call.caller)) return std::nullopt;
  const bool spends = std::any_of(std::begin(kSpendingChannelPrefixes), std::end(kSpendingChannelPrefixes),
                                  [&](std::string_view prefix) { return call.channel.starts_with(prefix); });
  if (is_user_only_channel(call.channel) || (spends && call.caller == ChannelCaller::local_listener)) {
    return fmt::format("{}: `{}` is not open to {}", kNeedsTheUser, call.channel, caller_label(call.caller));
  }
  if (auto field = source_field_outside_workspace(state, call)) {
    return fmt::format("{}: only the user adds files from outside the workspace (`{}` of `{}`), not {}",
                       kNeedsTheUser, *field, call.channel, caller_label(call.caller));
  }
  if (call.channel.starts_with("cli-runtime:")) {
    if (auto field = cli_runtime::widening_field(state, call.channel, call.payload)) {
      return fmt::format("{}: only the user sets `{}` of `{}`, not {}", kNeedsTheUser, *field, call.channel,
                         caller_label(call.caller));
    }
  }
  return std::nullopt;
}

std::string naming_the_caller(std::string error, ChannelCaller caller) {
  return fmt::format("{} (refused to {})", error, caller_label(caller));
}

}  // namespace vantor::commands
