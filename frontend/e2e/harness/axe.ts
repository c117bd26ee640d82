// axe-core run inside the page. Its source is evaluated through the driver, which the
// page's content-security policy does not govern, so the policy stays as shipped.
import fs from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";

const require = createRequire(import.meta.url);
let axeSource: string | undefined;

export interface AxeViolation {
  id: string;
  impact: string | null;
  help: string;
  nodes: { target: unknown[]; html: string; failureSummary?: string }[];
}

// The serious and critical violations on the page as it is now; `selector` limits the
// check to one part of it.
export async function seriousViolations(page: Page, selector?: string): Promise<AxeViolation[]> {
  axeSource ??= fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
  await page.evaluate(axeSource);
  const violations = await page.evaluate(async (within) => {
    type Result = { violations: AxeViolation[] };
    const axe = (window as unknown as { axe: { run: (context: unknown, options: object) => Promise<Result> } }).axe;
    const result = await axe.run(within ? { include: [within] } : document, { resultTypes: ["violations"] });
    return result.violations.map((violation) => ({
      id: violation.id,
      impact: violation.impact,
      help: violation.help,
      nodes: violation.nodes.map((node) => ({ target: node.target, html: node.html, failureSummary: node.failureSummary })),
    }));
  }, selector ?? null);
  return violations.filter((violation) => violation.impact === "serious" || violation.impact === "critical");
}

// One line per violation, for an assertion message a person can read.
export function describeViolations(violations: AxeViolation[]): string[] {
  return violations.map((violation) => `${violation.impact} ${violation.id}: ${violation.help} at ${violation.nodes.map((node) => JSON.stringify(node.target)).join(", ")}`);
}
