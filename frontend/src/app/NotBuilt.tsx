import { t, type MessageKey } from "../i18n";
import type { Area } from "./routes";

// An area whose screen is not there yet says so, instead of showing an empty page.
export function NotBuilt({ area }: { area: Area }) {
  return (
    <section className="not-built" aria-labelledby="not-built-title">
      <h1 id="not-built-title">{t(`shell.nav.${area}` as MessageKey)}</h1>
      <p>{t("shell.notBuilt")}</p>
    </section>
  );
}
