import { LiveValue } from "../app/live";
import { settings } from "../app/stores";
import {
  dismissReport,
  exportBundle,
  kReportPending,
  listPendingReports,
  setUploadConsent,
  uploadReport,
  type DiagnosticReport,
} from "../ipc/diagnostics";
import { getLogStatus, getRecentLogs, type LogStatus } from "../ipc/system";

// The first bracketed word of a log line names where it came from ("[auth] …",
// "1798… | [timing][settings] …"); the filter offers the ones present.
export function categoryOf(line: string): string {
  const match = /\[([^\]\s]+)\]/.exec(line);
  return match?.[1] ?? "";
}

const pad = (value: number, width = 2) => String(value).padStart(width, "0");

// A line starts with its time in milliseconds since 1970 ("1798… | …"); it is shown as the
// local date and time, to the millisecond, in the same form whatever the language.
export function withLocalTime(line: string): string {
  const match = /^(\d{10,16}) \| /.exec(line);
  if (!match) return line;
  const date = new Date(Number(match[1]));
  if (Number.isNaN(date.getTime())) return line;
  const stamp =
    `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}`;
  return `${stamp} | ${line.slice(match[0].length)}`;
}

export function filterLines(lines: string[], text: string, category: string): string[] {
  const needle = text.trim().toLowerCase();
  return lines.filter(
    (line) => (category === "" || categoryOf(line) === category) && (needle === "" || line.toLowerCase().includes(needle)),
  );
}

// The newest log lines and where the logs are kept; read when the screen opens and when
// the user asks, since lines are not announced one by one.
export const recentLogs = new LiveValue<{ lines: string[]; status: LogStatus }>(async () => {
  const [recent, status] = await Promise.all([getRecentLogs(200), getLogStatus()]);
  return { lines: recent.map(withLocalTime), status };
});

// The reports waiting for the user; a new one is announced.
export const pendingReports = new LiveValue<DiagnosticReport[]>(listPendingReports, { reloadOn: [kReportPending] });

// Each action reads the queue again once it is done, since the report's state changed.
async function thenReload<R>(call: Promise<R>): Promise<R> {
  const answer = await call;
  await pendingReports.reload();
  return answer;
}

// Writes a report's bundle, or without a report a new one; answers where it went.
export async function exportReport(reportId?: string): Promise<string> {
  return (await thenReload(exportBundle(reportId))).path;
}

// Uploads one report. `remember` gives the standing consent first, so the next report
// goes without asking.
export async function upload(report: DiagnosticReport, remember: boolean, consent: string): Promise<void> {
  if (remember && consent !== "granted") {
    await setUploadConsent("granted", false);
    await settings.reload();
  }
  await thenReload(uploadReport(report.id));
}

export async function withdrawConsent(): Promise<void> {
  await setUploadConsent("none", false);
  await settings.reload();
  await pendingReports.reload();
}

export async function dismiss(report: DiagnosticReport): Promise<void> {
  await thenReload(dismissReport(report.id));
}
