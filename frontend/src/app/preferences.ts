import { language, setLanguage, type Language } from "../i18n";
import { saveSettings, settingText, type Settings } from "../ipc/settings";

// The page's own choices, kept in the window's storage so they hold before the back end
// has answered anything: the first paint is already in the chosen language and theme.
// The language is also kept in the settings, which outlive a window whose storage does
// not persist.
const kLanguageKey = "vantor.language";
export const kLanguageSetting = "ui_language";
const kThemeKey = "vantor.theme";
const kNavCollapsedKey = "vantor.nav.collapsed";
const kLastAreaKey = "vantor.lastArea";

export type Theme = "system" | "light" | "dark";
export const languages: Language[] = ["zh-CN", "en"];
export const themes: Theme[] = ["system", "light", "dark"];

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage may be off (a private window); the choice then lasts for this page only.
  }
}

function isLanguage(value: unknown): value is Language {
  return value === "zh-CN" || value === "en";
}

export function chooseLanguage(next: Language): void {
  store(kLanguageKey, next);
  setLanguage(next);
  // Storage already holds the choice for this window; a failed save only costs the copy.
  saveSettings({ [kLanguageSetting]: next }).catch(() => undefined);
}

// The first settings the page reads decide the language when they name one: they are the
// copy every window shares.
export function adoptLanguageFrom(settings: Settings): void {
  const saved = settingText(settings, kLanguageSetting);
  if (!isLanguage(saved)) return;
  store(kLanguageKey, saved);
  setLanguage(saved);
}

export function currentTheme(): Theme {
  const value = stored(kThemeKey);
  return value === "light" || value === "dark" ? value : "system";
}

export function chooseTheme(next: Theme): void {
  store(kThemeKey, next);
  applyTheme(next);
}

function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === "system") delete root.dataset.theme;
  else root.dataset.theme = theme;
}

// Whether the navigation shows its icons alone, leaving the width to the work.
export function navCollapsed(): boolean {
  return stored(kNavCollapsedKey) === "1";
}

export function chooseNavCollapsed(collapsed: boolean): void {
  store(kNavCollapsedKey, collapsed ? "1" : "0");
}

// The area the user was last in, so the next start opens where they left off.
export function lastArea(): string | null {
  return stored(kLastAreaKey);
}

export function rememberArea(area: string): void {
  store(kLastAreaKey, area);
}

// Called once before the first render.
export function restorePreferences(): void {
  const saved = stored(kLanguageKey);
  if (isLanguage(saved)) setLanguage(saved);
  document.documentElement.lang = language();
  applyTheme(currentTheme());
}
