import { lazy, Suspense, useRef } from "react";
import { useLanguage } from "../app/useLanguage";
import { navigate, useRouteParams } from "../app/routes";
import { t } from "../i18n";
import { KnowledgeHome } from "./KnowledgeHome";
import "./knowledge.css";

const MediaLibrary = lazy(() => import("../library/MediaLibrary").then((module) => ({ default: module.MediaLibrary })));
const CoverLibrary = lazy(() => import("../library/CoverLibrary").then((module) => ({ default: module.CoverLibrary })));

type Tab = "items" | "media" | "covers";
const tabs: Tab[] = ["items", "media", "covers"];

// What other areas link to: `navigate("knowledge", { library: "media" })` or "covers".
function tabFromParams(params: URLSearchParams): Tab {
  const library = params.get("library");
  return library === "media" || library === "covers" ? library : "items";
}

export function KnowledgeScreen() {
  useLanguage();
  const tab = tabFromParams(useRouteParams());
  const tabRefs = useRef<Record<Tab, HTMLButtonElement | null>>({ items: null, media: null, covers: null });
  const open = (next: Tab) => navigate("knowledge", next === "items" ? undefined : { library: next });
  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key !== "ArrowRight" && event.key !== "ArrowLeft") return;
    const at = tabs.indexOf(tab);
    const next = tabs[(at + (event.key === "ArrowRight" ? 1 : tabs.length - 1)) % tabs.length]!;
    open(next);
    tabRefs.current[next]?.focus();
  };
  return (
    <div className="knowledge">
      <header className="knowledge__header">
        <h1>{t("knowledge.title")}</h1>
        <div role="tablist" aria-label={t("knowledge.tabs")} className="knowledge__tabs" onKeyDown={onKeyDown}>
          {tabs.map((name) => (
            <button
              key={name}
              ref={(node) => void (tabRefs.current[name] = node)}
              type="button"
              role="tab"
              id={`knowledge-tab-${name}`}
              aria-selected={tab === name}
              aria-controls="knowledge-panel"
              tabIndex={tab === name ? 0 : -1}
              onClick={() => open(name)}
            >
              {t(`knowledge.tab.${name}`)}
            </button>
          ))}
        </div>
      </header>
      <div role="tabpanel" id="knowledge-panel" aria-labelledby={`knowledge-tab-${tab}`} className="knowledge__panel">
        <Suspense fallback={<p className="knowledge__muted">{t("knowledge.loading")}</p>}>
          {tab === "media" ? <MediaLibrary /> : tab === "covers" ? <CoverLibrary /> : <KnowledgeHome />}
        </Suspense>
      </div>
    </div>
  );
}
