// Every task the page's main thread ran, read from a Chromium trace: the longtask
// observer reports only tasks over 50 ms, and says nothing of what was in them.
import type { Browser, Page } from "playwright-core";

interface TraceEvent {
  name: string;
  cat: string;
  ph: string;
  pid: number;
  tid: number;
  ts: number;
  dur?: number;
  // The thread's own clock: less than `dur` by the time the thread waited for a core.
  tdur?: number;
  args?: Record<string, unknown>;
}

export interface TaskPart {
  name: string;
  ms: number;
  // Where a script or a forced layout came from, when the trace says.
  detail?: string;
}

export interface MainThreadTask {
  // From the start of the trace.
  startMs: number;
  ms: number;
  // Of which the thread ran (the rest it waited for a core, on a busy machine).
  cpuMs: number;
  // The timeline events directly inside the task, longest first.
  parts: TaskPart[];
  // Every event inside it, in order, with its depth (1: directly inside the task).
  tree: (TaskPart & { depth: number })[];
  // With stacks: the functions sampled in it, by the time they were on the stack
  // ("total") and at its top ("self"), longest first.
  functions?: { name: string; self: number; total: number }[];
}

interface ProfileNode {
  id: number;
  parent?: number;
  callFrame: { functionName: string; url: string; lineNumber: number; columnNumber: number };
}

// The samples of the main thread's profile: when each was taken and its stack, top first.
function mainThreadSamples(events: TraceEvent[], pid: number, tid: number): { ts: number; stack: string[] }[] {
  const profile = events.find((event) => event.name === "Profile" && event.pid === pid && event.tid === tid);
  if (!profile) return [];
  const id = (profile as unknown as { id: string }).id;
  const nodes = new Map<number, ProfileNode>();
  const samples: { ts: number; node: number }[] = [];
  let ts = Number((profile.args?.data as { startTime?: number } | undefined)?.startTime ?? profile.ts);
  for (const event of events) {
    if (event.name !== "ProfileChunk" || event.pid !== pid || (event as unknown as { id: string }).id !== id) continue;
    const data = event.args?.data as { cpuProfile?: { nodes?: ProfileNode[]; samples?: number[] }; timeDeltas?: number[] } | undefined;
    for (const node of data?.cpuProfile?.nodes ?? []) nodes.set(node.id, node);
    const ids = data?.cpuProfile?.samples ?? [];
    ids.forEach((node, index) => {
      ts += data?.timeDeltas?.[index] ?? 0;
      samples.push({ ts, node });
    });
  }
  const name = (node: ProfileNode) => {
    const frame = node.callFrame;
    return `${frame.functionName || "(anonymous)"} ${String(frame.url ?? "").split("/").pop()}:${(frame.lineNumber ?? 0) + 1}`;
  };
  return samples.map(({ ts: at, node }) => {
    const stack: string[] = [];
    for (let current = nodes.get(node); current; current = current.parent !== undefined ? nodes.get(current.parent) : undefined) stack.push(name(current));
    return { ts: at, stack };
  });
}

function sampledFunctions(samples: { ts: number; stack: string[] }[], from: number, to: number): { name: string; self: number; total: number }[] {
  const inside = samples.filter((sample) => sample.ts >= from && sample.ts < to);
  const table = new Map<string, { name: string; self: number; total: number }>();
  inside.forEach((sample, index) => {
    const next = inside[index + 1]?.ts ?? to;
    const ms = Math.max(0, next - sample.ts) / 1000;
    sample.stack.forEach((name, depth) => {
      const row = table.get(name) ?? { name, self: 0, total: 0 };
      if (depth === 0) row.self += ms;
      if (sample.stack.indexOf(name) === depth) row.total += ms;
      table.set(name, row);
    });
  });
  return [...table.values()].sort((a, b) => b.total - a.total);
}

// The timeline's own categories, light enough not to lengthen what they time; the stacks
// of forced layouts only when asked for, as they cost.
const kCategories = ["toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline", "v8.execute"];
const kStackCategories = [...kCategories, "disabled-by-default-devtools.timeline.stack", "disabled-by-default-v8.cpu_profiler"];

export const startMainThreadTrace = (browser: Browser, page: Page, options: { stacks?: boolean } = {}): Promise<void> =>
  browser.startTracing(page, { categories: options.stacks ? kStackCategories : kCategories });

function describe(event: TraceEvent): string | undefined {
  const data = (event.args?.data ?? event.args?.beginData) as Record<string, unknown> | undefined;
  if (!data) return event.args && Object.keys(event.args).length ? JSON.stringify(event.args).slice(0, 120) : undefined;
  const stack = (data.stackTrace as { functionName?: string; url?: string; lineNumber?: number }[] | undefined) ?? [];
  const frames = stack.slice(0, 4).map((frame) => `${frame.functionName || "(anonymous)"}@${String(frame.url ?? "").split("/").pop()}:${frame.lineNumber ?? ""}`);
  const own = [data.functionName, data.url ? String(data.url).split("/").pop() : undefined, data.type, data.name].filter(Boolean).join(" ");
  const text = [own, frames.length ? `from ${frames.join(" < ")}` : ""].filter(Boolean).join(" ");
  return text || undefined;
}

