/*
 * Turns backup choices and the outcome of past runs into JSON files and back, keeps the
 * repository's secrets in the credential store, and works out when a scheduled run is next due.
 * The same schedule and retention readers serve a save request and the stored file: the request is
 * refused on a bad value, while loading ignores the refusal and goes on. Applying a change alters
 * only the struct in memory; writing the settings, the password and the storage keys are separate
 * calls. A run starts from the saved repository, which joins settings and secrets and exists only
 * when both a target and a password do.
 */
#include "backup/settings.h"

#include <ctime>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backup/staging.h"
#include "base/payload.h"
#include "platform/atomic_file.h"
#include "platform/credentials.h"

namespace vantor::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSettingsFile = "backup-settings.json";
constexpr std::string_view kRecordFile = "state.json";
constexpr std::string_view kPasswordKey = "backup.repositoryPassword";
constexpr std::string_view kStorageKeysKey = "backup.storageKeys";

// Nothing returned has two meanings, told apart by `unreadable`: false when the file could not be
// opened, as when it does not exist yet, true when it opened but does not hold a JSON object.
// Parsing is told not to throw, so damage shows up as a discarded value.
std::optional<Json> read_json_file(const fs::path& file, bool& unreadable) {
  unreadable = false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  Json value = Json::parse(in, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    unreadable = true;
    return std::nullopt;
  }
  return value;
}

// An error from making the folder is not looked at; the result is that of the replace alone.
// Invalid UTF-8 in a string is written as the replacement character, where the default handler
// would throw.
Result<void> write_json_file(const fs::path& file, const Json& value) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  return platform::replace_file_atomically(file, value.dump(2, ' ', false, Json::error_handler_t::replace));
}

// Fields are written one by one as they pass, so a refusal keeps the earlier ones: {"enabled":
// true, "hour": 24} fails with the schedule already on and the hour untouched. An absent field
// keeps its value.
Result<void> read_schedule(BackupSettings& settings, const Json& schedule) {
  if (!schedule.is_object()) return fail("备份计划无效：请重新选择备份计划。");
  if (auto enabled = schedule.find("enabled"); enabled != schedule.end() && enabled->is_boolean()) {
    settings.schedule_enabled = enabled->get<bool>();
  }
  if (auto interval = payload_string(schedule, "interval")) {
    if (*interval != "daily" && *interval != "weekly") return fail("备份频率无效：请选择每天或每周。");
    settings.interval = *interval;
  }
  if (auto hour = schedule.find("hour"); hour != schedule.end()) {
    // The range is checked at 64 bits, before narrowing: 4294967299 cast to int first would
    // typically pass as 3. A fraction such as 3.0 is no integer to the parser and is refused too.
    if (!hour->is_number_integer() || hour->get<std::int64_t>() < 0 || hour->get<std::int64_t>() > 23) {
      return fail("备份时间无效：请选择 0 到 23 点之间的整点。");
    }
    settings.hour = static_cast<int>(hour->get<std::int64_t>());
  }
  return {};
}

Result<void> read_retention(BackupSettings& settings, const Json& retention) {
  if (!retention.is_object()) return fail("保留规则无效：请重新填写保留天数和周数。");
  // Each key travels with a pointer to the field it fills, so both share one check. Zero is
  // refused, and a bad keepWeekly leaves a keepDaily from the same object already applied.
  for (auto [key, field] : {std::pair{"keepDaily", &settings.keep_daily}, std::pair{"keepWeekly", &settings.keep_weekly}}) {
    auto it = retention.find(key);
    if (it == retention.end()) continue;
    if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > 1000) {
      return fail("保留规则无效：保留的天数和周数须为 1 到 1000 之间的整数。");
    }
    *field = static_cast<int>(it->get<std::int64_t>());
  }
  return {};
}

}  // namespace

// Has the shape `load_backup_settings` reads back. A missing target becomes null, which loading
// takes for none because it accepts only an object there.
Json settings_to_json(const BackupSettings& settings) {
  return {{"target", settings.target ? target_to_json(*settings.target) : Json(nullptr)},
          {"schedule", {{"enabled", settings.schedule_enabled}, {"interval", settings.interval}, {"hour", settings.hour}}},
          {"retention", {{"keepDaily", settings.keep_daily}, {"keepWeekly", settings.keep_weekly}}},
          {"include", {{"secrets", settings.include_secrets}}}};
}

