import { t } from "../i18n";
import { reasonText } from "../i18n/backendText";
import { StatusBadge } from "../ui";
import { useLive } from "./live";
import { readiness } from "./stores";

// Whether a chat model can be used now, and if not, what is missing. A live region, so a
// change (the source just saved) is read out.
export function ReadinessBadge({ offerSetup = false }: { offerSetup?: boolean }) {
  const state = useLive(readiness);
  const value = state.value;
  let content;
  if (value?.ready && value.checked !== true) {
    // Filled in but never answered: a wrong key or a closed port looks just like this.
    content = (
      <StatusBadge tone="warning">
        {t("readiness.notChecked")}
        {value.model ? <span className="readiness__model"> · {value.model}</span> : null}
      </StatusBadge>
    );
  } else if (value?.ready) {
    content = (
      <StatusBadge tone="ok">
        {t("readiness.ready")}
        {value.model ? <span className="readiness__model"> · {value.model}</span> : null}
      </StatusBadge>
    );
  } else if (value) {
    content = <StatusBadge tone="warning">{t("readiness.notReady", { reason: reasonText(value.reason) })}</StatusBadge>;
  } else if (state.error) {
    content = <StatusBadge tone="error">{t("readiness.unknown")}</StatusBadge>;
  } else {
    content = <StatusBadge tone="neutral">{t("readiness.checking")}</StatusBadge>;
  }
  return (
    <div className="readiness">
      <div
        role="status"
        aria-live="polite"
        data-testid="readiness-badge"
        data-ready={value ? String(value.ready) : undefined}
        data-checked={value ? String(value.ready && value.checked === true) : undefined}
      >
        <span className="visually-hidden">{t("readiness.label")}</span>
        {content}
      </div>
      {offerSetup && value && !value.ready ? <a href="#/setup">{t("readiness.setUp")}</a> : null}
      {/* A model that is filled in needs no setting up, only the test first start runs. */}
      {offerSetup && value?.ready && value.checked !== true ? <a href="#/setup">{t("readiness.test")}</a> : null}
    </div>
  );
}
