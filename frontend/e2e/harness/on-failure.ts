// When a test fails, what each page still open showed: a screenshot beside the others,
// and, added to the failure's own message (which the run's summary prints last, where a
// shortened log still has it), the address, the main area's text, the problems seen so
// far and the back end's last lines. A failure on a loaded machine is rarely seen twice;
// this is what is left to read.
import { afterEach } from "vitest";
import { openRuns } from "./app";

afterEach(async (context) => {
  const result = context.task.result;
  if (result?.state !== "fail") return;
  const records: string[] = [];
  let index = 0;
  for (const run of openRuns) {
    try {
      const shot = await run.screenshot(`failed-${context.task.name}-${index++}`.slice(0, 120));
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
  const first = result.errors?.[0];
  if (first && records.length > 0) first.message = `${first.message}\n\nwhat the open pages showed:\n${records.join("\n\n")}`;
});