Result<void> apply_settings_change(BackupSettings& settings, const SettingsChange& change) {
  // Taken before the target changes, since the test below must tell a first target from a replaced
  // one; replacing leaves the schedule as the user had it.
  const bool had_target = settings.target.has_value();
  if (change.target_given) {
    if (!change.target) {
      settings.target.reset();
      settings.schedule_enabled = false;
    } else {
      auto read = read_target(*change.target);
      if (!read) return fail(read.error());
      settings.target = std::move(*read);
      if (!had_target) settings.schedule_enabled = true;
    }
  }
  // Must come after the target: an "enabled" in the request then overrides the value the target
  // step just set.
  if (change.schedule) {
    if (auto read = read_schedule(settings, *change.schedule); !read) return read;
  }
  if (change.retention) {
    if (auto read = read_retention(settings, *change.retention); !read) return read;
  }
  if (change.include && change.include->is_object()) {
    if (auto secrets = change.include->find("secrets"); secrets != change.include->end() && secrets->is_boolean()) {
      settings.include_secrets = secrets->get<bool>();
    }
  }
  return {};
}

Result<BackupSettings> load_backup_settings(const fs::path& home) {
  bool unreadable = false;
  auto value = read_json_file(home / kSettingsFile, unreadable);
  // Damage is reported rather than read as defaults, so a caller can tell it from a home where
  // nothing was saved yet.
  if (unreadable) return fail(fmt::format("备份设置文件已损坏（{}）：请在备份设置中重新保存。", (home / kSettingsFile).string()));
  BackupSettings settings;
  if (!value) return settings;
  if (auto target = value->find("target"); target != value->end() && target->is_object()) {
    if (auto read = read_target(*target)) settings.target = std::move(*read);
  }
  // The refusals are dropped on purpose: a stored hour of 25 leaves the default 3 and the rest of
  // the file still counts.
  if (auto schedule = value->find("schedule"); schedule != value->end()) (void)read_schedule(settings, *schedule);
  if (auto retention = value->find("retention"); retention != value->end()) (void)read_retention(settings, *retention);
  if (auto include = value->find("include"); include != value->end() && include->is_object()) {
    settings.include_secrets = include->value("secrets", false);
  }
  return settings;
}

Result<void> save_backup_settings(const fs::path& home, const BackupSettings& settings) {
  return write_json_file(home / kSettingsFile, settings_to_json(settings));
}

// Leaves out the location; `save_backup_record` adds it for the file, where `load_backup_record`
// looks for it.
Json success_to_json(const BackupSuccess& success) {
  return {{"at", success.at}, {"snapshotId", success.snapshot_id}, {"addedBytes", success.added_bytes},
          {"totalBytes", success.total_bytes}, {"durationMs", success.duration_ms}};
}

Json failure_to_json(const BackupFailure& failure) {
  return {{"at", failure.at}, {"error", failure.error}, {"kind", failure.kind}};
}

BackupRecord load_backup_record(const fs::path& home) {
  bool unreadable = false;
  auto value = read_json_file(backup_folder(home) / kRecordFile, unreadable);
  BackupRecord record;
  if (!value) return record;
  if (auto success = value->find("lastSuccess"); success != value->end() && success->is_object()) {
    record.last_success = BackupSuccess{success->value("at", std::int64_t{0}), success->value("snapshotId", ""),
                                        success->value("addedBytes", std::uint64_t{0}),
                                        success->value("totalBytes", std::uint64_t{0}),
                                        success->value("durationMs", std::int64_t{0}), success->value("location", "")};
  }
  if (auto failure = value->find("lastFailure"); failure != value->end() && failure->is_object()) {
    record.last_failure = BackupFailure{failure->value("at", std::int64_t{0}), failure->value("error", ""),
                                        payload_string(*failure, "kind").value_or("other")};
  }
  return record;
}

Result<void> save_backup_record(const fs::path& home, const BackupRecord& record) {
  // Starts as an object so that an empty record is written as {}. A default value would be written
  // as null, which `read_json_file` reports as unreadable.
  Json value = Json::object();
  if (record.last_success) {
    value["lastSuccess"] = success_to_json(*record.last_success);
    value["lastSuccess"]["location"] = record.last_success->location;
  }
  if (record.last_failure) value["lastFailure"] = failure_to_json(*record.last_failure);
  return write_json_file(backup_folder(home) / kRecordFile, value);
}

