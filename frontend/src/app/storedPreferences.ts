import { language, setLanguage, systemLanguage, type Language } from "../i18n/language";

// The page's own choices, kept in the window's storage so they hold before the back end
// has answered anything: the first paint is already in the chosen language and theme.
// Apart from the rest of the preferences so the page's first script reads them without
// evaluating the catalogs and the channels, which come a task later.
export const kLanguageKey = "vantor.language";
export const kThemeKey = "vantor.theme";

export type Theme = "system" | "light" | "dark";

export function stored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage may be off (a private window); the choice then lasts for this page only.
  }
}

export function isLanguage(value: unknown): value is Language {
  return value === "zh-CN" || value === "en";
}

export function currentTheme(): Theme {
  const value = stored(kThemeKey);
  return value === "light" || value === "dark" ? value : "system";
}

export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === "system") delete root.dataset.theme;
  else root.dataset.theme = theme;
}

// Called once before the first render. Until the user picks a language the page speaks
// the system's; a pick, once made, wins whatever the system says.
export function restorePreferences(): void {
  const saved = stored(kLanguageKey);
  setLanguage(isLanguage(saved) ? saved : systemLanguage());
  document.documentElement.lang = language();
  applyTheme(currentTheme());
}
