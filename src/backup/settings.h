#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "backup/restic.h"
#include "base/json.h"
#include "base/result.h"

// What the user chose for backups ("backup-settings.json" in the store folder, backed up
// with the rest) and what the last runs left ("backup/state.json", kept out of
// backups). Both are replaced whole and synced, so a kill leaves the old or the new
// file. The password and storage keys live in the credential store.
namespace vantor::backup {

struct BackupSettings {
  std::optional<BackupTarget> target;
  bool schedule_enabled = false;
  std::string interval = "daily";  // or "weekly"
  int hour = 3;                    // local hour the scheduled run is due at
  int keep_daily = 7;
  int keep_weekly = 4;
  bool include_secrets = false;
};

struct BackupSuccess {
  std::int64_t at = 0;
  std::string snapshot_id;
  std::uint64_t added_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::int64_t duration_ms = 0;
  std::string location;  // the repository it went to
};

struct BackupFailure {
  std::int64_t at = 0;
  std::string error;
  std::string kind = "other";  // as `BackupOutcome::kind`
};

struct BackupRecord {
  std::optional<BackupSuccess> last_success;
  std::optional<BackupFailure> last_failure;
};

Result<BackupSettings> load_backup_settings(const std::filesystem::path& home);
Result<void> save_backup_settings(const std::filesystem::path& home, const BackupSettings& settings);

// A missing or unreadable record is an empty one: it only tells what happened before.
BackupRecord load_backup_record(const std::filesystem::path& home);
Result<void> save_backup_record(const std::filesystem::path& home, const BackupRecord& record);

// What a run against the saved repository needs: the settings with their target, and
// the secrets. Refused in the user's words when the target or the password is missing.
struct SavedRepository {
  BackupSettings settings;
  BackupTarget target;
  ResticSecrets secrets;
};
Result<SavedRepository> load_saved_repository(const std::filesystem::path& home);

inline constexpr std::string_view kNoTargetText = "还没有设置备份位置：请先在备份设置中选择备份位置。";
inline constexpr std::string_view kNoPasswordText = "还没有设置备份密码：请在备份设置中填写备份密码。";

// The secrets in the credential store of `home`.
Result<ResticSecrets> load_backup_secrets(const std::filesystem::path& home);
Result<void> save_backup_password(const std::filesystem::path& home, const std::string& password);
Result<void> save_backup_storage_keys(const std::filesystem::path& home,
                                      const std::map<std::string, std::string>& keys);

// The parts of a settings save request, as the channel read them: each absent when the
// request leaves it as it is.
struct SettingsChange {
  bool target_given = false;
  std::optional<Json> target;  // given as null: cleared
  std::optional<Json> schedule;
  std::optional<Json> retention;
  std::optional<Json> include;
  std::optional<std::string> password;
  std::optional<std::map<std::string, std::string>> storage_keys;  // given as null: {}
};

// Applies a save request's parts to `settings`: target (null clears it), schedule,
// retention, include. A target set where there was none turns the schedule on unless
// the request's schedule says otherwise.
Result<void> apply_settings_change(BackupSettings& settings, const SettingsChange& change);

Json settings_to_json(const BackupSettings& settings);
Json success_to_json(const BackupSuccess& success);
Json failure_to_json(const BackupFailure& failure);

// The next time a scheduled run is due after `after` (epoch ms), at `hour` local time,
// or nothing when the schedule is off or there is no target.
std::optional<std::int64_t> next_scheduled_run(const BackupSettings& settings, std::int64_t after,
                                               std::optional<std::int64_t> last_success_at);

}  // namespace vantor::backup
