import type { MessageKey } from "../i18n";

// A setting the user edits as a field: text, a whole number, a choice, or a secret. A
// secret is never shown (the page never holds it); an empty secret field keeps the saved
// one, so saving the group's other fields never wipes a key.
export type FieldKind = "text" | "number" | "choice" | "secret";

export interface SettingField {
  key: string;
  kind: FieldKind;
  label: MessageKey;
  hint?: MessageKey;
  choices?: { value: string; label: MessageKey }[];
  // A whole number's bounds, checked before anything is sent.
  min?: number;
  max?: number;
  // Seldom changed by a creator (limits, service addresses, model names): folded under
  // the form's Advanced.
  advanced?: true;
}

export interface SettingGroup {
  id: string;
  title: MessageKey;
  intro: MessageKey;
  fields: SettingField[];
}

export const toolGroup: SettingGroup = {
  id: "tools",
  title: "system.tools.title",
  intro: "system.tools.intro",
  fields: [
    {
      key: "cli_runtime_execution_mode",
      kind: "choice",
      label: "system.tools.mode",
      hint: "system.tools.modeHint",
      choices: [
        { value: "host_compatible", label: "system.tools.mode.host" },
        { value: "managed", label: "system.tools.mode.managed" },
        { value: "unrestricted", label: "system.tools.mode.unrestricted" },
      ],
    },
    { key: "cli_runtime_time_limit_seconds", kind: "number", advanced: true, label: "system.tools.timeLimit", hint: "system.tools.timeLimitHint", min: 1, max: 604800 },
    { key: "cli_runtime_process_limit", kind: "number", advanced: true, label: "system.tools.processLimit", hint: "system.tools.processLimitHint", min: 1, max: 100000 },
    { key: "cli_runtime_memory_limit_mb", kind: "number", advanced: true, label: "system.tools.memoryLimit", hint: "system.tools.memoryLimitHint", min: 1, max: 1048576 },
  ],
};

export const voiceGroup: SettingGroup = {
  id: "voice",
  title: "system.voice.title",
  intro: "system.voice.intro",
  fields: [
    { key: "voice_provider", kind: "text", label: "system.voice.provider" },
    { key: "voice_endpoint", kind: "text", advanced: true, label: "system.voice.endpoint" },
    { key: "voice_api_key", kind: "secret", label: "system.voice.apiKey" },
    { key: "voice_tts_model", kind: "text", advanced: true, label: "system.voice.ttsModel" },
    { key: "voice_clone_model", kind: "text", advanced: true, label: "system.voice.cloneModel" },
    { key: "tts_provider", kind: "text", advanced: true, label: "system.voice.ttsProvider" },
    { key: "tts_endpoint", kind: "text", advanced: true, label: "system.voice.ttsEndpoint" },
    { key: "tts_api_key", kind: "secret", advanced: true, label: "system.voice.ttsApiKey" },
  ],
};

export const searchGroup: SettingGroup = {
  id: "search",
  title: "system.search.title",
  intro: "system.search.intro",
  fields: [
    {
      key: "search_provider",
      kind: "choice",
      label: "system.search.provider",
      choices: [
        { value: "duckduckgo", label: "system.search.provider.duckduckgo" },
        { value: "tavily", label: "system.search.provider.tavily" },
        { value: "searxng", label: "system.search.provider.searxng" },
      ],
    },
    { key: "search_endpoint", kind: "text", advanced: true, label: "system.search.endpoint", hint: "system.search.endpointHint" },
    { key: "search_api_key", kind: "secret", label: "system.search.apiKey", hint: "system.search.apiKeyHint" },
  ],
};

export type Draft = Record<string, string>;

// The field's text as the stored settings hold it (a choice falls back to its first).
export function storedText(settings: Record<string, unknown>, field: SettingField): string {
  if (field.kind === "secret") return "";
  const value = settings[field.key];
  const text = typeof value === "number" ? String(value) : typeof value === "string" ? value.trim() : "";
  if (field.kind === "choice") {
    const known = field.choices?.some((choice) => choice.value === text.toLowerCase());
    return known ? text.toLowerCase() : (field.choices?.[0]?.value ?? "");
  }
  return text;
}

export type Checked = { patch: Record<string, unknown>; errors: Record<string, "number" | "range"> };

// What a save sends: every field the user changed, numbers as numbers, and secrets only
// when one was typed. A number that is not whole or is out of bounds is refused here.
export function patchOf(group: SettingGroup, draft: Draft, settings: Record<string, unknown>): Checked {
  const patch: Record<string, unknown> = {};
  const errors: Checked["errors"] = {};
  for (const field of group.fields) {
    const text = (draft[field.key] ?? storedText(settings, field)).trim();
    if (field.kind === "secret") {
      if (text !== "") patch[field.key] = text;
      continue;
    }
    if (text === storedText(settings, field)) continue;
    if (field.kind === "number") {
      if (text === "") {
        patch[field.key] = null;
        continue;
      }
      if (!/^\d+$/.test(text)) {
        errors[field.key] = "number";
        continue;
      }
      const value = Number(text);
      if ((field.min !== undefined && value < field.min) || (field.max !== undefined && value > field.max)) {
        errors[field.key] = "range";
        continue;
      }
      patch[field.key] = value;
      continue;
    }
    patch[field.key] = text;
  }
  return { patch, errors };
}
