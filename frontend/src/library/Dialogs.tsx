import { useEffect, useState } from "react";
import { bindMedia, importMediaPaths, listManuscripts, type BindRole, type ManuscriptEntry, type MediaAsset } from "../ipc/library";
import { t } from "../i18n";
import { Banner, Button, Dialog, PathsDialog, SelectField, errorText, showToast, useSubmit } from "../ui";
import { mediaLibrary } from "./store";

// Pictures imported by the paths typed in: the only road in a browser page.
export function ImportDialog({ onClose }: { onClose: () => void }) {
  return (
    <PathsDialog
      title={t("knowledge.library.importTitle")}
      submitLabel={t("knowledge.library.importSubmit")}
      label={t("knowledge.library.importPaths")}
      hint={t("knowledge.library.importHint")}
      fieldId="library-import-paths"
      onClose={onClose}
      onSubmit={async (paths) => {
        const answer = await importMediaPaths(paths);
        showToast({ tone: "success", text: t("knowledge.library.imported", { imported: answer.imported, reused: answer.reused }) });
        void mediaLibrary.reload();
        onClose();
      }}
    />
  );
}

// The asset bound to a manuscript, as its cover, one of its pictures or plainly, or unbound.
export function BindDialog({ asset, onClose }: { asset: MediaAsset; onClose: () => void }) {
  const [manuscripts, setManuscripts] = useState<ManuscriptEntry[]>();
  const [path, setPath] = useState(asset.boundManuscriptPath ?? "");
  const [role, setRole] = useState<BindRole>("cover");
  const { busy, error, setError, run: submit } = useSubmit();
  useEffect(() => {
    listManuscripts().then(setManuscripts, (reason: unknown) => setError(() => errorText(reason)));
  }, []);
  const run = async (unbind: boolean) => {
    if (!unbind && !path) return setError(() => t("knowledge.library.bind.choose"));
    await submit(async () => {
      await bindMedia(asset.id, unbind ? "" : path, unbind ? "" : role);
      showToast({ tone: "success", text: unbind ? t("knowledge.library.bind.unbound") : t("knowledge.library.bind.bound", { path }) });
      void mediaLibrary.reload();
      onClose();
    });
  };
  const choices = (manuscripts ?? []).map((entry) => ({ value: entry.path, label: entry.title ? `${entry.title} (${entry.path})` : entry.path }));
  if (path && !choices.some((choice) => choice.value === path)) choices.unshift({ value: path, label: path });
  return (
    <Dialog
      open
      title={t("knowledge.library.bind.title", { name: asset.title ?? asset.id })}
      onClose={onClose}
      actions={
        <>
          {asset.boundManuscriptPath ? (
            <Button busy={busy} onClick={() => void run(true)}>
              {t("knowledge.library.bind.unbind")}
            </Button>
          ) : null}
          <Button variant="primary" busy={busy} onClick={() => void run(false)}>
            {t("knowledge.library.bind.submit")}
          </Button>
        </>
      }
    >
      {manuscripts === undefined && !error ? <p className="knowledge__muted">{t("knowledge.loading")}</p> : null}
      {manuscripts && manuscripts.length === 0 ? <p className="knowledge__muted">{t("knowledge.library.bind.none")}</p> : null}
      <SelectField
        label={t("knowledge.library.bind.manuscript")}
        value={path}
        onChange={(event) => setPath(event.target.value)}
        choices={[{ value: "", label: t("knowledge.library.bind.pick") }, ...choices]}
      />
      <SelectField
        label={t("knowledge.library.bind.role")}
        value={role}
        onChange={(event) => setRole(event.target.value as BindRole)}
        choices={[
          { value: "cover", label: t("knowledge.library.bind.roleCover") },
          { value: "image", label: t("knowledge.library.bind.roleImage") },
          { value: "", label: t("knowledge.library.bind.roleNone") },
        ]}
      />
      {error ? <Banner tone="error">{error}</Banner> : null}
    </Dialog>
  );
}
