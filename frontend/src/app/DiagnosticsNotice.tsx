import { useEffect, useState } from "react";
import { t, type MessageKey } from "../i18n";
import { reportSummary } from "../i18n/backendText";
import {
  dismissReport,
  kFileDamaged,
  kReportPending,
  listDamagedFiles,
  listPendingReports,
  type DamagedFileNotice,
  type DiagnosticReport,
} from "../ipc/diagnostics";
import { events } from "../ipc/events";
import { Banner, Button, errorText } from "../ui";

const recordKinds: Record<string, MessageKey> = {
  collabSessions: "diagnostics.damaged.record.collabSessions",
  collabMembers: "diagnostics.damaged.record.collabMembers",
  collabTasks: "diagnostics.damaged.record.collabTasks",
  collabMailboxMessages: "diagnostics.damaged.record.collabMailboxMessages",
  collabProgressReports: "diagnostics.damaged.record.collabProgressReports",
  kestrixJobDefinitions: "diagnostics.damaged.record.kestrixJobDefinitions",
  "kestrixState.scheduledTasks": "diagnostics.damaged.record.kestrixState.scheduledTasks",
  "kestrixState.longCycleTasks": "diagnostics.damaged.record.kestrixState.longCycleTasks",
};

const damagedKey = (notice: DamagedFileNotice) => `${notice.file}\u0000${notice.at}`;

// One damaged file: which file, where its copy is, and the changes it held that were not
// applied. The back end's own reason goes to the log; the page says it in its language.
function DamagedFile({ notice, onDismiss }: { notice: DamagedFileNotice; onDismiss: () => void }) {
  const notApplied = Array.isArray(notice.notApplied) ? notice.notApplied : [];
  return (
    <Banner tone="warning" onDismiss={onDismiss}>
      <strong>{t("diagnostics.damaged.title")}</strong> {t("diagnostics.damaged.file", { file: notice.file })}{" "}
      {notice.aside ? t("diagnostics.damaged.aside", { aside: notice.aside }) : t("diagnostics.damaged.notAside")}
      {notApplied.length ? (
        <>
          <p>{t("diagnostics.damaged.notApplied", { count: notApplied.length })}</p>
          <ul>
            {notApplied.map((record, index) => (
              <li key={`${record.list}:${record.id}:${index}`}>
                {t("diagnostics.damaged.record", {
                  kind: t(recordKinds[record.list] ?? "diagnostics.damaged.record.other"),
                  title: record.title || record.id || t("diagnostics.damaged.untitled"),
                })}
              </li>
            ))}
          </ul>
        </>
      ) : null}
    </Banner>
  );
}

// Reports waiting after the previous run ended badly, and files found damaged, above
// whatever screen is open. Their start-up events may have fired before this page
// listened, so the pending list and the log status are read on load as well; each is
// shown once however it arrived.
export function DiagnosticsNotice() {
  const [reports, setReports] = useState<DiagnosticReport[]>([]);
  const [damaged, setDamaged] = useState<DamagedFileNotice[]>([]);
  const [hidden, setHidden] = useState<string[]>([]);
  // The failure is kept, not its words, so its notice follows a language switch.
  const [error, setError] = useState<{ reason: unknown }>();

  useEffect(() => {
    const add = (incoming: DamagedFileNotice[]) =>
      setDamaged((current) => {
        const known = new Set(current.map(damagedKey));
        const fresh = incoming.filter((notice) => {
          if (!notice || typeof notice.file !== "string" || known.has(damagedKey(notice))) return false;
          known.add(damagedKey(notice));
          return true;
        });
        return fresh.length ? [...current, ...fresh] : current;
      });
    const off = events.on(kFileDamaged, (payload) => add([payload as DamagedFileNotice]));
    listDamagedFiles().then(add, () => undefined);
    return off;
  }, []);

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
  const shownDamaged = damaged.filter((notice) => !hidden.includes(damagedKey(notice)));
  if (shown.length === 0 && shownDamaged.length === 0 && !error) return null;
  // Reports that say the same thing (two crashes in a row) are one notice, which counts
  // them and which dismisses or discards them all.
  const kinds = new Map<string, DiagnosticReport[]>();
  for (const report of shown) {
    const summary = reportSummary(report);
    kinds.set(summary, [...(kinds.get(summary) ?? []), report]);
  }
  return (
    <section className="diagnostics" aria-label={t("diagnostics.region")}>
      {[...kinds].map(([summary, group]) => {
        const ids = group.map((report) => report.id);
        return (
          <Banner
            key={ids[0]}
            tone="warning"
            onDismiss={() => setHidden((current) => [...current, ...ids])}
            actions={
              <Button
                onClick={() => {
                  setError(undefined);
                  void Promise.allSettled(ids.map((id) => dismissReport(id))).then((outcomes) => {
                    const gone = ids.filter((_, index) => outcomes[index]!.status === "fulfilled");
                    setReports((current) => current.filter((item) => !gone.includes(item.id)));
                    const failed = outcomes.find((outcome) => outcome.status === "rejected");
                    if (failed) setError({ reason: failed.reason });
                  });
                }}
              >
                {t("diagnostics.discard")}
              </Button>
            }
          >
            <strong>{t("diagnostics.title")}</strong> {summary}
            {group.length > 1 ? t("diagnostics.times", { count: group.length }) : null}
          </Banner>
        );
      })}
      {shownDamaged.map((notice) => (
        <DamagedFile
          key={damagedKey(notice)}
          notice={notice}
          onDismiss={() => setHidden((current) => [...current, damagedKey(notice)])}
        />
      ))}
      {error ? (
        <Banner tone="error" onDismiss={() => setError(undefined)}>
          {errorText(error.reason)}
        </Banner>
      ) : null}
    </section>
  );
}
