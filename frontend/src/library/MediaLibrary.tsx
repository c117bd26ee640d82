import { useCallback, useEffect, useRef, useState } from "react";
import { useLive } from "../app/live";
import { insertIntoManuscript, lastManuscript } from "../app/handoff";
import { navigate } from "../app/routes";
import { LiveValue } from "../app/live";
import { useLanguage } from "../app/useLanguage";
import { hasNativeDialogs } from "../ipc/app";
import {
  bindMedia,
  deleteMedia,
  importMediaPaths,
  listManuscripts,
  listMediaPage,
  pickMediaFiles,
  type BindRole,
  type ManuscriptEntry,
  type MediaAsset,
  type MediaPage,
} from "../ipc/library";
import { t } from "../i18n";
import { Banner, Button, Dialog, PathsDialog, SelectField, errorText, nothingPicked, showToast, useSubmit } from "../ui";
import { AssetList, Preview } from "./AssetList";
import { assetUrl } from "../ipc/media";
import { isImage, pathFromFileUrl } from "./assetUrl";

// A media deletion announces itself through the file index; an import through the
// knowledge change event.
// The list starts over from its first page on a change; later pages come as it is scrolled.
export const mediaLibrary = new LiveValue<MediaPage>(() => listMediaPage(), {
  reloadOn: ["knowledge:changed", "knowledge:file-index-updated"],
});

// The next page joined to what is shown, unless the list started over meanwhile.
async function loadMoreMedia(): Promise<void> {
  const cursor = mediaLibrary.snapshot().value?.nextCursor;
  if (!cursor) return;
  await mediaLibrary.settle(listMediaPage(cursor), (next) => {
    const current = mediaLibrary.snapshot().value;
    if (!current || current.nextCursor !== cursor) return undefined;
    const seen = new Set(current.assets.map((asset) => asset.id));
    return { assets: [...current.assets, ...next.assets.filter((asset) => !seen.has(asset.id))], total: next.total, nextCursor: next.nextCursor };
  });
}

function kindOf(asset: MediaAsset): string {
  const type = asset.mimeType ?? "";
  if (type.startsWith("image/")) return t("knowledge.library.kind.image");
  if (type.startsWith("video/")) return t("knowledge.library.kind.video");
  if (type.startsWith("audio/")) return t("knowledge.library.kind.audio");
  return t("knowledge.library.kind.file");
}

// A picture is shown from its own file, a video from the still the library made of it;
// only local files are shown, never an address a record names elsewhere.
function previewOf(asset: MediaAsset): string | undefined {
  if (asset.exists === false) return undefined;
  const path = asset.absolutePath ?? undefined;
  if (path && isImage(asset.mimeType, path)) return assetUrl(path);
  const still = pathFromFileUrl(asset.thumbnailUrl);
  return still ? assetUrl(still) : undefined;
}

