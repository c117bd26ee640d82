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

// What a snapshot holds that can be restored on its own, beside the current world.
export type RestoreItemKind = "manuscript" | "chat" | "notes-folder" | "kestrix-task";

export interface RestoreItem {
  id: string;
  name: string;
  updatedAt?: number | string;
}

export async function listRestoreItems(snapshotId: string, kind: RestoreItemKind): Promise<RestoreItem[]> {
  const answer = await invoke("backup:list-items", { snapshotId, kind });
  return Array.isArray(answer?.items) ? answer.items : [];
}

export type RestoreScope = { kind: "all" } | { kind: RestoreItemKind; id: string };

export interface RestoreChange {
  action: "replace-home" | "add" | "add-beside";
  kind: string;
  name: string;
  path?: string;
}

export interface RestorePlan {
  checked: boolean;
  damaged?: boolean;
  changes: RestoreChange[];
  counts: SnapshotCounts;
  error?: string;
}

// Brings the snapshot back with restic's check of every file and says what a restore
// would change; nothing live changes.
export function planRestore(snapshotId: string, scope: RestoreScope): Promise<RestorePlan> {
  return invoke("backup:plan-restore", { snapshotId, scope });
}

export interface RestoreOutcome {
  // A whole restore waits for the next start of the program.
  restartRequired?: boolean;
  restored?: { kind: RestoreItemKind; id: string; name: string; placedAs: string };
}

export function restoreFromBackup(snapshotId: string, scope: RestoreScope): Promise<RestoreOutcome> {
  return invoke("backup:restore", { snapshotId, scope, confirmed: true });
}

// The whole world in one file; keys only sealed with a passphrase.
export function exportAll(request: { path: string; includeSecrets?: boolean; passphrase?: string }): Promise<{
  path: string;
  bytes: number;
  format: string;
}> {
  return invoke("backup:export-all", request);
}

export function importWorld(request: { path: string; passphrase?: string; workspaceFolder?: string }): Promise<{
  restartRequired: boolean;
  counts?: SnapshotCounts;
}> {
  return invoke("backup:import", request);
}

// Starts the program again into the restored or imported world waiting for it; refused in
// words when none waits. The answer comes before the program quits.
export function restartIntoRestored(): Promise<{ restarting: boolean }> {
  return invoke("backup:restart");
}

// How long one look for the restarted program may take: it reads what is sent after the
// restart's answer once it has started, so a look that waited that long is sent again.
const kLookMs = 3_000;

function answeredWithin(ms: number): Promise<boolean> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    invoke("app:get-version").then(
      () => {
        clearTimeout(timer);
        resolve(true);
      },
      () => {
        clearTimeout(timer);
        resolve(false);
      },
    );
  });
}

// Resolves once the restarted program answers. In the desktop window the page goes away
// with the old program before that.
export async function restartedBackEnd(): Promise<void> {
  while (!(await answeredWithin(kLookMs))) await new Promise((resolve) => setTimeout(resolve, 500));
}
