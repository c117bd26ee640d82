import { useState } from "react";
import { useLive } from "../app/live";
import { LiveValue } from "../app/live";
import { useLanguage } from "../app/useLanguage";
import { listCovers, type CoverAsset } from "../ipc/library";
import { t } from "../i18n";
import { when } from "../i18n/format";
import { Banner, DetailPane, EmptyState, ListDetail, errorText } from "../ui";
import { RichPostIcon } from "../ui/icons";
import { AssetList, Preview } from "./AssetList";
import { assetUrl } from "../ipc/media";
import { pathFromFileUrl } from "../ipc/media";

export const coverLibrary = new LiveValue(listCovers, { reloadOn: ["knowledge:changed"] });

function previewOf(cover: CoverAsset): string | undefined {
  if (cover.exists === false) return undefined;
  const path = pathFromFileUrl(cover.previewUrl);
  return path ? assetUrl(path) : undefined;
}

const coverName = (cover: CoverAsset) => cover.title?.trim() || cover.id;

function CoverDetail({ cover, onClose }: { cover: CoverAsset; onClose: () => void }) {
  const src = previewOf(cover);
  const facts: [string, string | null | undefined][] = [
    [t("knowledge.library.detail.template"), cover.templateName],
    [t("knowledge.library.detail.file"), cover.relativePath],
    [t("knowledge.library.detail.updated"), cover.updatedAt ? when(cover.updatedAt) : undefined],
  ];
  return (
    <DetailPane className="library-detail" title={coverName(cover)} onClose={onClose} closeLabel={t("knowledge.close")}>
      {src ? <img className="library-detail__preview" src={src} alt={coverName(cover)} /> : null}
      {cover.exists === false ? <Banner tone="warning">{t("knowledge.library.missing")}</Banner> : null}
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

export function CoverLibrary() {
  useLanguage();
  const { value, error, loading } = useLive(coverLibrary);
  const [chosenId, setChosenId] = useState<string>();
  const covers = value ?? [];
  const chosen = covers.find((cover) => cover.id === chosenId);
  const list = (
    <section className="knowledge-card library" aria-labelledby="library-covers-title">
      <div className="knowledge-card__head">
        <h2 id="library-covers-title">{t("knowledge.library.covers.title")}</h2>
        <span className="knowledge__muted" role="status">{loading && !value ? t("knowledge.loading") : t("knowledge.library.count", { count: covers.length })}</span>
      </div>
      {error ? <Banner tone="error">{errorText(error)}</Banner> : null}
      {value && covers.length === 0 ? <EmptyState icon={RichPostIcon} title={t("knowledge.library.covers.empty")} /> : null}
      {covers.length > 0 ? (
        <AssetList
          assets={covers}
          label={t("knowledge.library.covers.list")}
          selectedId={chosenId}
          onSelect={(cover) => setChosenId(cover.id)}
          row={(cover) => (
            <>
              <Preview src={previewOf(cover)} kind={t("knowledge.library.kind.image")} />
              <span className="library-row__text">
                <span className="library-row__title">{coverName(cover)}</span>
                <span className="library-row__meta">
                  {cover.templateName ? t("knowledge.library.covers.template", { name: cover.templateName }) : ""}
                  {cover.exists === false ? ` · ${t("knowledge.library.missing")}` : ""}
                </span>
              </span>
            </>
          )}
        />
      ) : null}
    </section>
  );
  return (
    <ListDetail
      className="library-split"
      label={t("knowledge.library.covers.title")}
      list={list}
      detail={
        chosen ? (
          <CoverDetail cover={chosen} onClose={() => setChosenId(undefined)} />
        ) : covers.length > 0 ? (
          <EmptyState icon={RichPostIcon} title={t("knowledge.library.detail.noneCover")} />
        ) : null
      }
    />
  );
}
