import { useEffect, useMemo, useState } from "react";
import { useLive } from "../app/live";
import { settings } from "../app/stores";
import { t } from "../i18n";
import { reportState, reportSummary, reportTrigger } from "../i18n/backendText";
import { when } from "../i18n/format";
import {
  dismissReport,
  exportBundle,
  kReportPending,
  listPendingReports,
  setUploadConsent,
  uploadReport,
  type DiagnosticReport,
} from "../ipc/diagnostics";
import { connection } from "../ipc/connection";
import { events } from "../ipc/events";
import { settingText } from "../ipc/settings";
import { getLogStatus, getRecentLogs, type LogStatus } from "../ipc/system";
import { Banner, Button, Checkbox, Dialog, errorText, SelectField, TextField } from "../ui";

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

function LogView() {
  const [lines, setLines] = useState<string[]>([]);
  const [status, setStatus] = useState<LogStatus | undefined>();
  const [text, setText] = useState("");
  const [category, setCategory] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  async function load() {
    setBusy(true);
    setError("");
    try {
      const [recent, state] = await Promise.all([getRecentLogs(200), getLogStatus()]);
      setLines(recent.map(withLocalTime));
      setStatus(state);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  }
  useEffect(() => {
    void load();
    return connection.onBack(() => void load());
  }, []);

  const categories = useMemo(() => [...new Set(lines.map(categoryOf).filter(Boolean))].sort(), [lines]);
  const shown = filterLines(lines, text, category);
  return (
    <section className="setup-section" aria-labelledby="logs-heading">
      <h2 id="logs-heading">{t("system.logs.title")}</h2>
      {status ? (
        <p className="setup-section__intro">
          {t("system.logs.where", { path: status.logDirectory, days: status.retentionDays })}
        </p>
      ) : null}
      <div className="setup-form system-filters">
        <TextField label={t("system.logs.filter")} type="search" value={text} onChange={(event) => setText(event.target.value)} />
        <SelectField
          label={t("system.logs.category")}
          value={category}
          choices={[{ value: "", label: t("system.logs.allCategories") }, ...categories.map((value) => ({ value, label: value }))]}
          onChange={(event) => setCategory(event.target.value)}
        />
        <div className="setup-form__actions">
          <Button busy={busy} onClick={() => void load()}>
            {t("system.logs.refresh")}
          </Button>
        </div>
      </div>
      {error ? (
        <Banner tone="error" actions={<Button onClick={() => void load()}>{t("ui.retry")}</Button>}>
          {error}
        </Banner>
      ) : (
        <p className="system-count" aria-live="polite">
          {t("system.logs.count", { shown: shown.length, total: lines.length })}
        </p>
      )}
      <ol className="system-log" aria-label={t("system.logs.title")} tabIndex={0} data-foreign="log">
        {shown.map((line, index) => (
          <li key={index} className="system-log__line">
            {line}
          </li>
        ))}
      </ol>
    </section>
  );
}

function ReportQueue() {
  const state = useLive(settings);
  const consent = state.value ? settingText(state.value, "diagnostics_upload_consent") : "";
  const [reports, setReports] = useState<DiagnosticReport[]>([]);
  const [loadError, setLoadError] = useState("");
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [busy, setBusy] = useState("");
  const [asking, setAsking] = useState<DiagnosticReport | undefined>();
  const [remember, setRemember] = useState(false);

  async function load() {
    try {
      setReports(await listPendingReports());
      setLoadError("");
    } catch (reason) {
      setLoadError(errorText(reason));
    }
  }
  useEffect(() => {
    void load();
    const offBack = connection.onBack(() => void load());
    const offPending = events.on(kReportPending, () => void load());
    return () => {
      offBack();
      offPending();
    };
  }, []);

  async function run(key: string, action: () => Promise<string>) {
    setError("");
    setNotice("");
    setBusy(key);
    try {
      setNotice(await action());
      await load();
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy("");
    }
  }

  const exportOne = (reportId?: string) =>
    run(`export-${reportId ?? ""}`, async () => t("system.reports.exported", { path: (await exportBundle(reportId)).path }));
  const upload = (report: DiagnosticReport) =>
    run(`upload-${report.id}`, async () => {
      if (remember && consent !== "granted") {
        await setUploadConsent("granted", false);
        await settings.reload();
      }
      await uploadReport(report.id);
      return t("system.reports.uploaded");
    });

  return (
    <section className="setup-section" aria-labelledby="reports-heading">
      <h2 id="reports-heading">{t("system.reports.title")}</h2>
      <p className="setup-section__intro">{t("system.reports.intro")}</p>
      <div className="setup-form__actions">
        <Button busy={busy === "export-"} onClick={() => void exportOne()}>
          {t("system.reports.exportNew")}
        </Button>
        {consent === "granted" ? (
          <Button onClick={() => void run("consent", async () => {
            await setUploadConsent("none", false);
            await settings.reload();
            return t("system.reports.consentWithdrawn");
          })}>
            {t("system.reports.withdraw")}
          </Button>
        ) : null}
      </div>
      {error ? <Banner tone="error">{error}</Banner> : null}
      {notice ? <Banner tone="success">{notice}</Banner> : null}
      {loadError ? (
        <Banner tone="error" actions={<Button onClick={() => void load()}>{t("ui.retry")}</Button>}>
          {loadError}
        </Banner>
      ) : reports.length === 0 ? (
        <p className="setup-section__intro">{t("system.reports.none")}</p>
      ) : (
        <ul className="system-reports">
          {reports.map((report) => (
            <li key={report.id} className="system-reports__item">
              <div>
                <strong>{reportSummary(report) || reportTrigger(report.trigger)}</strong>
                <p className="setup-section__intro">
                  {t("system.reports.meta", { trigger: reportTrigger(report.trigger), when: when(report.createdAt), status: reportState(report.status) })}
                </p>
                {report.lastError ? <p className="ui-field__error">{errorText(report.lastError)}</p> : null}
              </div>
              <div className="setup-form__actions">
                <Button busy={busy === `export-${report.id}`} onClick={() => void exportOne(report.id)}>
                  {t("system.reports.export")}
                </Button>
                <Button
                  busy={busy === `upload-${report.id}`}
                  onClick={() => (consent === "granted" ? void upload(report) : setAsking(report))}
                >
                  {t("system.reports.upload")}
                </Button>
                <Button variant="ghost" onClick={() => void run(`dismiss-${report.id}`, async () => {
                  await dismissReport(report.id);
                  return t("system.reports.dismissed");
                })}>
                  {t("system.reports.dismiss")}
                </Button>
              </div>
            </li>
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
            if (report) void upload(report);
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

export function DiagnosticsPanel() {
  return (
    <>
      <LogView />
      <ReportQueue />
    </>
  );
}
