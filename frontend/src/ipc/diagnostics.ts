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
  const answer = await invoke<unknown>("logs:list-pending-reports");
  if (Array.isArray(answer)) return answer as DiagnosticReport[];
  const items = (answer as { reports?: unknown; items?: unknown } | null)?.reports ?? (answer as { items?: unknown } | null)?.items;
  return Array.isArray(items) ? (items as DiagnosticReport[]) : [];
}

export function dismissReport(reportId: string): Promise<unknown> {
  return invoke("logs:dismiss-report", { reportId });
}
