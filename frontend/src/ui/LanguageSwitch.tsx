import { language, t, type Language } from "../i18n";
import { SelectField } from "./Field";
import { chooseLanguage, languages } from "../app/preferences";

export function LanguageSwitch({ className }: { className?: string }) {
  return (
    <SelectField
      className={className}
      label={t("shell.language")}
      value={language()}
      choices={languages.map((value) => ({ value, lang: value, label: t(value === "en" ? "shell.language.en" : "shell.language.zh-CN") }))}
      onChange={(event) => chooseLanguage(event.target.value as Language)}
      data-testid="language-switch"
    />
  );
}
