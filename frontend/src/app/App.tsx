import { lazy, memo, Suspense, useCallback, useDeferredValue, useEffect, useRef, useState } from "react";
import { ChatScreen } from "../chat/ChatScreen";
import { t, type Language, type MessageKey } from "../i18n";
import { getVersion } from "../ipc/app";
import { connection } from "../ipc/connection";
import { ConnectionBadge, ConnectionBanner, IconButton, LanguageSwitch, ToastRegion } from "../ui";
import {
  AgentsIcon,
  BrandIcon,
  ChatIcon,
  CollapseIcon,
  ExpandIcon,
  HomeIcon,
  KestrixIcon,
  KnowledgeIcon,
  ManuscriptsIcon,
  MediaIcon,
  MenuIcon,
  SettingsIcon,
  type Icon,
} from "../ui/icons";
import { searchChats, shortcutOf, startNewChat } from "./commands";
import { DiagnosticsNotice } from "./DiagnosticsNotice";
import { MigrationDialog } from "./MigrationDialog";
import { OpenedFiles } from "./OpenedFiles";
import { useLive } from "./live";
import { ReadinessBadge } from "./ReadinessBadge";
import { adoptLanguageFrom, chooseNavCollapsed, lastArea, navCollapsed, rememberArea } from "./preferences";
import { areas, isArea, navigate, routeFromHash, useRoute, type Area, type Route } from "./routes";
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
// The command menu and the shortcuts sheet load the first time they are asked for.
const CommandMenu = lazy(() => import("./CommandMenu").then((module) => ({ default: module.CommandMenu })));
const ShortcutsSheet = lazy(() => import("./CommandMenu").then((module) => ({ default: module.ShortcutsSheet })));
const HomeScreen = lazy(() => import("../home/HomeScreen").then((module) => ({ default: module.HomeScreen })));
const AgentsScreen = lazy(() => import("../agents/AgentsScreen").then((module) => ({ default: module.AgentsScreen })));

const kAreaIcons: Record<Area, Icon> = {
  home: HomeIcon,
  chat: ChatIcon,
  knowledge: KnowledgeIcon,
  manuscripts: ManuscriptsIcon,
  media: MediaIcon,
  kestrix: KestrixIcon,
  agents: AgentsIcon,
  settings: SettingsIcon,
};

