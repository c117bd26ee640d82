import { useState } from "react";
import { LanguageSwitch } from "../app/LanguageSwitch";
import { chooseTheme, currentTheme, themes, type Theme } from "../app/preferences";
import { navigate } from "../app/routes";
import { t } from "../i18n";
import { ProviderForm } from "../setup/ProviderForm";
import { ProviderTable } from "../setup/ProviderTable";
import { WorkspaceSection } from "../setup/WorkspaceSection";
import { Button, SelectField } from "../ui";
import "../setup/setup.css";

const themeKey = { system: "settings.theme.system", light: "settings.theme.light", dark: "settings.theme.dark" } as const;

export function SettingsScreen() {
  const [theme, setTheme] = useState<Theme>(currentTheme());
  return (
    <section className="settings" aria-labelledby="settings-title">
      <h1 id="settings-title">{t("shell.nav.settings")}</h1>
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
      <section className="setup-section" aria-labelledby="provider-heading">
        <h2 id="provider-heading">{t("setup.provider.title")}</h2>
        <ProviderTable />
        <details className="settings__add-provider">
          <summary>{t("settings.addProvider")}</summary>
          <ProviderForm />
        </details>
      </section>
      <section className="setup-section" aria-labelledby="first-start-again-heading">
        <h2 id="first-start-again-heading">{t("settings.firstStart")}</h2>
        <p className="setup-section__intro">{t("settings.firstStartIntro")}</p>
        <Button onClick={() => navigate("setup")}>{t("settings.openFirstStart")}</Button>
      </section>
    </section>
  );
}
