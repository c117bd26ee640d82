import { lazy, Suspense } from "react";
import { useLanguage } from "../app/useLanguage";
import { navigate, useRouteParams } from "../app/routes";
import { t } from "../i18n";
import { Tabs } from "../ui";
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
  const open = (next: string) => navigate("knowledge", next === "items" ? undefined : { library: next });
  const panel = (name: Tab) => (
    <Suspense fallback={<p className="knowledge__muted">{t("knowledge.loading")}</p>}>
      {name === "media" ? <MediaLibrary /> : name === "covers" ? <CoverLibrary /> : <KnowledgeHome />}
    </Suspense>
  );
  return (
    <div className="knowledge">
      <h1>{t("knowledge.title")}</h1>
      <Tabs
        className="knowledge__tabs"
        label={t("knowledge.tabs")}
        value={tab}
        onChange={open}
        tabs={tabs.map((name) => ({ id: name, label: t(`knowledge.tab.${name}`), content: panel(name) }))}
      />
    </div>
  );
}
