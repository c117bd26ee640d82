import { describe, expect, it } from "vitest";
import { patchOf, searchGroup, toolGroup } from "./groups";

describe("a settings group's save", () => {
  const stored = { cli_runtime_execution_mode: "managed", cli_runtime_time_limit_seconds: 600, search_provider: "Tavily" };

  it.each([
    ["nothing changed sends nothing", { cli_runtime_time_limit_seconds: "600" }, {}, {}],
    ["a whole number goes as a number", { cli_runtime_process_limit: "300" }, { cli_runtime_process_limit: 300 }, {}],
    ["a cleared number goes back to the default", { cli_runtime_time_limit_seconds: "" }, { cli_runtime_time_limit_seconds: null }, {}],
    ["a fraction is refused", { cli_runtime_memory_limit_mb: "1.5" }, {}, { cli_runtime_memory_limit_mb: "number" }],
    ["zero is out of bounds", { cli_runtime_process_limit: "0" }, {}, { cli_runtime_process_limit: "range" }],
    ["more than a week is out of bounds", { cli_runtime_time_limit_seconds: "604801" }, {}, { cli_runtime_time_limit_seconds: "range" }],
  ])("%s", (_name, draft, patch, errors) => {
    expect(patchOf(toolGroup, draft, stored)).toEqual({ patch, errors });
  });

  it("sends a secret only when one was typed, and reads a stored choice in any case", () => {
    expect(patchOf(searchGroup, {}, stored).patch).toEqual({});
    expect(patchOf(searchGroup, { search_api_key: "  tv-1 " }, stored).patch).toEqual({ search_api_key: "tv-1" });
    expect(patchOf(searchGroup, { search_provider: "searxng" }, stored).patch).toEqual({ search_provider: "searxng" });
  });
});