// The tasks of the renderer that loaded `url`, in order.
export async function stopMainThreadTrace(browser: Browser, url: string): Promise<MainThreadTask[]> {
  const trace = JSON.parse((await browser.stopTracing()).toString("utf8")) as { traceEvents: TraceEvent[] };
  const events = trace.traceEvents;
  const mainThreads = new Set(
    events.filter((event) => event.ph === "M" && event.name === "thread_name" && (event.args?.name as string) === "CrRendererMain").map((event) => `${event.pid}:${event.tid}`),
  );
  const loader = events.find(
    (event) => event.name === "ParseHTML" && mainThreads.has(`${event.pid}:${event.tid}`) && String((event.args?.beginData as { url?: string } | undefined)?.url ?? "").startsWith(url),
  );
  if (!loader) return [];
  const thread = events
    .filter((event) => event.pid === loader.pid && event.tid === loader.tid && event.ph === "X" && event.dur !== undefined)
    .sort((a, b) => a.ts - b.ts || b.dur! - a.dur!);
  const origin = Math.min(...events.filter((event) => event.ts > 0).map((event) => event.ts));
  const tasks: MainThreadTask[] = [];
  const harness = new Set<MainThreadTask>();
  let current: { event: TraceEvent; task: MainThreadTask; childEnd: number; open: number[] } | undefined;
  for (const event of thread) {
    if (event.name === "ThreadControllerImpl::RunTask" || event.name === "RunTask") {
      if (current && event.ts < current.event.ts + current.event.dur!) continue;
      current = { event, task: { startMs: (event.ts - origin) / 1000, ms: event.dur! / 1000, cpuMs: (event.tdur ?? event.dur!) / 1000, parts: [], tree: [] }, childEnd: event.ts, open: [] };
      tasks.push(current.task);
      continue;
    }
    if (!current || event.ts >= current.event.ts + current.event.dur!) continue;
    while (current.open.length && event.ts >= current.open.at(-1)!) current.open.pop();
    current.open.push(event.ts + event.dur!);
    current.task.tree.push({ name: event.name, ms: event.dur! / 1000, detail: describe(event), depth: current.open.length });
    // Only the outermost events inside the task: their children are in their time.
    if (event.ts < current.childEnd) continue;
    current.childEnd = event.ts + event.dur!;
    current.task.parts.push({ name: event.name, ms: event.dur! / 1000, detail: describe(event) });
    if (event.name === "Receive mojo message" && JSON.stringify(event.args ?? {}).includes("DevToolsSession")) harness.add(current.task);
  }
  for (const task of tasks) task.parts.sort((a, b) => b.ms - a.ms);
  // The harness's own scripts, run through the DevTools session, are not the page's work.
  const own = tasks.filter((task) => !harness.has(task));
  const samples = mainThreadSamples(events, loader.pid, loader.tid);
  if (samples.length) {
    for (const task of own) {
      if (task.ms < 20) continue;
      const from = task.startMs * 1000 + origin;
      task.functions = sampledFunctions(samples, from, from + task.ms * 1000);
    }
  }
  return own;
}

export const longestTasks = (tasks: MainThreadTask[], count = 1): MainThreadTask[] => [...tasks].sort((a, b) => b.ms - a.ms).slice(0, count);

// "57.1 ms: FunctionCall 31.0 (…), Layout 16.2 (from …), …" — what a task spent its time on.
export function describeTask(task: MainThreadTask, parts = 6): string {
  const shown = task.parts.slice(0, parts).map((part) => `${part.name} ${part.ms.toFixed(1)}${part.detail ? ` (${part.detail})` : ""}`);
  return `${task.ms.toFixed(1)} ms (${task.cpuMs.toFixed(1)} on the CPU) at ${task.startMs.toFixed(0)}: ${shown.join(", ")}`;
}

// The task's events of at least `minMs`, indented by depth, one a line.
export function taskTree(task: MainThreadTask, minMs = 1): string {
  const functions = (task.functions ?? [])
    .filter((row) => row.total >= minMs)
    .slice(0, 40)
    .map((row) => `  fn ${row.total.toFixed(1)} total, ${row.self.toFixed(1)} self: ${row.name}`);
  return [...functions, ...task.tree
    .filter((part) => part.ms >= minMs)
    .map((part) => `${"  ".repeat(part.depth)}${part.name} ${part.ms.toFixed(1)}${part.detail ? ` (${part.detail})` : ""}`)].join("\n");
}
