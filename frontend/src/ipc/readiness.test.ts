import { afterEach, describe, expect, it } from "vitest";
import { channelOf, FakeBridge, payloadOf } from "./fakeBridge";
import { configureCustomSource, getModelSnapshot } from "./readiness";

afterEach(() => {
  delete window.__VANTOR_IPC__;
});

describe("the provider channels keep the key out of what screens get", () => {
  it("configure sends exactly the keys the channel reads and drops the saved source", async () => {
    const readiness = { ready: true, reason: "ready", baseURL: "http://127.0.0.1:9/v1" };
    const bridge = new FakeBridge(() => ({
      success: true,
      source: { id: "ai-source-1", name: "Local LLM", presetId: "custom", baseURL: "http://127.0.0.1:9/v1", model: "m", protocol: "openai" },
      models: [{ id: "m", capabilities: ["chat"] }],
      readiness,
      savedSource: { apiKey: "sk-secret", id: "ai-source-1" },
    })).install();
    const answer = await configureCustomSource({
      baseURL: "http://127.0.0.1:9/v1",
      apiKey: "sk-secret",
      presetId: "custom",
      protocol: "",
      preferredModel: "m",
      name: "",
    });
    expect(channelOf(bridge.calls[0]?.args)).toBe("llm-readiness:configure-custom-source");
    expect(Object.keys(payloadOf(bridge.calls[0]?.args) as object).sort()).toEqual(
      ["apiKey", "baseURL", "name", "preferredModel", "presetId", "protocol"],
    );
    expect(JSON.stringify(answer)).not.toContain("sk-secret");
    expect(answer.readiness).toEqual(readiness);
  });

  it("the snapshot keeps the summary keys, reads baseUrl, and leaves anything else behind", async () => {
    new FakeBridge(() => ({
      providers: [{ id: "p1", name: "A", baseUrl: "https://a.example/v1", apiKey: "sk-leak", apiKeyPresent: true, model: "m" }],
      routes: [{ scope: "chat", mode: "custom", sourceId: "p1", model: "m" }],
      readiness: { ready: true },
      updatedAt: "5",
    })).install();
    const snapshot = await getModelSnapshot();
    expect(snapshot.providers[0]).toMatchObject({ id: "p1", baseUrl: "https://a.example/v1", apiKeyPresent: true });
    expect(JSON.stringify(snapshot)).not.toContain("sk-leak");
    expect(snapshot.routes).toEqual([{ scope: "chat", mode: "custom", sourceId: "p1", model: "m" }]);
  });
});
