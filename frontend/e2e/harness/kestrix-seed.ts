// Kestrix runs made through the real back end's channels, as the runner makes them, for
// the suites that look at how runs are shown: a scheduled task, a run of it started by
// hand or by the scheduler, waited for until it reaches a status.
import type { HeadlessBackend } from "./backend";

export interface SeededExecution {
  id: string;
  definitionId: string;
  status: string;
  createdAt: string;
  attemptCount?: number;
  lastError?: string | null;
  sessionId?: string | null;
  outputSummary?: string | null;
}

// A task that never comes due on its own while the test runs.
export async function addTask(backend: HeadlessBackend, name: string, schedule: Record<string, unknown> = { mode: "interval", intervalMinutes: 600 }): Promise<string> {
  const added = (await backend.invoke("kestrix:runner-add-scheduled", { name, prompt: `${name}：写一篇小红书笔记`, enabled: true, ...schedule })) as { task: { id: string } };
  return added.task.id;
}

export async function executionsOf(backend: HeadlessBackend, taskId: string): Promise<SeededExecution[]> {
  const all = (await backend.invoke("kestrix:runner-list-job-executions", {})) as SeededExecution[];
  return all.filter((execution) => execution.definitionId.endsWith(taskId));
}

// Waits until the task has `count` executions and the newest is in `status`; answers it.
// Polled by hand: it also runs where a suite seeds, outside any test.
export async function waitForRun(backend: HeadlessBackend, taskId: string, status: string, count = 1, timeout = 60_000): Promise<SeededExecution> {
  const until = Date.now() + timeout;
  let newest: SeededExecution | undefined;
  for (;;) {
    const runs = await executionsOf(backend, taskId);
    newest = runs.length >= count ? [...runs].sort((a, b) => Number(b.createdAt) - Number(a.createdAt))[0] : undefined;
    if (newest?.status === status) return newest;
    if (Date.now() > until) throw new Error(`run of ${taskId} not ${status} in time: ${JSON.stringify(newest ?? runs)}`);
    await new Promise((done) => setTimeout(done, 250));
  }
}

export async function runNow(backend: HeadlessBackend, taskId: string): Promise<void> {
  await backend.invoke("kestrix:runner-run-scheduled-now", { taskId });
}

// Local midnight `days` days after this week's Monday, at `hours`: days of the posting
// calendar ahead of or behind today, whatever day the test runs.
export function mondayPlus(days: number, hours = 0): Date {
  const d = new Date();
  d.setHours(0, 0, 0, 0);
  d.setDate(d.getDate() - ((d.getDay() + 6) % 7) + days);
  d.setHours(hours);
  return d;
}

// A day as the calendar names it in its "data-date".
export const dateKey = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
