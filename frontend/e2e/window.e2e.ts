// The real desktop window, driven through WebKitWebDriver under a virtual display.
import { describe, it } from "vitest";

// vantor-desktop has no automation switch yet: nothing to drive.
console.log("the real-window test is skipped: vantor-desktop cannot be driven by WebDriver yet");
describe.skip("the desktop window", () => {
  it("shows the version", () => {});
});
