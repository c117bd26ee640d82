import { describe, expect, it } from "vitest";
import { baseUrlProblem } from "./ProviderForm";
import { isAbsolutePath } from "./WorkspaceSection";

describe("typed input is checked before it is sent", () => {
  it.each([
    ["https://api.example.com/v1", false],
    ["http://127.0.0.1:11434", false],
    ["", false],
    ["   ", false],
    ["htp:/x", true],
    ["api.example.com/v1", true],
    ["javascript:alert(1)", true],
    ["file:///etc/passwd", true],
  ])("base URL %j refused: %s", (url, refused) => {
    expect(baseUrlProblem(url) !== undefined).toBe(refused);
  });

  it.each([
    ["/home/me/Vantor", true],
    ["C:\\Users\\me", true],
    ["D:/work", true],
    ["\\\\server\\share", true],
    ["relative/path", false],
    ["~/Vantor", false],
  ])("workspace path %j absolute: %s", (path, absolute) => {
    expect(isAbsolutePath(path)).toBe(absolute);
  });
});
