import { setLanguage, type Language } from "../i18n";
import { saveSettings, settingText, type Settings } from "../ipc/settings";
import { applyTheme, isLanguage, kLanguageKey, kThemeKey, store, stored, type Theme } from "./storedPreferences";

// The language is also kept in the settings, which outlive a window whose storage does
// not persist.
export const kLanguageSetting = "ui_language";
const kNavCollapsedKey = "vantor.nav.collapsed";
const kLastAreaKey = "vantor.lastArea";

export { currentTheme, type Theme } from "./storedPreferences";
export const languages: Language[] = ["zh-CN", "en"];
export const themes: Theme[] = ["system", "light", "dark"];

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

export function chooseTheme(next: Theme): void {
  store(kThemeKey, next);
  applyTheme(next);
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
