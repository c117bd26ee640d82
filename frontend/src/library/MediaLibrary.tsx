import { useCallback, useRef, useState } from "react";
import { useLive } from "../app/live";
import { useLanguage } from "../app/useLanguage";
import { hasNativeDialogs } from "../ipc/app";
import type { MediaAsset } from "../ipc/library";
import { t } from "../i18n";
import { when } from "../i18n/format";
import { Banner, Button, DetailPane, Dialog, DropZone, EmptyState, IconButton, ListDetail, Toolbar, ToolbarButton, errorText, showToast } from "../ui";
import { AddFileIcon, BindIcon, DeleteIcon, ManuscriptsIcon, MediaIcon, RichPostIcon } from "../ui/icons";
import { AssetList, Preview } from "./AssetList";
import { BindDialog, ImportDialog } from "./Dialogs";
import { importDroppedPictures } from "./drops";
import { assetKind, assetName, coverOfLastPost, handOver, insertAsset, isPicture, loadMoreMedia, mediaLibrary, pickIntoLibrary, previewOf, removeAsset } from "./store";

interface AssetActions {
  insert: (asset: MediaAsset) => void;
  cover: (asset: MediaAsset) => void;
  bind: (asset: MediaAsset) => void;
  remove: (asset: MediaAsset) => void;
}

