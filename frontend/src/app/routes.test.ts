import { describe, expect, it } from "vitest";
import { paramsFromHash, routeFromHash } from "./routes";

describe("the address's fragment", () => {
  it.each([
    ["#/chat", "chat", ""],
    ["#/manuscripts?video=%2Fw%2Fa.pkg", "manuscripts", "/w/a.pkg"],
    ["#/nowhere?video=x", undefined, "x"],
    ["", undefined, ""],
  ])("%s names its area and what it opens", (hash, route, video) => {
    expect(routeFromHash(hash)).toBe(route);
    expect(paramsFromHash(hash).get("video") ?? "").toBe(video);
  });
});
