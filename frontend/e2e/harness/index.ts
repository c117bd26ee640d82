// The end-to-end test harness. Specs live in frontend/e2e/*.e2e.ts and run with
// `npm run test:e2e` (or ctest's frontend_e2e), in Node, against a built bundle
// (VANTOR_FRONTEND_DIST, default frontend/dist) and a built back end (VANTOR_BINARY,
// default build/src/vantor).
//
//   import { openApp, startModelStub, type AppRun } from "./harness";
//
//   const model = await startModelStub();            // loopback OpenAI-compatible model
//   model.script({ reasoning: "…", text: "Hello" });  // one round per chat request
//   const app = await openApp({
//     before: (backend) => backend.invoke("llm-readiness:configure-custom-source", {…, baseURL: model.url}),
//   });
//   await app.page.getByRole("button", { name: "…" }).click();   // drive it as a user
//   await app.screenshot("chat-answered");            // frontend/test-results/chat-answered.png
//   expect(app.problems()).toEqual([]);               // console errors, failed or remote requests
//   expect(app.describeAxe(await app.axe())).toEqual([]);
//   await app.restartBackend();  await app.reload();  // "after a restart", same home
//   await app.close();  await model.close();
//
// `app.backend` speaks to the same program directly (invoke, send, command,
// waitForEvent) for setting up and checking state; the page itself must only be
// driven through the browser. The real desktop window is driven by `webdriver.ts`.
export { openApp, launchBrowser, closeBrowser, type AppRun, type OpenAppOptions, type ProblemFilter } from "./app";
export { seriousViolations, describeViolations, type AxeViolation } from "./axe";
export { createTempHome, startBackend, HeadlessBackend, type TempHome, type Answer, type EventLine, type BackendOptions } from "./backend";
export { startBridgeServer, shimPath, type BridgeServer } from "./bridge-server";
export { startModelStub, type ModelStub, type Round, type ScriptedToolCall, type RecordedRequest } from "./model-stub";
export { distDir, vantorBinary, desktopBinary, chromiumBinary, resultsDir, repoDir, frontendDir, onPath } from "./paths";
export {
  openWindow, windowPrerequisites, startXvfb, freePort, WebDriverSession, WebDriverError, css, xpath, byRole, byLabel, byText, xpathLiteral,
  type Locator, type WindowRun, type OpenWindowOptions, type VirtualDisplay,
} from "./webdriver";
export { closedAfterEach, configureStubSource, kReloadCuts, type Opened } from "./stub-source";
export { longAnswer } from "./long-answer";
export { watchLongTasks, takeLongTasks, settle } from "./long-tasks";
export { windowSuite, type WindowSuite, type WindowHeld } from "./window-suite";