// One asset chosen in the list: its picture large, where its file is, and what can be done with it.
function AssetDetail({ asset, actions, onClose }: { asset: MediaAsset; actions: AssetActions; onClose: () => void }) {
  const src = previewOf(asset);
  const facts: [string, string | null | undefined][] = [
    [t("knowledge.library.detail.kind"), assetKind(asset)],
    [t("knowledge.library.detail.file"), asset.absolutePath ?? asset.relativePath],
    [t("knowledge.library.detail.bound"), asset.boundManuscriptPath],
    [t("knowledge.library.detail.added"), asset.createdAt ? when(asset.createdAt) : undefined],
    [t("knowledge.library.detail.prompt"), asset.prompt],
  ];
  return (
    <DetailPane
      className="library-detail"
      title={assetName(asset)}
      onClose={onClose}
      closeLabel={t("knowledge.close")}
      toolbar={
        <Toolbar label={t("knowledge.library.detail.actions")}>
          {isPicture(asset) ? (
            <>
              <ToolbarButton icon={ManuscriptsIcon} onClick={() => actions.insert(asset)}>{t("handoff.media.insert")}</ToolbarButton>
              <ToolbarButton icon={RichPostIcon} onClick={() => actions.cover(asset)}>{t("handoff.media.cover")}</ToolbarButton>
            </>
          ) : null}
          <ToolbarButton icon={BindIcon} onClick={() => actions.bind(asset)}>{t("knowledge.library.bind.open")}</ToolbarButton>
          <ToolbarButton icon={DeleteIcon} variant="danger" onClick={() => actions.remove(asset)}>{t("knowledge.list.delete")}</ToolbarButton>
        </Toolbar>
      }
    >
      {src ? <img className="library-detail__preview" src={src} alt={assetName(asset)} /> : null}
      {asset.exists === false ? <Banner tone="warning">{t("knowledge.library.missing")}</Banner> : null}
      <dl className="knowledge-detail__fields">
        {facts
          .filter((fact): fact is [string, string] => Boolean(fact[1]))
          .map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
      </dl>
    </DetailPane>
  );
}

export function MediaLibrary() {
  useLanguage();
  const { value, error, loading } = useLive(mediaLibrary);
  const [importing, setImporting] = useState(false);
  const [binding, setBinding] = useState<MediaAsset>();
  const [deleting, setDeleting] = useState<MediaAsset>();
  const [chosenId, setChosenId] = useState<string>();
  const assets = value?.assets ?? [];
  const total = value?.total ?? 0;
  const chosen = assets.find((asset) => asset.id === chosenId);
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
  const native = hasNativeDialogs();
  const addPictures = () => (native ? void pickIntoLibrary() : setImporting(true));

  const actions: AssetActions = {
    insert: (asset) => void handOver(() => insertAsset(asset)),
    cover: (asset) =>
      void handOver(async () => {
        if (!(await coverOfLastPost(asset))) setBinding(asset);
      }),
    bind: setBinding,
    remove: setDeleting,
  };

  const list = (
    <section className="knowledge-card library" aria-labelledby="library-media-title">
      <div className="knowledge-card__head">
        <h2 id="library-media-title">{t("knowledge.library.media.title")}</h2>
        <span className="knowledge__muted" role="status">{loading && !value ? t("knowledge.loading") : t("knowledge.library.count", { count: total })}</span>
      </div>
      <Toolbar label={t("knowledge.library.actions")}>
        {native ? <ToolbarButton variant="primary" icon={AddFileIcon} onClick={() => void pickIntoLibrary()}>{t("knowledge.library.pick")}</ToolbarButton> : null}
        <ToolbarButton variant={native ? "secondary" : "primary"} icon={AddFileIcon} onClick={() => setImporting(true)}>
          {t("knowledge.library.importByPath")}
        </ToolbarButton>
      </Toolbar>
      {error ? <Banner tone="error">{errorText(error)}</Banner> : null}
      {value && assets.length === 0 ? (
        <EmptyState icon={MediaIcon} title={t("knowledge.library.media.empty")} action={{ label: t("knowledge.library.addFirst"), icon: AddFileIcon, onClick: addPictures }} />
      ) : null}
      {assets.length > 0 ? (
        <AssetList
          assets={assets}
          total={total}
          onMore={hasMore ? more : undefined}
          label={t("knowledge.library.media.list")}
          selectedId={chosenId}
          onSelect={(asset) => setChosenId(asset.id)}
          row={(asset) => (
            <>
              <Preview src={previewOf(asset)} kind={assetKind(asset)} />
              <span className="library-row__text">
                <span className="library-row__title">{assetName(asset)}</span>
                <span className="library-row__meta">
                  {assetKind(asset)}
                  {asset.boundManuscriptPath ? ` · ${t("knowledge.library.boundTo", { path: asset.boundManuscriptPath })}` : ""}
                  {asset.exists === false ? ` · ${t("knowledge.library.missing")}` : ""}
                </span>
              </span>
            </>
          )}
          actions={(asset) => {
            const name = assetName(asset);
            // Compact on the row, each named in full for a screen reader and in its tooltip;
            // the chosen asset's toolbar spells them out.
            return (
              <>
                {isPicture(asset) ? (
                  <>
                    <IconButton size="small" icon={ManuscriptsIcon} label={t("handoff.media.insertNamed", { name })} onClick={() => actions.insert(asset)} />
                    <IconButton size="small" icon={RichPostIcon} label={t("handoff.media.coverNamed", { name })} onClick={() => actions.cover(asset)} />
                  </>
                ) : null}
                <IconButton size="small" icon={BindIcon} label={t("knowledge.library.bindNamed", { name })} onClick={() => setBinding(asset)} />
                <IconButton size="small" icon={DeleteIcon} label={t("knowledge.library.deleteNamed", { name })} onClick={() => setDeleting(asset)} />
              </>
            );
          }}
        />
      ) : null}
    </section>
  );
  return (
    <>
      <DropZone hint={t("knowledge.library.drop.hint")} importFiles={importDroppedPictures} pastePictures>
        <ListDetail
          className="library-split"
          label={t("knowledge.library.media.title")}
          list={list}
          detail={
            chosen ? (
              <AssetDetail asset={chosen} actions={actions} onClose={() => setChosenId(undefined)} />
            ) : assets.length > 0 ? (
              <EmptyState icon={MediaIcon} title={t("knowledge.library.detail.none")} text={t("knowledge.library.detail.noneHint")} />
            ) : null
          }
        />
      </DropZone>
      {importing ? <ImportDialog onClose={() => setImporting(false)} /> : null}
      {binding ? <BindDialog asset={binding} onClose={() => setBinding(undefined)} /> : null}
      <Dialog
        open={deleting !== undefined}
        title={t("knowledge.library.deleteTitle")}
        onClose={() => setDeleting(undefined)}
        actions={
          <Button
            variant="danger"
            onClick={() => {
              if (deleting) void removeAsset(deleting);
              if (deleting?.id === chosenId) setChosenId(undefined);
              setDeleting(undefined);
            }}
          >
            {t("knowledge.list.deleteNow")}
          </Button>
        }
      >
        <p>{t("knowledge.library.deleteConfirm", { name: deleting?.title ?? deleting?.id ?? "" })}</p>
      </Dialog>
    </>
  );
}