function ImportDialog({ onClose }: { onClose: () => void }) {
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

function BindDialog({ asset, onClose }: { asset: MediaAsset; onClose: () => void }) {
  const [manuscripts, setManuscripts] = useState<ManuscriptEntry[]>();
  const [path, setPath] = useState(asset.boundManuscriptPath ?? "");
  const [role, setRole] = useState<BindRole>("cover");
  const { busy, error, setError, run: submit } = useSubmit();
  useEffect(() => {
    listManuscripts().then(setManuscripts, (reason) => setError(errorText(reason)));
  }, []);
  const run = async (unbind: boolean) => {
    if (!unbind && !path) return setError(t("knowledge.library.bind.choose"));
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

// A picture goes into the manuscript being written as a Markdown image of its own file.
async function insertAsset(asset: MediaAsset, name: string): Promise<void> {
  const path = asset.absolutePath ?? asset.relativePath;
  if (!path) throw new Error(t("handoff.media.noFile"));
  await insertIntoManuscript(`![${name.replace(/[[\]]/g, "")}](<${path}>)`, name);
}

export function MediaLibrary() {
  useLanguage();
  const { value, error, loading } = useLive(mediaLibrary);
  const [importing, setImporting] = useState(false);
  const [binding, setBinding] = useState<MediaAsset>();
  const handOver = async (work: () => Promise<void>) => {
    try {
      await work();
    } catch (reason) {
      showToast({ tone: "error", text: errorText(reason) });
    }
  };
  // The cover of the post last open, at once. With none, or a plain Markdown file (which
  // has no cover), the user picks the manuscript.
  const coverWith = async (asset: MediaAsset) => {
    const path = lastManuscript();
    if (!path || /\.(md|markdown)$/i.test(path)) return setBinding(asset);
    await bindMedia(asset.id, path, "cover");
    showToast({ tone: "success", text: t("handoff.media.coverSet", { path }) });
    void mediaLibrary.reload();
    navigate("manuscripts", { open: path });
  };
  const [deleting, setDeleting] = useState<MediaAsset>();
  const assets = value?.assets ?? [];
  const total = value?.total ?? 0;
  const fetching = useRef(false);
  const hasMore = Boolean(value?.nextCursor);
  const more = useCallback(() => {
    if (!hasMore || fetching.current) return;
    fetching.current = true;
    loadMoreMedia()
      .catch((reason: unknown) => showToast({ tone: "error", text: errorText(reason) }))
      .finally(() => {
        fetching.current = false;
      });
  }, [hasMore]);
  const pick = async () => {
    try {
      const answer = await pickMediaFiles();
      showToast({ tone: "success", text: t("knowledge.library.imported", { imported: answer.imported, reused: answer.reused }) });
      void mediaLibrary.reload();
    } catch (reason) {
      if (!nothingPicked(reason)) showToast({ tone: "error", text: errorText(reason) });
    }
  };
  const remove = async () => {
    if (!deleting) return;
    try {
      await deleteMedia(deleting.id);
      showToast({ tone: "success", text: t("knowledge.library.deleted", { name: deleting.title ?? deleting.id }) });
      void mediaLibrary.reload();
    } catch (reason) {
      showToast({ tone: "error", text: errorText(reason) });
    }
    setDeleting(undefined);
  };
  return (
    <section className="knowledge-card library" aria-labelledby="library-media-title">
      <div className="knowledge-card__head">
        <h2 id="library-media-title">{t("knowledge.library.media.title")}</h2>
        <span className="knowledge__muted" role="status">{loading && !value ? t("knowledge.loading") : t("knowledge.library.count", { count: total })}</span>
      </div>
      <div className="knowledge-add" role="group" aria-label={t("knowledge.library.actions")}>
        {hasNativeDialogs() ? <Button variant="primary" onClick={() => void pick()}>{t("knowledge.library.pick")}</Button> : null}
        <Button variant={hasNativeDialogs() ? "secondary" : "primary"} onClick={() => setImporting(true)}>{t("knowledge.library.importByPath")}</Button>
      </div>
      {error ? <Banner tone="error">{errorText(error)}</Banner> : null}
      {value && assets.length === 0 ? <p className="knowledge__muted">{t("knowledge.library.media.empty")}</p> : null}
      {assets.length > 0 ? (
        <AssetList
          assets={assets}
          total={total}
          onMore={hasMore ? more : undefined}
          label={t("knowledge.library.media.list")}
          row={(asset) => {
            const name = asset.title?.trim() || asset.relativePath || asset.id;
            return (
              <>
                <Preview src={previewOf(asset)} kind={kindOf(asset)} />
                <span className="library-row__text">
                  <span className="library-row__title">{name}</span>
                  <span className="library-row__meta">
                    {kindOf(asset)}
                    {asset.boundManuscriptPath ? ` · ${t("knowledge.library.boundTo", { path: asset.boundManuscriptPath })}` : ""}
                    {asset.exists === false ? ` · ${t("knowledge.library.missing")}` : ""}
                  </span>
                </span>
                {asset.exists !== false && isImage(asset.mimeType, asset.absolutePath ?? asset.relativePath ?? "") ? (
                  <>
                    <Button aria-label={t("handoff.media.insertNamed", { name })} onClick={() => void handOver(() => insertAsset(asset, name))}>{t("handoff.media.insert")}</Button>
                    <Button aria-label={t("handoff.media.coverNamed", { name })} onClick={() => void handOver(() => coverWith(asset))}>{t("handoff.media.cover")}</Button>
                  </>
                ) : null}
                <Button aria-label={t("knowledge.library.bindNamed", { name })} onClick={() => setBinding(asset)}>{t("knowledge.library.bind.open")}</Button>
                <Button variant="ghost" aria-label={t("knowledge.library.deleteNamed", { name })} onClick={() => setDeleting(asset)}>{t("knowledge.list.delete")}</Button>
              </>
            );
          }}
        />
      ) : null}
      {importing ? <ImportDialog onClose={() => setImporting(false)} /> : null}
      {binding ? <BindDialog asset={binding} onClose={() => setBinding(undefined)} /> : null}
      <Dialog
        open={deleting !== undefined}
        title={t("knowledge.library.deleteTitle")}
        onClose={() => setDeleting(undefined)}
        actions={<Button variant="danger" onClick={() => void remove()}>{t("knowledge.list.deleteNow")}</Button>}
      >
        <p>{t("knowledge.library.deleteConfirm", { name: deleting?.title ?? deleting?.id ?? "" })}</p>
      </Dialog>
    </section>
  );
}
