/*
 * Translates each backup channel call into a call on the backup layer and wraps what comes back.
 * Small readers turn the JSON payload into typed requests, and the handler picks reader and
 * operation by exact channel name. The readers report no errors: a missing or wrongly typed field
 * generally becomes an absent, empty or false value, and judging it is left to the operation
 * called. The file keeps no state of its own; the settings and the service are reached through the
 * application state.
 */
#include "commands/backup/channel.h"

#include <nlohmann/json.hpp>

#include "backup/move.h"
#include "backup/operations.h"
#include "backup/restart.h"
#include "backup/restore.h"
#include "backup/service.h"
#include "base/payload.h"
#include "state/app_state.h"

namespace vantor::commands::backup_channel {

namespace {

// The string values of an object; other values are passed over.
std::map<std::string, std::string> text_map(const Json& value) {
  std::map<std::string, std::string> texts;
  // Null and other non-objects give an empty map, which the settings reader relies on for a null
  // "storageKeys".
  if (!value.is_object()) return texts;
  for (const auto& [key, item] : value.items()) {
    // Empty strings are dropped as well: {"a": "x", "b": "", "c": 3} yields only "a".
    if (item.is_string() && !item.get<std::string>().empty()) texts[key] = item.get<std::string>();
  }
  return texts;
}

// Missing and null both give nothing; a value of any other type is passed on as it is, without a
// check that it is an object.
std::optional<Json> object_field(const Json& payload, std::string_view key) {
  auto it = payload.find(key);
  if (it == payload.end() || it->is_null()) return std::nullopt;
  return *it;
}

backup::SettingsChange read_settings_change(const Json& payload) {
  backup::SettingsChange change;
  if (!payload.is_object()) return change;
  // Three cases are kept apart: no "target" leaves target_given false, null sets it with no
  // target, and another value sets both. Merging the first two would lose the difference between
  // not mentioning the target and sending null.
  if (auto target = payload.find("target"); target != payload.end()) {
    change.target_given = true;
    if (!target->is_null()) change.target = *target;
  }
  change.schedule = object_field(payload, "schedule");
  change.retention = object_field(payload, "retention");
  change.include = object_field(payload, "include");
  // An empty string is kept as a given password, while null or another type counts as not given.
  if (auto password = payload.find("password"); password != payload.end() && password->is_string()) {
    change.password = password->get<std::string>();
  }
  // Null gives an empty map, whereas a missing field leaves storage_keys unset, so the two stay
  // distinguishable for the save.
  if (auto keys = payload.find("storageKeys"); keys != payload.end() && (keys->is_object() || keys->is_null())) {
    change.storage_keys = text_map(*keys);
  }
  return change;
}

// Stricter than the settings reader: "target" and "storageKeys" are taken only as objects, so null
// means the same as leaving them out.
backup::TargetTestRequest read_target_test(const Json& payload) {
  backup::TargetTestRequest request;
  if (!payload.is_object()) return request;
  if (auto target = payload.find("target"); target != payload.end() && target->is_object()) request.target = *target;
  request.password = payload_string(payload, "password");
  if (auto keys = payload.find("storageKeys"); keys != payload.end() && keys->is_object()) {
    request.storage_keys = text_map(*keys);
  }
  return request;
}

// Shared by the list, plan and restore channels, so fields that one of them does not need may
// simply be missing and arrive as empty strings.
backup::RestoreRequest read_restore_request(const Json& payload) {
  backup::RestoreRequest request;
  request.snapshot_id = payload_string(payload, "snapshotId").value_or("");
  request.kind = payload_string(payload, "kind").value_or("");
  if (auto scope = payload_field(payload, "scope"); scope && scope->is_object()) {
    request.scope_kind = payload_string(*scope, "kind").value_or("");
    request.item_id = payload_string(*scope, "id").value_or("");
  }
  auto confirmed = payload_field(payload, "confirmed");
  // Only the JSON value true confirms; the text "true", the number 1 and a missing field all count
  // as not confirmed.
  request.confirmed = confirmed && confirmed->is_boolean() && confirmed->get<bool>();
  return request;
}

// A passphrase as typed: spaces are part of it.
std::optional<std::string> passphrase_of(const Json& payload) {
  auto value = payload_field(payload, "passphrase");
  // The type test has to come first, because get_ref throws on a value that is not a string. An
  // empty passphrase counts as none.
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

backup::ExportRequest read_export_request(const Json& payload) {
  auto include = payload_field(payload, "includeSecrets");
  // The values are matched to the request's fields by position, so their order must follow its
  // declaration. As with a confirmation, only a literal true asks for the secrets.
  return {payload_string(payload, "path"), include && include->is_boolean() && include->get<bool>(),
          passphrase_of(payload)};
}

backup::ImportRequest read_import_request(const Json& payload) {
  // Also filled by position: path, passphrase, workspace folder.
  return {payload_string(payload, "path"), passphrase_of(payload), payload_string(payload, "workspaceFolder")};
}

}  // namespace

ChannelOutcome handle_backup_channel(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  const std::string_view channel = call.channel;
  // Names without the prefix are turned away before the payload is looked at; an unlisted name
  // with the prefix falls through to the same answer at the end.
  if (!channel.starts_with("backup:")) return ChannelOutcome::not_mine();
  const Json& payload = call.payload;
  if (channel == "backup:get-settings") return ChannelOutcome::from(backup::get_backup_settings(state));
  if (channel == "backup:save-settings") return ChannelOutcome::from(backup::save_backup_settings_request(state, read_settings_change(payload)));
  if (channel == "backup:test-target") return ChannelOutcome::from(backup::test_backup_target(state, read_target_test(payload)));
  if (channel == "backup:run-now") return ChannelOutcome::value(backup::backup_service(state).run_now(state));
  if (channel == "backup:status") {
    // Asking for the status also starts the service, and the start comes first so that the status
    // read next already reflects it.
    backup::backup_service(state).start(state);
    return ChannelOutcome::value(backup::backup_service(state).status());
  }
  if (channel == "backup:list-snapshots") return ChannelOutcome::from(backup::list_backup_snapshots(state));
  if (channel == "backup:check") return ChannelOutcome::from(backup::check_backup(state, payload_string(payload, "snapshotId")));
  if (channel == "backup:list-items") return ChannelOutcome::from(backup::list_restore_items(state, read_restore_request(payload)));
  if (channel == "backup:plan-restore") return ChannelOutcome::from(backup::plan_restore(state, read_restore_request(payload)));
  if (channel == "backup:restore") return ChannelOutcome::from(backup::restore_from_backup(state, read_restore_request(payload)));
  if (channel == "backup:export-all") return ChannelOutcome::from(backup::export_world(state, read_export_request(payload)));
  if (channel == "backup:import") return ChannelOutcome::from(backup::import_world(state, read_import_request(payload)));
  if (channel == "backup:restart") return ChannelOutcome::from(backup::request_restart());
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::backup_channel
