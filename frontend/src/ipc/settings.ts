import { invoke } from "./core";

// The settings are one flat object; nested data is JSON text under keys ending in "_json".
// The view may hold secrets (`api_key`, the sources' keys): read the keys a screen needs
// and never render the object as it stands.
export type Settings = Record<string, unknown>;

export function getSettings(): Promise<Settings> {
  return invoke<Settings>("db:get-settings");
}

// Merges the given keys into the stored settings; other keys stay as they are.
export function saveSettings(patch: Settings): Promise<{ success: true }> {
  return invoke<{ success: true }>("db:save-settings", patch);
}

export interface PickedDir {
  success: boolean;
  canceled: boolean;
  path: string;
}

// The native folder dialog (desktop window only).
export function pickWorkspaceDir(): Promise<PickedDir> {
  return invoke<PickedDir>("settings:pick-workspace-dir");
}

export function settingText(settings: Settings, key: string): string {
  const value = settings[key];
  return typeof value === "string" ? value.trim() : "";
}
