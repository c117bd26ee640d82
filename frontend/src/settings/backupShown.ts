import { t, type MessageKey } from "../i18n";
import { number } from "../i18n/format";
import type { BackupProgress } from "../ipc/backup";

// An amount of data as a creator reads it: 12 KB, 3.4 MB, 1.2 GB.
export function bytesText(bytes: number): string {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${number(value, unit === 0 || value >= 100 ? 0 : 1)} ${units[unit]}`;
}

export function durationText(ms: number): string {
  const seconds = Math.max(1, Math.round(ms / 1000));
  return seconds < 120 ? t("backup.duration.seconds", { count: seconds }) : t("backup.duration.minutes", { count: Math.round(seconds / 60) });
}

const kPhases: Record<string, MessageKey> = {
  starting: "backup.phase.starting",
  staging: "backup.phase.staging",
  uploading: "backup.phase.uploading",
  retention: "backup.phase.retention",
};

export const phaseText = (progress: BackupProgress | undefined) => t(kPhases[progress?.phase ?? "starting"] ?? "backup.phase.starting");

export const kWeekMs = 7 * 24 * 3600 * 1000;
