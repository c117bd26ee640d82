import { useSyncExternalStore } from "react";
import { language, onLanguageChange } from "../i18n";

// Re-renders the caller when the language changes, so every `t()` below reads the new
// catalog.
export function useLanguage() {
  return useSyncExternalStore(
    (notify) => {
      const off = onLanguageChange(notify);
      return () => void off();
    },
    language,
    language,
  );
}
