import { invoke } from "./core";

// The settings are one flat object; nested data is JSON text under keys ending in "_json".
export type Settings = Record<string, unknown>;

// Keys whose values are secrets: provider keys, sign-in sessions and tokens.
const kSecretName = /(^|_)(api_?)?key$|token|secret|password|^vantor_auth_sessions?_json$/i;
const kSecretField = /^(api_?)?key$|token|secret|password/i;

function withoutSecretFields(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(withoutSecretFields);
  if (value === null || typeof value !== "object") return value;
  const kept: Record<string, unknown> = {};
  for (const [name, field] of Object.entries(value)) if (!kSecretField.test(name)) kept[name] = withoutSecretFields(field);
  return kept;
}

// The settings as screens may hold them: the back end's view carries the keys in the
// clear (`api_key`, every source's `apiKey`, the signed-in session), and none of that
// has any business in the page. Secret keys are dropped, and secret fields are removed
// from the JSON texts as well.
export function withoutSecrets(settings: Settings): Settings {
  const kept: Settings = {};
  for (const [name, value] of Object.entries(settings)) {
    if (kSecretName.test(name)) continue;
    if (name.endsWith("_json") && typeof value === "string" && value.trim() !== "") {
      try {
        kept[name] = JSON.stringify(withoutSecretFields(JSON.parse(value)));
      } catch {
        // Not JSON after all: it cannot be cleaned, so it is not kept.
      }
      continue;
    }
    kept[name] = value;
  }
  return kept;
}

export async function getSettings(): Promise<Settings> {
  const settings = await invoke("db:get-settings");
  return settings !== null && typeof settings === "object" && !Array.isArray(settings)
    ? withoutSecrets(settings as Settings)
    : {};
}

// Merges the given keys into the stored settings; other keys stay as they are.
export function saveSettings(patch: Settings): Promise<{ success: true }> {
  return invoke("db:save-settings", patch);
}

export interface PickedDir {
  success: boolean;
  canceled: boolean;
  path: string;
}

// The native folder dialog (desktop window only).
export function pickWorkspaceDir(): Promise<PickedDir> {
  return invoke("settings:pick-workspace-dir");
}

export function settingText(settings: Settings, key: string): string {
  const value = settings[key];
  return typeof value === "string" ? value.trim() : "";
}
