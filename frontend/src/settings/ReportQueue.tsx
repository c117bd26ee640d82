import { useState } from "react";
import { useLive } from "../app/live";
import { settings } from "../app/stores";
import { t } from "../i18n";
import { reportState, reportSummary, reportTrigger } from "../i18n/backendText";
import { when } from "../i18n/format";
import type { DiagnosticReport } from "../ipc/diagnostics";
import { settingText } from "../ipc/settings";
import { Banner, Button, Checkbox, Dialog, errorText } from "../ui";
import { dismiss, exportReport, pendingReports, recentLogs, upload, withdrawConsent } from "./diagnosticsStore";

function ReportItem({ report, busy, onExport, onUpload, onDismiss }: {
  report: DiagnosticReport;
  busy: string;
  onExport: () => void;
  // Absent when no diagnostics service would take the report.
  onUpload?: () => void;
  onDismiss: () => void;
}) {
  return (
    <li className="system-reports__item">
      <div>
        <strong>{reportSummary(report) || reportTrigger(report.trigger)}</strong>
        <p className="setup-section__intro">
          {t("system.reports.meta", { trigger: reportTrigger(report.trigger), when: when(report.createdAt), status: reportState(report.status) })}
        </p>
        {report.lastError ? <p className="ui-field__error">{errorText(report.lastError)}</p> : null}
      </div>
      <div className="setup-form__actions">
        <Button busy={busy === `export-${report.id}`} onClick={onExport}>
          {t("system.reports.export")}
        </Button>
        {onUpload ? (
          <Button busy={busy === `upload-${report.id}`} onClick={onUpload}>
            {t("system.reports.upload")}
          </Button>
        ) : null}
        <Button variant="ghost" onClick={onDismiss}>
          {t("system.reports.dismiss")}
        </Button>
      </div>
    </li>
  );
}

// The reports waiting for the user: export one (or a new bundle), upload it once the
// user agreed, or dismiss it. An upload is offered only when the back end says a
// diagnostics service is set up to take it; without one it could only fail, and the
// reports stay on this machine.
export function ReportQueue() {
  const state = useLive(settings);
  const consent = state.value ? settingText(state.value, "diagnostics_upload_consent") : "";
  const canUpload = useLive(recentLogs).value?.status.uploadConfigured === true;
  const { value: reports = [], error: loadError } = useLive(pendingReports);
  // The failure is kept, not its words, so its notice follows a language switch.
  const [failed, setFailed] = useState<{ reason: unknown }>();
  const [notice, setNotice] = useState("");
  const [busy, setBusy] = useState("");
  const [asking, setAsking] = useState<DiagnosticReport | undefined>();
  const [remember, setRemember] = useState(false);

  async function run(key: string, action: () => Promise<string>) {
    setFailed(undefined);
    setNotice("");
    setBusy(key);
    try {
      setNotice(await action());
    } catch (reason) {
      setFailed({ reason });
    } finally {
      setBusy("");
    }
  }

  const exportOne = (reportId?: string) =>
    run(`export-${reportId ?? ""}`, async () => t("system.reports.exported", { path: await exportReport(reportId) }));
  const send = (report: DiagnosticReport) =>
    run(`upload-${report.id}`, async () => {
      await upload(report, remember, consent);
      return t("system.reports.uploaded");
    });

  return (
    <section className="setup-section" aria-labelledby="reports-heading">
      <h2 id="reports-heading">{t("system.reports.title")}</h2>
      <p className="setup-section__intro">{t(canUpload ? "system.reports.intro" : "system.reports.localOnly")}</p>
      <div className="setup-form__actions">
        <Button busy={busy === "export-"} onClick={() => void exportOne()}>
          {t("system.reports.exportNew")}
        </Button>
        {consent === "granted" ? (
          <Button onClick={() => void run("consent", async () => {
            await withdrawConsent();
            return t("system.reports.consentWithdrawn");
          })}>
            {t("system.reports.withdraw")}
          </Button>
        ) : null}
      </div>
      {failed ? <Banner tone="error">{errorText(failed.reason)}</Banner> : null}
      {notice ? <Banner tone="success">{notice}</Banner> : null}
      {loadError ? (
        <Banner tone="error" actions={<Button onClick={() => void pendingReports.reload()}>{t("ui.retry")}</Button>}>
          {errorText(loadError)}
        </Banner>
      ) : reports.length === 0 ? (
        <p className="setup-section__intro">{t("system.reports.none")}</p>
      ) : (
        <ul className="system-reports">
          {reports.map((report) => (
            <ReportItem key={report.id} report={report} busy={busy}
              onExport={() => void exportOne(report.id)}
              onUpload={canUpload ? () => (consent === "granted" ? void send(report) : setAsking(report)) : undefined}
              onDismiss={() => void run(`dismiss-${report.id}`, async () => {
                await dismiss(report);
                return t("system.reports.dismissed");
              })} />
          ))}
        </ul>
      )}
      <Dialog
        open={asking !== undefined}
        title={t("system.reports.consentTitle")}
        onClose={() => setAsking(undefined)}
        actions={
          <Button variant="primary" onClick={() => {
            const report = asking;
            setAsking(undefined);
            if (report) void send(report);
          }}>
            {t("system.reports.consentSend")}
          </Button>
        }
      >
        <p>{t("system.reports.consentBody")}</p>
        <Checkbox label={t("system.reports.consentRemember")} checked={remember} onChange={setRemember} />
      </Dialog>
    </section>
  );
}
