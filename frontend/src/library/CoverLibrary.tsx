import { useLive } from "../app/live";
import { LiveValue } from "../app/live";
import { useLanguage } from "../app/useLanguage";
import { listCovers, type CoverAsset } from "../ipc/library";
import { t } from "../i18n";
import { Banner, errorText } from "../ui";
import { AssetList, Preview } from "./AssetList";
import { assetUrl } from "../ipc/media";
import { pathFromFileUrl } from "./assetUrl";

export const coverLibrary = new LiveValue(listCovers, { reloadOn: ["knowledge:changed"] });

function previewOf(cover: CoverAsset): string | undefined {
  if (cover.exists === false) return undefined;
  const path = pathFromFileUrl(cover.previewUrl);
  return path ? assetUrl(path) : undefined;
}

export function CoverLibrary() {
  useLanguage();
  const { value, error, loading } = useLive(coverLibrary);
  const covers = value ?? [];
  return (
    <section className="knowledge-card library" aria-labelledby="library-covers-title">
      <div className="knowledge-card__head">
        <h2 id="library-covers-title">{t("knowledge.library.covers.title")}</h2>
        <span className="knowledge__muted" role="status">{loading && !value ? t("knowledge.loading") : t("knowledge.library.count", { count: covers.length })}</span>
      </div>
      {error ? <Banner tone="error">{errorText(error)}</Banner> : null}
      {value && covers.length === 0 ? <p className="knowledge__muted">{t("knowledge.library.covers.empty")}</p> : null}
      {covers.length > 0 ? (
        <AssetList
          assets={covers}
          label={t("knowledge.library.covers.list")}
          row={(cover) => (
            <>
              <Preview src={previewOf(cover)} kind={t("knowledge.library.kind.image")} />
              <span className="library-row__text">
                <span className="library-row__title">{cover.title?.trim() || cover.id}</span>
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
}
