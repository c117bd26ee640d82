// The provider and model a job uses unless the user names others: the ones the settings name.
import type { Settings } from "../ipc/settings";

export type FormKind = "image" | "video" | "audio" | "voice_clone";

const settingText = (settings: Settings, ...keys: string[]): string => {
  for (const key of keys) {
    const value = settings[key];
    if (typeof value === "string" && value.trim()) return value.trim();
  }
  return "";
};

// The default image model lives in the image route when one is set, else in image_model.
function imageModel(settings: Settings): string {
  const routes = settings.ai_model_routes_json;
  if (typeof routes === "string") {
    try {
      const image = (JSON.parse(routes) as Record<string, { model?: unknown; modelName?: unknown }>).image;
      const model = image?.model ?? image?.modelName;
      if (typeof model === "string" && model.trim()) return model.trim();
    } catch {
      // unreadable routes: fall back to the flat key
    }
  }
  return settingText(settings, "image_model");
}

export function defaults(settings: Settings, kind: FormKind): { provider: string; model: string } {
  switch (kind) {
    case "image":
      return { provider: settingText(settings, "image_provider"), model: imageModel(settings) };
    case "video":
      return { provider: settingText(settings, "video_provider"), model: settingText(settings, "video_model") };
    case "audio":
      return { provider: settingText(settings, "voice_provider", "tts_provider"), model: settingText(settings, "voice_tts_model", "tts_model") };
    case "voice_clone":
      return { provider: settingText(settings, "voice_provider", "tts_provider"), model: settingText(settings, "voice_clone_model") };
  }
}
