import { useState } from "react";
import { t } from "../i18n";
import { exportAll, importWorld } from "../ipc/backup";
import { Banner, Button, Checkbox, TextField } from "../ui";
import { RestartCover, RestartFailed, RestartNow, RestoreFailure, useRestart } from "./Restart";
import { sizeText } from "./sizes";

// The whole world into one file, and a file like it into this fresh install.
export function MovePanel() {
  const [exportPath, setExportPath] = useState("");
  const [withKeys, setWithKeys] = useState(false);
  const [passphrase, setPassphrase] = useState("");
  const [exporting, setExporting] = useState(false);
  const [exported, setExported] = useState<{ path: string; bytes: number } | null>(null);
  const [exportError, setExportError] = useState<unknown>(null);

  const runExport = async () => {
    setExported(null);
    setExportError(null);
    if (!exportPath.trim()) return setExportError(new Error(t("move.needPath")));
    setExporting(true);
    try {
      const answer = await exportAll({
        path: exportPath.trim(),
        ...(withKeys ? { includeSecrets: true, ...(passphrase ? { passphrase } : {}) } : {}),
      });
      setExported({ path: answer.path, bytes: answer.bytes });
    } catch (failure) {
      setExportError(failure);
    } finally {
      setExporting(false);
    }
  };

  return (
    <section className="setup-section move" aria-labelledby="move-heading">
      <h2 id="move-heading">{t("move.title")}</h2>
      <p className="setup-section__intro">{t("move.intro")}</p>
      <form
        className="setup-form"
        aria-label={t("move.exportTitle")}
        onSubmit={(event) => {
          event.preventDefault();
          void runExport();
        }}
      >
        <h3>{t("move.exportTitle")}</h3>
        <TextField label={t("move.exportPath")} hint={t("move.exportPathHint")} value={exportPath} onChange={(event) => setExportPath(event.target.value)} />
        <Checkbox label={t("move.includeSecrets")} checked={withKeys} onChange={setWithKeys} />
        {withKeys ? (
          <TextField
            label={t("move.passphrase")}
            hint={t("move.passphraseHint")}
            type="password"
            autoComplete="new-password"
            value={passphrase}
            onChange={(event) => setPassphrase(event.target.value)}
          />
        ) : null}
        <Button type="submit" variant="primary" busy={exporting}>
          {t("move.export")}
        </Button>
        {exporting ? <p role="status">{t("move.exporting")}</p> : null}
        {exported ? <Banner tone="success">{t("move.exported", { path: exported.path, size: sizeText(exported.bytes) })}</Banner> : null}
        {exportError ? <RestoreFailure error={exportError} title={t("move.exportFailed")} /> : null}
      </form>
      <ImportForm />
    </section>
  );
}

// A file exported on another computer read into this install; the next start opens it.
// Shown here and on the first start, where a creator who moved begins.
export function ImportForm() {
  const [importPath, setImportPath] = useState("");
  const [importPassphrase, setImportPassphrase] = useState("");
  const [workspace, setWorkspace] = useState("");
  const [importing, setImporting] = useState(false);
  const [imported, setImported] = useState<{ chats: number; manuscripts: number } | null>(null);
  const [importError, setImportError] = useState<unknown>(null);
  const restart = useRestart();

  const runImport = async () => {
    setImported(null);
    setImportError(null);
    if (!importPath.trim()) return setImportError(new Error(t("move.needPath")));
    setImporting(true);
    try {
      const answer = await importWorld({
        path: importPath.trim(),
        ...(importPassphrase ? { passphrase: importPassphrase } : {}),
        ...(workspace.trim() ? { workspaceFolder: workspace.trim() } : {}),
      });
      setImported({ chats: answer.counts?.chats ?? 0, manuscripts: answer.counts?.manuscripts ?? 0 });
    } catch (failure) {
      setImportError(failure);
    } finally {
      setImporting(false);
    }
  };

  return (
    <form
    className="setup-form"
    aria-label={t("move.importTitle")}
    onSubmit={(event) => {
      event.preventDefault();
      void runImport();
    }}
  >
    <h3>{t("move.importTitle")}</h3>
    <TextField label={t("move.importPath")} value={importPath} onChange={(event) => setImportPath(event.target.value)} />
    <TextField
      label={t("move.importPassphrase")}
      type="password"
      autoComplete="off"
      value={importPassphrase}
      onChange={(event) => setImportPassphrase(event.target.value)}
    />
    <TextField label={t("move.importWorkspace")} value={workspace} onChange={(event) => setWorkspace(event.target.value)} />
    <Button type="submit" busy={importing}>
      {t("move.import")}
    </Button>
    {importing ? <p role="status">{t("move.importing")}</p> : null}
    {imported ? (
      <Banner tone="success" actions={<RestartNow restart={restart} />}>
        {t("move.imported", imported)} {t("restore.restartByHand")}
      </Banner>
    ) : null}
    <RestartFailed restart={restart} />
    <RestartCover restart={restart} />
    {importError ? <RestoreFailure error={importError} title={t("move.importFailed")} /> : null}
  </form>
  );
}
