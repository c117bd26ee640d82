import { invoke } from "./core";

// Backups: where they go, when, what they keep, and their runs. The repository password
// and the storage keys go to the back end's credential store and never come back: the
// page only learns whether they are set.

export type TargetKind = "folder" | "sftp" | "rest" | "s3" | "rclone";

// A target as the back end keeps it: `location` with its kind's prefix ("sftp:", "rest:",
// "s3:", "rclone:"; a folder is an absolute path), and only non-secret fields.
export interface BackupTarget {
  kind: TargetKind;
  location: string;
  port?: number;
  identityFile?: string;
  knownHostsFile?: string;
  // rclone's own options of the remote named in the location (type, url, vendor, user…).
  rclone?: Record<string, string>;
}

export interface BackupSchedule {
  enabled: boolean;
  interval: "daily" | "weekly";
  hour: number;
}

export interface BackupRetention {
  keepDaily: number;
  keepWeekly: number;
}

export interface BackupSettings {
  target: BackupTarget | null;
  schedule: BackupSchedule;
  retention: BackupRetention;
  include: { secrets: boolean };
  hasPassword: boolean;
  hasStorageKeys: boolean;
  resticAvailable: boolean;
}

// S3: {accessKeyId, secretAccessKey}; rclone: {pass, …other secret options}.
export type StorageKeys = Record<string, string>;

// What a save changes; a key left out stays as it is. `password: ""` removes the password,
// `storageKeys: null` the keys, `target: null` the target (and with it the schedule).
export interface BackupSettingsChange {
  target?: BackupTarget | null;
  schedule?: Partial<BackupSchedule>;
  retention?: Partial<BackupRetention>;
  include?: { secrets?: boolean };
  password?: string;
  storageKeys?: StorageKeys | null;
}

export function getBackupSettings(): Promise<BackupSettings> {
  return invoke("backup:get-settings");
}

export function saveBackupSettings(change: BackupSettingsChange): Promise<BackupSettings> {
  return invoke("backup:save-settings", change);
}

export interface TargetTest {
  ok: boolean;
  // A repository was made there by this test.
  initialized: boolean;
  error?: string;
}

// Reaches the target (the given one, else the saved one), makes a repository there when
// there is none, and checks the password.
export function testBackupTarget(request: { target?: BackupTarget; password?: string; storageKeys?: StorageKeys } = {}): Promise<TargetTest> {
  return invoke("backup:test-target", request);
}

export type BackupState = "idle" | "running" | "waiting-for-target" | "failed";

export interface BackupProgress {
  phase: string;
  percent: number;
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
}

export interface BackupSuccess {
  at: number;
  snapshotId: string;
  addedBytes: number;
  totalBytes: number;
  durationMs: number;
}

export interface BackupStatus {
  state: BackupState;
  progress?: BackupProgress;
  lastSuccess?: BackupSuccess;
  lastFailure?: { at: number; error: string };
  nextAt?: number;
}

// The status event carries the status's shape; the finished event ends a run.
export const kBackupProgress = "backup:progress";
export const kBackupFinished = "backup:finished";

export interface BackupFinished {
  ok: boolean;
  snapshotId?: string;
  error?: string;
}

export function getBackupStatus(): Promise<BackupStatus> {
  return invoke("backup:status");
}

// A run already going answers {started: false, running: true}.
export function runBackupNow(): Promise<{ started: boolean; running?: boolean }> {
  return invoke("backup:run-now");
}

export interface SnapshotCounts {
  chats?: number;
  memories?: number;
  manuscripts?: number;
  mediaItems?: number;
  kestrixTasks?: number;
  notes?: number;
}

export interface Snapshot {
  id: string;
  shortId: string;
  time: number;
  sizeBytes: number;
  appVersion: string;
  counts: SnapshotCounts;
}

export async function listSnapshots(): Promise<Snapshot[]> {
  const answer = await invoke("backup:list-snapshots");
  return Array.isArray(answer?.snapshots) ? answer.snapshots : [];
}

// Reads the repository's data: `damaged` names the whole ids of damaged snapshots.
export function checkBackup(snapshotId?: string): Promise<{ ok: boolean; damaged: string[]; error?: string }> {
  return invoke("backup:check", snapshotId ? { snapshotId } : {});
}
