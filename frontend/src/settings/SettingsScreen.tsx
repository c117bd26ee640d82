import { useState, type ReactNode } from "react";
import { chooseTheme, currentTheme, themes, type Theme } from "../app/preferences";
import { navigate, useRouteParams } from "../app/routes";
import { t, type MessageKey } from "../i18n";
import { ProviderForm } from "../setup/ProviderForm";
import { RoutesTable, SourcesTable } from "../setup/ProviderTable";
import { WorkspaceSection } from "../setup/WorkspaceSection";
import { Advanced, Button, GroupedArea, LanguageSwitch, SelectField } from "../ui";
import { AboutPanel } from "./AboutPanel";
import { NoticesPanel } from "./NoticesPanel";
import { AccountPanel } from "./AccountPanel";
import { BackupPanel } from "./BackupPanel";
import { DiagnosticsPanel } from "./DiagnosticsPanel";
import { searchGroup, toolGroup, voiceGroup } from "./groups";
import { KeyedGroup } from "./KeyedGroup";
import { ListenerPanel } from "./ListenerPanel";
import { MovePanel } from "../restore/MovePanel";
import { RestorePanel } from "../restore/RestorePanel";
import "../setup/setup.css";
import "./settings.css";

const themeKey = { system: "settings.theme.system", light: "settings.theme.light", dark: "settings.theme.dark" } as const;

function General() {
  const [theme, setTheme] = useState<Theme>(currentTheme());
  return (
    <>
      <section className="setup-section" aria-labelledby="appearance-heading">
        <h2 id="appearance-heading">{t("settings.appearance")}</h2>
        <div className="setup-form">
          <LanguageSwitch />
          <SelectField
            label={t("settings.theme")}
            value={theme}
            choices={themes.map((value) => ({ value, label: t(themeKey[value]) }))}
            onChange={(event) => {
              const next = event.target.value as Theme;
              setTheme(next);
              chooseTheme(next);
            }}
          />
        </div>
      </section>
      <WorkspaceSection />
      <section className="setup-section" aria-labelledby="first-start-again-heading">
        <h2 id="first-start-again-heading">{t("settings.firstStart")}</h2>
        <p className="setup-section__intro">{t("settings.firstStartIntro")}</p>
        <Button onClick={() => navigate("setup")}>{t("settings.openFirstStart")}</Button>
      </section>
    </>
  );
}

function Models() {
  return (
    <section className="setup-section" aria-labelledby="provider-heading">
      <h2 id="provider-heading">{t("setup.provider.title")}</h2>
      <SourcesTable />
      <details className="settings__add-provider">
        <summary>{t("settings.addProvider")}</summary>
        <ProviderForm />
      </details>
      <Advanced id="settings.models" summary={t("settings.advanced")}>
        <p className="setup-section__intro">{t("settings.advancedIntro")}</p>
        <RoutesTable />
      </Advanced>
    </section>
  );
}

// Each group of the settings, in the order the navigation lists them.
const groups: { id: string; label: MessageKey; render: () => ReactNode }[] = [
  { id: "general", label: "system.group.general", render: () => <General /> },
  { id: "models", label: "system.group.models", render: () => <Models /> },
  { id: "tools", label: "system.group.tools", render: () => <KeyedGroup group={toolGroup} /> },
  { id: "voice", label: "system.group.voice", render: () => <KeyedGroup group={voiceGroup} /> },
  { id: "search", label: "system.group.search", render: () => <KeyedGroup group={searchGroup} /> },
  { id: "backup", label: "system.group.backup", render: () => <BackupPanel /> },
  { id: "restore", label: "system.group.restore", render: () => (
      <>
        <RestorePanel />
        <MovePanel />
      </>
    ),
  },
  { id: "listener", label: "system.group.listener", render: () => <ListenerPanel /> },
  { id: "diagnostics", label: "system.group.diagnostics", render: () => <DiagnosticsPanel /> },
  { id: "account", label: "system.group.account", render: () => <AccountPanel /> },
  { id: "about", label: "system.group.about", render: () => (
      <>
        <AboutPanel />
        <NoticesPanel />
      </>
    ),
  },
];

export function SettingsScreen() {
  const open = useRouteParams().get("group");
  return (
    <GroupedArea
      area="settings"
      title={t("shell.nav.settings")}
      navLabel={t("system.group.nav")}
      groups={groups.map((group) => ({ ...group, label: t(group.label) }))}
      open={open}
    />
  );
}
