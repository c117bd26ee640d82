// What the screens' suites share around a page: a model source that points at a
// loopback stub, and the check-and-close after each test.
import { afterAll, afterEach, expect } from "vitest";
import { closeBrowser, type AppRun, type ProblemFilter } from "./app";
import type { HeadlessBackend, TempHome } from "./backend";
import type { ModelStub } from "./model-stub";

// A reload cuts the page's calls in flight, and the loading of its own scripts (a part
// loaded on demand): the browser reports those, and they are no fault of the screen. A
// request to anywhere else still counts.
export const kReloadCuts: ProblemFilter = { ignore: [/^request: [A-Z]+ http:\/\/127\.0\.0\.1:\d+\/\S*: net::ERR_ABORTED$/] };

// Makes `url` (an OpenAI-compatible stub on 127.0.0.1) the ready model source, so the
// window opens set up rather than on first start.
export async function configureStubSource(backend: HeadlessBackend, url: string): Promise<void> {
  await backend.invoke("llm-readiness:configure-custom-source", {
    baseURL: url,
    apiKey: "sk-test",
    presetId: "custom",
    protocol: "openai",
    preferredModel: "stub-model",
    name: "Stub",
  });
}

// What a test opened; the suite's afterEach closes it.
export interface Opened {
  run?: AppRun;
  model?: ModelStub;
  home?: TempHome;
}

// Registers, for the calling suite, an afterEach that expects the page to have seen
// no problem (beyond what `filter` lets pass) and then closes the page, the model
// stub and the home whether or not that held; the shared browser closes after all.
export function closedAfterEach(filter?: ProblemFilter): Opened {
  const opened: Opened = {};
  afterEach(async () => {
    const { run, model, home } = opened;
    delete opened.run;
    delete opened.model;
    delete opened.home;
    try {
      if (run) expect(run.problems(filter)).toEqual([]);
    } finally {
      await run?.close();
      await model?.close();
      home?.remove();
    }
  });
  afterAll(closeBrowser);
  return opened;
}
