import { lazy, Suspense, useEffect, useRef, useState } from "react";
import { ChatScreen } from "../chat/ChatScreen";
import { t, type MessageKey } from "../i18n";
import { getVersion } from "../ipc/app";
import { connection } from "../ipc/connection";
import { Banner, ConnectionBadge, errorText, LanguageSwitch, ToastRegion } from "../ui";
import { DiagnosticsNotice } from "./DiagnosticsNotice";
import { MigrationDialog } from "./MigrationDialog";
import { useLive } from "./live";
import { ReadinessBadge } from "./ReadinessBadge";
import { adoptLanguageFrom } from "./preferences";
import { areas, navigate, useRoute, type Route } from "./routes";
import { setupNeeded } from "./setupNeeded";
import { readiness, settings } from "./stores";
import { useLanguage } from "./useLanguage";

// First start and settings are seldom the first screen: they load on demand, so the chat
// window's start-up does not wait for them.
const FirstStart = lazy(() => import("../setup/FirstStart").then((module) => ({ default: module.FirstStart })));
const SettingsScreen = lazy(() =>
  import("../settings/SettingsScreen").then((module) => ({ default: module.SettingsScreen })),
);
const KnowledgeScreen = lazy(() =>
  import("../knowledge/KnowledgeScreen").then((module) => ({ default: module.KnowledgeScreen })),
);
const ManuscriptsScreen = lazy(() =>
  import("../manuscripts/ManuscriptsScreen").then((module) => ({ default: module.ManuscriptsScreen })),
);
const MediaScreen = lazy(() => import("../media/MediaScreen").then((module) => ({ default: module.MediaScreen })));
const KestrixScreen = lazy(() =>
  import("../kestrix/KestrixScreen").then((module) => ({ default: module.KestrixScreen })),
);
const AgentsScreen = lazy(() => import("../agents/AgentsScreen").then((module) => ({ default: module.AgentsScreen })));

function Screen({ route }: { route: Route }) {
  switch (route) {
    case "chat":
      return <ChatScreen />;
    case "setup":
      return <FirstStart />;
    case "settings":
      return <SettingsScreen />;
    case "knowledge":
      return <KnowledgeScreen />;
    case "manuscripts":
      return <ManuscriptsScreen />;
    case "media":
      return <MediaScreen />;
    case "kestrix":
      return <KestrixScreen />;
    case "agents":
      return <AgentsScreen />;
  }
}

export function App() {
  useLanguage();
  const route = useRoute();
  const settingsState = useLive(settings);
  const readinessState = useLive(readiness);
  const [version, setVersion] = useState("");
  const mainRef = useRef<HTMLElement>(null);

  useEffect(() => {
    const read = () => getVersion().then(setVersion, () => {});
    void read();
    const stopWatching = connection.start();
    const offBack = connection.onBack(() => void read());
    return () => {
      offBack();
      stopWatching();
    };
  }, []);

  const languageAdopted = useRef(false);
  useEffect(() => {
    if (languageAdopted.current || !settingsState.value) return;
    languageAdopted.current = true;
    adoptLanguageFrom(settingsState.value);
  }, [settingsState.value]);

  // A fresh start (no area in the address) opens first start when the window cannot chat
  // yet, and chat otherwise; a reload stays where the user was.
  const settled =
    (settingsState.value !== undefined || settingsState.error !== undefined) &&
    (readinessState.value !== undefined || readinessState.error !== undefined);
  useEffect(() => {
    if (route !== undefined || !settled) return;
    const next: Route = setupNeeded(settingsState.value, readinessState.value) ? "setup" : "chat";
    history.replaceState(null, "", `#/${next}`);
    window.dispatchEvent(new HashChangeEvent("hashchange"));
  }, [route, settled, settingsState.value, readinessState.value]);

  const backendError = settingsState.error ?? readinessState.error;
  return (
    <div className="app">
      <a
        className="skip-link"
        href="#main"
        onClick={(event) => {
          event.preventDefault();
          mainRef.current?.focus();
        }}
      >
        {t("shell.skipToContent")}
      </a>
      <header className="app__header">
        <span className="app__brand">
          Vantor <span id="version">{version}</span>
        </span>
        <ConnectionBadge />
        <ReadinessBadge offerSetup={route !== "setup"} />
        <LanguageSwitch className="app__language" />
      </header>
      <nav className="app__nav" aria-label={t("shell.nav.label")}>
        <ul>
          {areas.map((name) => (
            <li key={name}>
              <a
                href={`#/${name}`}
                aria-current={route === name ? "page" : undefined}
                onClick={(event) => {
                  event.preventDefault();
                  navigate(name);
                }}
              >
                {t(`shell.nav.${name}` as MessageKey)}
              </a>
            </li>
          ))}
        </ul>
      </nav>
      <main id="main" className="app__main" ref={mainRef} tabIndex={-1}>
        {backendError && backendError.kind === "no-bridge" ? (
          <Banner tone="error">{errorText(backendError)}</Banner>
        ) : null}
        <DiagnosticsNotice />
        <Suspense fallback={<p className="app__loading">{t("shell.loading")}</p>}>
          {route ? <Screen route={route} /> : <p className="app__loading">{t("shell.loading")}</p>}
        </Suspense>
      </main>
      <ToastRegion />
      <MigrationDialog />
    </div>
  );
}