Result<SavedRepository> load_saved_repository(const fs::path& home) {
  auto settings = load_backup_settings(home);
  if (!settings) return fail(settings.error());
  // Checked before the credential store is opened, so a missing target is reported ahead of any
  // trouble with the secrets. The `unconfigured` kind sets both refusals here apart from real
  // failures.
  if (!settings->target) return fail(Error(std::string(kNoTargetText), ErrorKind::unconfigured));
  auto secrets = load_backup_secrets(home);
  if (!secrets) return fail(secrets.error());
  if (secrets->password.empty()) return fail(Error(std::string(kNoPasswordText), ErrorKind::unconfigured));
  return SavedRepository{*settings, *settings->target, std::move(*secrets)};
}

Result<ResticSecrets> load_backup_secrets(const fs::path& home) {
  const auto credentials = platform::credentials::credential_file_in(home);
  ResticSecrets secrets;
  auto password = credentials.read(kPasswordKey);
  if (!password) return fail(password.error());
  // A password that was never stored becomes an empty string, not an error;
  // `load_saved_repository` turns that into its refusal.
  secrets.password = password->value_or("");
  auto keys = credentials.read(kStorageKeysKey);
  if (!keys) return fail(keys.error());
  if (*keys) {
    // The outer dereference yields the stored text, the inner one unwraps the result. Text that is
    // no JSON object gives no keys and no error, and entries that are not strings are passed over.
    Json value = Json::parse(**keys, nullptr, false);
    if (value.is_object()) {
      for (const auto& [key, item] : value.items()) {
        if (item.is_string()) secrets.storage_keys[key] = item.get<std::string>();
      }
    }
  }
  return secrets;
}

Result<void> save_backup_password(const fs::path& home, const std::string& password) {
  const auto credentials = platform::credentials::credential_file_in(home);
  // An empty password removes the entry, which later loads as empty again.
  return password.empty() ? credentials.remove(kPasswordKey) : credentials.write(kPasswordKey, password);
}

Result<void> save_backup_storage_keys(const fs::path& home, const std::map<std::string, std::string>& keys) {
  const auto credentials = platform::credentials::credential_file_in(home);
  if (keys.empty()) return credentials.remove(kStorageKeysKey);
  return credentials.write(kStorageKeysKey, Json(keys).dump());
}

std::optional<std::int64_t> next_scheduled_run(const BackupSettings& settings, std::int64_t after,
                                               std::optional<std::int64_t> last_success_at) {
  if (!settings.target || !settings.schedule_enabled) return std::nullopt;
  constexpr std::int64_t kHour = 3600 * 1000;
  // In milliseconds: 86,400,000 for a day, 604,800,000 for a week. Anything but "weekly" counts as
  // daily.
  const std::int64_t interval = (settings.interval == "weekly" ? 7 : 1) * 24 * kHour;
  // A run missed while the computer was off is due now.
  if (last_success_at && after - *last_success_at > interval + kHour) return after;
  std::time_t seconds = static_cast<std::time_t>(after / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  local.tm_hour = settings.hour;
  local.tm_min = 0;
  local.tm_sec = 0;
  // Lets mktime decide whether daylight saving applies at that hour; the value from localtime_r
  // belongs to the moment `after`, which may lie on the other side of a change.
  local.tm_isdst = -1;
  std::int64_t candidate = static_cast<std::int64_t>(std::mktime(&local)) * 1000;
  // The hour of slack lets a daily run that succeeded at 03:20 be followed by 03:00 the next day,
  // 23 h 40 min later. A success at 14:00 is only 13 hours before that, so the run moves on one
  // more day.
  while (candidate <= after || (last_success_at && candidate - *last_success_at < interval - kHour)) {
    // Stepping the calendar day instead of adding 24 hours holds the local hour across a day of 23
    // or 25 hours. mktime normalizes an overflow, turning 32 January into 1 February, and fills in
    // tm_isdst, which is why that is reset each time.
    local.tm_mday += 1;
    local.tm_isdst = -1;
    candidate = static_cast<std::int64_t>(std::mktime(&local)) * 1000;
  }
  return candidate;
}

}  // namespace vantor::backup