// The screen, the header and the navigation re-render only when what they show changes
// (the route, the language, the folded navigation): the stores the shell reads at start
// answer one by one, and each answer re-rendered the whole page in the task it came in.
// `language` is passed so a change of language still reaches every screen.
const Screen = memo(function Screen({ route }: { route: Route; language: Language }) {
  switch (route) {
    case "home":
      return <HomeScreen />;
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
});

// The program's version beside its name, read again when the back end comes back.
function Version() {
  const [version, setVersion] = useState("");
  useEffect(() => {
    const read = () => getVersion().then(setVersion, () => {});
    void read();
    return connection.onBack(() => void read());
  }, []);
  return <span id="version">{version}</span>;
}

const Header = memo(function Header({
  offerSetup,
  navOpen,
  onMenu,
}: {
  offerSetup: boolean;
  navOpen: boolean;
  onMenu: () => void;
  language: Language;
}) {
  return (
    <header className="app__header">
      {/* Shown only where the navigation is folded away (a narrow window, a large zoom). */}
      <IconButton
        className="app__menu"
        icon={MenuIcon}
        label={t("shell.nav.open")}
        aria-expanded={navOpen}
        aria-controls="app-nav"
        onClick={onMenu}
      />
      <span className="app__brand">
        <BrandIcon className="app__logo" aria-hidden="true" size={20} />
        Vantor <Version />
      </span>
      <ConnectionBadge />
      <ReadinessBadge offerSetup={offerSetup} />
      <LanguageSwitch className="app__language" />
    </header>
  );
});

const AreaNav = memo(function AreaNav({
  route,
  collapsed,
  onToggle,
  onClose,
}: {
  route: Route | undefined;
  collapsed: boolean;
  onToggle: () => void;
  // Folds the navigation away again where it opened over the screen.
  onClose: () => void;
  language: Language;
}) {
  return (
    <nav
      id="app-nav"
      className="app__nav"
      aria-label={t("shell.nav.label")}
      onKeyDown={(event) => {
        if (event.key === "Escape") onClose();
      }}
    >
      <ul>
        {areas.map((name) => {
          const AreaIcon = kAreaIcons[name];
          const label = t(`shell.nav.${name}` as MessageKey);
          return (
            <li key={name}>
              <a
                href={`#/${name}`}
                aria-current={route === name ? "page" : undefined}
                title={collapsed ? label : undefined}
                onClick={(event) => {
                  event.preventDefault();
                  navigate(name);
                  onClose();
                }}
              >
                <AreaIcon aria-hidden="true" size={18} />
                <span className="app__nav-label">{label}</span>
              </a>
            </li>
          );
        })}
      </ul>
      <IconButton
        className="app__nav-toggle"
        icon={collapsed ? ExpandIcon : CollapseIcon}
        aria-expanded={!collapsed}
        label={t(collapsed ? "shell.nav.expand" : "shell.nav.collapse")}
        onClick={onToggle}
      />
    </nav>
  );
});

// What the settings and the readiness decide at start: the language the settings name,
// and the first area of a fresh start.
function StartUp({ route }: { route: Route | undefined }) {
  const settingsState = useLive(settings);
  const readinessState = useLive(readiness);

  const languageAdopted = useRef(false);
  useEffect(() => {
    if (languageAdopted.current || !settingsState.value) return;
    languageAdopted.current = true;
    adoptLanguageFrom(settingsState.value);
  }, [settingsState.value]);

  // A fresh start (no area in the address) opens first start when the window cannot chat
  // yet, and otherwise the area the user was last in (chat the first time); a reload
  // stays where the user was.
  const settled =
    (settingsState.value !== undefined || settingsState.error !== undefined) &&
    (readinessState.value !== undefined || readinessState.error !== undefined);
  useEffect(() => {
    if (route !== undefined || !settled) return;
    // The address may have named an area since this render (a link followed while the
    // settings were still loading): that choice is the user's, so it is kept.
    if (routeFromHash(location.hash) !== undefined) return;
    const last = lastArea();
    const next: Route = setupNeeded(settingsState.value, readinessState.value) ? "setup" : isArea(last) ? last : "chat";
    history.replaceState(null, "", `#/${next}`);
    window.dispatchEvent(new HashChangeEvent("hashchange"));
  }, [route, settled, settingsState.value, readinessState.value]);

  return null;
}

export function App() {
  const language = useLanguage();
  const route = useRoute();
  // The first screen is built in the background, in slices the browser can run between:
  // built at once with the shell it made the load's longest task. Later moves show at once.
  const deferred = useDeferredValue(route);
  const firstShown = useRef(false);
  if (deferred !== undefined) firstShown.current = true;
  const screen = firstShown.current ? route : deferred;
  const [collapsed, setCollapsed] = useState(navCollapsed);
  // Where the navigation is folded into the header's menu button: whether it is open.
  const [navOpen, setNavOpen] = useState(false);
  const toggleMenu = useCallback(() => setNavOpen((now) => !now), []);
  // Folding it away gives the focus back to the button that opened it.
  const closeMenu = useCallback(() => {
    if (!navOpen) return;
    setNavOpen(false);
    document.querySelector<HTMLElement>(".app__menu")?.focus();
  }, [navOpen]);
  const [commandsOpen, setCommandsOpen] = useState(false);
  const [sheetOpen, setSheetOpen] = useState(false);
  // Kept once loaded, so closing gives the focus back where it was.
  const [commandsLoaded, setCommandsLoaded] = useState(false);
  const [sheetLoaded, setSheetLoaded] = useState(false);
  if (commandsOpen && !commandsLoaded) setCommandsLoaded(true);
  if (sheetOpen && !sheetLoaded) setSheetLoaded(true);
  const mainRef = useRef<HTMLElement>(null);
  const toggleNav = useCallback(
    () =>
      setCollapsed((now) => {
        chooseNavCollapsed(!now);
        return !now;
      }),
    [],
  );

  // The shared commands answer their keys on every screen.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const shortcut = shortcutOf(event);
      if (!shortcut) return;
      event.preventDefault();
      if (shortcut === "menu") setCommandsOpen((now) => !now);
      else if (shortcut === "sheet") setSheetOpen(true);
      else if (shortcut === "newChat") startNewChat();
      else if (shortcut === "search") searchChats();
      else navigate(shortcut);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // The folded navigation, once open, takes the focus at the area shown.
  useEffect(() => {
    if (!navOpen) return;
    const nav = document.getElementById("app-nav");
    (nav?.querySelector<HTMLElement>('a[aria-current="page"]') ?? nav?.querySelector<HTMLElement>("a"))?.focus();
  }, [navOpen]);

  useEffect(() => connection.start(), []);

  useEffect(() => {
    if (isArea(route)) rememberArea(route);
  }, [route]);

  return (
    <div className={["app", collapsed ? "app--nav-collapsed" : "", navOpen ? "app--nav-open" : ""].filter(Boolean).join(" ")}>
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
      <Header offerSetup={route !== "setup"} navOpen={navOpen} onMenu={toggleMenu} language={language} />
      <AreaNav route={route} collapsed={collapsed} onToggle={toggleNav} onClose={closeMenu} language={language} />
      <main id="main" className="app__main" ref={mainRef} tabIndex={-1} onPointerDown={navOpen ? closeMenu : undefined}>
        <StartUp route={route} />
        <ConnectionBanner />
        <DiagnosticsNotice />
        <Suspense fallback={<p className="app__loading">{t("shell.loading")}</p>}>
          {screen ? <Screen route={screen} language={language} /> : <p className="app__loading">{t("shell.loading")}</p>}
        </Suspense>
      </main>
      <ToastRegion />
      <MigrationDialog />
      <OpenedFiles />
      <Suspense fallback={null}>
        {commandsLoaded ? (
          <CommandMenu
            open={commandsOpen}
            onClose={() => setCommandsOpen(false)}
            onToggleNav={toggleNav}
            onShowShortcuts={() => setSheetOpen(true)}
          />
        ) : null}
        {sheetLoaded ? <ShortcutsSheet open={sheetOpen} onClose={() => setSheetOpen(false)} /> : null}
      </Suspense>
    </div>
  );
}
