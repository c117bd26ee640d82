// When a test fails, what each of its pages showed: a screenshot beside the others, and,
// added to the failure's own message (which the run's summary prints last, where a
// shortened log still has it), the address, the main area's text, the problems seen so
// far and the back end's last lines. Taken as an app closes after a failed test, or after
// the test for one still open. A failure on a loaded machine is rarely seen twice; this
// is what is left to read.
import { afterEach, beforeEach } from "vitest";
import { openRuns, whenAppCloses, type AppRun } from "./app";

let failed: () => boolean = () => false;
let records: string[] = [];

async function record(run: AppRun, name: string): Promise<void> {
  try {
    const shot = await run.screenshot(`failed-${name}-${records.length}`.slice(0, 120));
    const shown = await run.page.evaluate(() => ({
      address: location.href,
      main: (document.querySelector("main") ?? document.body).innerText.slice(0, 1500),
    }));
    records.push(
      `page ${shown.address} (${shot}):\n${shown.main}\nproblems: ${JSON.stringify(run.problems())}\n` +
        `the back end's last lines:\n${run.backend.stderr().slice(-1500)}`,
    );
  } catch (error) {
    records.push(`page: no record (${String(error)})`);
  }
}

beforeEach((context) => {
  records = [];
  failed = () => context.task.result?.state === "fail";
  whenAppCloses((run) => (failed() ? record(run, context.task.name) : Promise.resolve()));
});

afterEach(async (context) => {
  failed = () => false;
  const result = context.task.result;
  if (result?.state !== "fail") return;
  for (const run of openRuns) await record(run, context.task.name);
  const first = result.errors?.[0];
  if (first && records.length > 0) first.message = `${first.message}\n\nwhat the open pages showed:\n${records.join("\n\n")}`;
});
