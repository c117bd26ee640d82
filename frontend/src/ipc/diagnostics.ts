import { invoke } from "./core";

export const kReportPending = "diagnostics:report-pending";

export interface DiagnosticReport {
  id: string;
  trigger: string;
  status: string;
  createdAt: string;
  summary: string;
  lastError?: string;
}

export async function listPendingReports(): Promise<DiagnosticReport[]> {
  const answer = await invoke("logs:list-pending-reports");
  if (Array.isArray(answer)) return answer as DiagnosticReport[];
  const items = (answer as { reports?: unknown; items?: unknown } | null)?.reports ?? (answer as { items?: unknown } | null)?.items;
  return Array.isArray(items) ? (items as DiagnosticReport[]) : [];
}

export function dismissReport(reportId: string): Promise<unknown> {
  return invoke("logs:dismiss-report", { reportId });
}

export interface ExportedBundle {
  success: true;
  reportId: string;
  path: string;
}

// Writes the report's bundle folder; without a report, a new one is made for the export.
export function exportBundle(reportId?: string): Promise<ExportedBundle> {
  return invoke("logs:export-bundle", reportId ? { reportId } : {});
}

export function uploadReport(reportId: string): Promise<unknown> {
  return invoke("logs:upload-report", { reportId });
}

// What the user allows to be sent: "none", or a consent the logging service knows.
export function setUploadConsent(consent: string, autoSendSameCrash: boolean): Promise<unknown> {
  return invoke("logs:set-upload-consent", { consent, autoSendSameCrash });
}

// A file the back end found damaged and set aside, told by this event as it happens and
// kept in the log status for a page opened later.
export const kFileDamaged = "diagnostics:file-damaged";

export interface DamagedFileNotice {
  file: string;
  aside: string | null;
  reason: string;
  outcome: string;
  at: number;
  notApplied?: { list: string; id: string; title: string }[];
}

export async function listDamagedFiles(): Promise<DamagedFileNotice[]> {
  const status = await invoke("logs:get-status");
  return Array.isArray(status?.damagedFiles) ? (status.damagedFiles as DamagedFileNotice[]) : [];
}
