import { useMemo, useState } from "react";
import { useLive } from "../app/live";
import { t } from "../i18n";
import { Banner, Button, errorText, SelectField, TextField, useDraft } from "../ui";
import { categoryOf, filterLines, recentLogs } from "./diagnosticsStore";
import { ReportQueue } from "./ReportQueue";

function LogView() {
  const { value, error, loading } = useLive(recentLogs);
  const lines = value?.lines ?? [];
  const status = value?.status;
  const [text, setText] = useDraft("settings.logs.filter", "");
  const [category, setCategory] = useState("");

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
          <Button busy={loading} onClick={() => void recentLogs.reload()}>
            {t("system.logs.refresh")}
          </Button>
        </div>
      </div>
      {error ? (
        <Banner tone="error" actions={<Button onClick={() => void recentLogs.reload()}>{t("ui.retry")}</Button>}>
          {errorText(error)}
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

export function DiagnosticsPanel() {
  return (
    <>
      <LogView />
      <ReportQueue />
    </>
  );
}
