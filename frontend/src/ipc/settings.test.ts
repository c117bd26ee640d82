import { describe, expect, it } from "vitest";
import { withoutSecrets } from "./settings";

describe("the settings a screen holds carry no secret", () => {
  // The shape db:get-settings answers once a source is saved and a user signed in.
  const view = {
    workspace_dir: "/home/me/.vantor",
    ui_language: "en",
    api_endpoint: "https://api.example.com/v1",
    api_key: "sk-plain",
    video_api_key: "sk-video",
    image_api_key: "sk-image",
    model_name: "m",
    default_ai_source_id: "ai-source-1",
    ai_sources_json: JSON.stringify([{ id: "ai-source-1", apiKey: "sk-source", baseURL: "https://api.example.com/v1", key: "sk-old" }]),
    vantor_auth_session_json: JSON.stringify({ accessToken: "tok-a", refreshToken: "tok-r", user: { name: "me" } }),
    vantor_auth_sessions_json: "{\"x\":{\"token\":\"tok-x\"}}",
    ai_model_routes_json: "{\"chat\":{\"mode\":\"custom\"}}",
    broken_json: "{not json sk-broken",
  };

  it("drops secret keys and secret fields inside JSON texts, and keeps the rest", () => {
    const kept = withoutSecrets(view);
    const text = JSON.stringify(kept);
    for (const secret of ["sk-plain", "sk-video", "sk-image", "sk-source", "sk-old", "tok-a", "tok-r", "tok-x", "sk-broken"]) {
      expect(text).not.toContain(secret);
    }
    expect(kept).toMatchObject({
      workspace_dir: "/home/me/.vantor",
      ui_language: "en",
      api_endpoint: "https://api.example.com/v1",
      model_name: "m",
      default_ai_source_id: "ai-source-1",
      ai_model_routes_json: "{\"chat\":{\"mode\":\"custom\"}}",
    });
    expect(JSON.parse(kept.ai_sources_json as string)).toEqual([{ id: "ai-source-1", baseURL: "https://api.example.com/v1" }]);
    expect(kept).not.toHaveProperty("vantor_auth_session_json");
    expect(kept).not.toHaveProperty("broken_json");
  });
});
