import { useEffect, useState } from "react";
import { t } from "../i18n";
import { reportSummary } from "../i18n/backendText";
import { dismissReport, kReportPending, listPendingReports, type DiagnosticReport } from "../ipc/diagnostics";
import { events } from "../ipc/events";
import { Banner, Button, errorText } from "../ui";

// Reports waiting after the previous run ended badly, above whatever screen is open. The
// start-up event may have fired before this page listened, so the pending list is read on
// load as well; each report is shown once however it arrived.
export function DiagnosticsNotice() {
  const [reports, setReports] = useState<DiagnosticReport[]>([]);
  const [hidden, setHidden] = useState<string[]>([]);
  const [error, setError] = useState("");

  useEffect(() => {
    const add = (incoming: DiagnosticReport[]) =>
      setReports((current) => {
        const known = new Set(current.map((report) => report.id));
        const fresh = incoming.filter((report) => report && typeof report.id === "string" && !known.has(report.id));
        return fresh.length ? [...current, ...fresh] : current;
      });
    const off = events.on(kReportPending, (payload) => add([payload as DiagnosticReport]));
    listPendingReports().then(add, () => undefined);
    return off;
  }, []);

  const shown = reports.filter((report) => !hidden.includes(report.id));
  if (shown.length === 0 && !error) return null;
  return (
    <section className="diagnostics" aria-label={t("diagnostics.region")}>
      {shown.map((report) => (
        <Banner
          key={report.id}
          tone="warning"
          onDismiss={() => setHidden((current) => [...current, report.id])}
          actions={
            <Button
              onClick={() => {
                setError("");
                dismissReport(report.id).then(
                  () => setReports((current) => current.filter((item) => item.id !== report.id)),
                  (reason) => setError(errorText(reason)),
                );
              }}
            >
              {t("diagnostics.discard")}
            </Button>
          }
        >
          <strong>{t("diagnostics.title")}</strong> {reportSummary(report)}
        </Banner>
      ))}
      {error ? (
        <Banner tone="error" onDismiss={() => setError("")}>
          {error}
        </Banner>
      ) : null}
    </section>
  );
}
