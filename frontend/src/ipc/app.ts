import { invoke } from "./core";

// The program's own version text, e.g. "2.2.0".
export function getVersion(): Promise<string> {
  return invoke("app:get-version");
}

export interface StartupMigrationStatus {
  status: string;
  shouldShowModal: boolean;
  needsDbImport: boolean;
  needsProjectUpgrade: boolean;
  progress: number;
  currentStep: string | null;
  message: string | null;
  error: string | null;
  workspacePath: string | null;
}

export const kMigrationStatus = "app:startup-migration-status";

export function getStartupMigrationStatus(): Promise<StartupMigrationStatus> {
  return invoke("app:startup-migration-status");
}

// Starts bringing the previous generation's data over; progress arrives as the status event.
export function startStartupMigration(): Promise<StartupMigrationStatus> {
  return invoke("app:startup-migration-start");
}

// The desktop window serves the page from its own scheme and has the native dialogs; a
// browser page (the test bridge) does not, so it types paths instead.
export function hasNativeDialogs(): boolean {
  return typeof location !== "undefined" && location.protocol === "vantor:";
}

// What the program was given to open (a file chosen with "Open with Vantor", dropped on
// its launcher, or named when it was started), each as the page opens it.
export interface OpenedFile {
  target: string;
  name: string;
  kind: "manuscript" | "picture" | "document" | "link" | "missing" | "unsupported";
  path?: string;
  text?: string;
  dataUrl?: string;
  url?: string;
  reason?: "too-large" | "not-text";
}

// Announced when a later start handed files over; take them then.
export const kOpenRequested = "app:open-requested";

export async function takeOpenedFiles(): Promise<OpenedFile[]> {
  const answer = await invoke("app:take-opened-files");
  return Array.isArray(answer?.files) ? answer.files : [];
}
