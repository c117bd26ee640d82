import { LiveValue } from "../app/live";
import {
  getBackupSettings,
  getBackupStatus,
  kBackupFinished,
  kBackupProgress,
  type BackupSettings,
  type BackupStatus,
  type BackupTarget,
  type StorageKeys,
  type TargetKind,
} from "../ipc/backup";

// Whether a backup runs, how far it is, and the last good and failed runs: each status
// event carries the whole status; a run's end reads it again for what it recorded.
export const backupStatus = new LiveValue<BackupStatus>(getBackupStatus, { event: kBackupProgress, reloadOn: [kBackupFinished] });

// Where backups go and when; read by the panel and by the home screen's backup line.
export const backupSettings = new LiveValue<BackupSettings>(getBackupSettings);

export const kKinds: TargetKind[] = ["folder", "rclone", "sftp", "rest", "s3"];

// The remote restic's rclone backend is told of, when the target names none of its own.
const kRemote = "vantor";

// The target's fields as the form shows them; secrets are never among the stored ones.
export interface TargetForm {
  kind: TargetKind;
  folder: string;
  sftp: string;
  port: string;
  identityFile: string;
  knownHostsFile: string;
  rest: string;
  s3: string;
  accessKeyId: string;
  secretAccessKey: string;
  davUrl: string;
  davVendor: string;
  davUser: string;
  davPass: string;
  davFolder: string;
}

const unprefixed = (location: string, kind: string) => (location.startsWith(`${kind}:`) ? location.slice(kind.length + 1) : location);

// "rclone:remote:path" → its remote and its path.
function rcloneParts(location: string): { remote: string; path: string } {
  const rest = unprefixed(location, "rclone");
  const colon = rest.indexOf(":");
  return colon < 0 ? { remote: rest, path: "" } : { remote: rest.slice(0, colon), path: rest.slice(colon + 1) };
}

export function formOf(target: BackupTarget | null): TargetForm {
  const form: TargetForm = {
    kind: target?.kind ?? "folder",
    folder: "",
    sftp: "",
    port: "",
    identityFile: "",
    knownHostsFile: "",
    rest: "",
    s3: "",
    accessKeyId: "",
    secretAccessKey: "",
    davUrl: "",
    davVendor: "other",
    davUser: "",
    davPass: "",
    davFolder: "",
  };
  if (!target) return form;
  if (target.kind === "folder") form.folder = target.location;
  if (target.kind === "sftp") {
    form.sftp = unprefixed(target.location, "sftp");
    form.port = target.port ? String(target.port) : "";
    form.identityFile = target.identityFile ?? "";
    form.knownHostsFile = target.knownHostsFile ?? "";
  }
  if (target.kind === "rest") form.rest = unprefixed(target.location, "rest");
  if (target.kind === "s3") form.s3 = unprefixed(target.location, "s3");
  if (target.kind === "rclone") {
    form.davFolder = rcloneParts(target.location).path;
    form.davUrl = target.rclone?.url ?? "";
    form.davVendor = target.rclone?.vendor ?? "other";
    form.davUser = target.rclone?.user ?? "";
  }
  return form;
}

export type FormProblem = { field: keyof TargetForm | "password"; problem: "backup.required" | "backup.folder.notAbsolute" | "backup.keepInvalid" };

// The target the form describes, or the first field that keeps it from being one. The
// stored target's other rclone options (and its remote's name) are kept.
export function targetOf(form: TargetForm, stored: BackupTarget | null): { target: BackupTarget } | FormProblem {
  const need = (field: keyof TargetForm): FormProblem | undefined =>
    String(form[field]).trim() === "" ? { field, problem: "backup.required" } : undefined;
  switch (form.kind) {
    case "folder": {
      const missing = need("folder");
      if (missing) return missing;
      if (!form.folder.trim().startsWith("/")) return { field: "folder", problem: "backup.folder.notAbsolute" };
      return { target: { kind: "folder", location: form.folder.trim() } };
    }
    case "sftp": {
      const missing = need("sftp");
      if (missing) return missing;
      const target: BackupTarget = { kind: "sftp", location: form.sftp.trim() };
      if (form.port.trim()) {
        const port = Number(form.port.trim());
        if (!/^\d+$/.test(form.port.trim()) || port < 1 || port > 65535) return { field: "port", problem: "backup.keepInvalid" };
        target.port = port;
      }
      if (form.identityFile.trim()) target.identityFile = form.identityFile.trim();
      if (form.knownHostsFile.trim()) target.knownHostsFile = form.knownHostsFile.trim();
      return { target };
    }
    case "rest":
      return need("rest") ?? { target: { kind: "rest", location: form.rest.trim() } };
    case "s3":
      return need("s3") ?? { target: { kind: "s3", location: form.s3.trim() } };
    case "rclone": {
      const missing = need("davUrl") ?? need("davFolder");
      if (missing) return missing;
      const kept = stored?.kind === "rclone" ? stored : undefined;
      const remote = (kept && rcloneParts(kept.location).remote) || kRemote;
      const options: Record<string, string> = { ...(kept?.rclone ?? {}), type: "webdav", url: form.davUrl.trim(), vendor: form.davVendor };
      if (form.davUser.trim()) options.user = form.davUser.trim();
      else delete options.user;
      return { target: { kind: "rclone", location: `rclone:${remote}:${form.davFolder.trim().replace(/^\/+/, "")}`, rclone: options } };
    }
  }
}

// The storage keys typed in the form: undefined keeps the saved ones, null removes them
// (a target of another kind needs none of the old ones).
export function keysOf(form: TargetForm, stored: BackupTarget | null): StorageKeys | null | undefined {
  if (form.kind === "s3" && (form.accessKeyId.trim() || form.secretAccessKey)) {
    return { accessKeyId: form.accessKeyId.trim(), secretAccessKey: form.secretAccessKey };
  }
  if (form.kind === "rclone" && form.davPass) return { pass: form.davPass };
  if (stored && stored.kind !== form.kind) return null;
  return undefined;
}
