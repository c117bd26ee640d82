import { useEffect } from "react";
import { t } from "../i18n";
import { dismissReport, kReportPending, listPendingReports, type DiagnosticReport } from "../ipc/diagnostics";
import { events } from "../ipc/events";
import { Button, dismissToast, errorText, showToast } from "../ui";

// A report waiting after the previous run ended badly. The start-up event may have fired
// before this page listened, so the pending list is read on load as well; each report is
// shown once however it arrived.
export function DiagnosticsNotice() {
  useEffect(() => {
    const shown = new Map<string, number>();
    const show = (report: DiagnosticReport) => {
      if (!report || typeof report.id !== "string" || shown.has(report.id)) return;
      const toastId = showToast({
        tone: "warning",
        text: (
          <>
            <strong>{t("diagnostics.title")}</strong> {report.summary}
          </>
        ),
        actions: (
          <Button
            onClick={() => {
              dismissReport(report.id).then(
                () => dismissToast(toastId),
                (error) => showToast({ tone: "error", text: errorText(error) }),
              );
            }}
          >
            {t("diagnostics.discard")}
          </Button>
        ),
      });
      shown.set(report.id, toastId);
    };
    const off = events.on(kReportPending, (payload) => show(payload as DiagnosticReport));
    listPendingReports().then(
      (reports) => reports.forEach(show),
      () => undefined,
    );
    return () => {
      off();
      for (const id of shown.values()) dismissToast(id);
    };
  }, []);
  return null;
}
