import { useEffect, useRef, useState } from "react";
import { reasonText } from "../i18n/backendText";
import { useLive } from "../app/live";
import { navigate } from "../app/routes";
import { modelSnapshot, readiness } from "../app/stores";
import { t } from "../i18n";
import { Banner, Button } from "../ui";
import { ProviderForm } from "./ProviderForm";
import { ProviderTable } from "./ProviderTable";
import { WorkspaceSection } from "./WorkspaceSection";
import "./setup.css";

// Puts the caret in the chat's message field once the chat screen shows it (it may
// first wait for its sessions), unless the user has moved focus somewhere by then.
function focusComposerWhenShown(): void {
  const deadline = Date.now() + 5000;
  const attempt = () => {
    const field = document.querySelector<HTMLTextAreaElement>("form.composer textarea:not([disabled])");
    if (field) {
      const active = document.activeElement;
      if (active === null || active === document.body) field.focus();
      return;
    }
    if (Date.now() < deadline) requestAnimationFrame(attempt);
  };
  requestAnimationFrame(attempt);
}

// The screen a new window opens on: where the work is kept, and which model answers.
export function FirstStart() {
  const state = useLive(readiness);
  const sources = useLive(modelSnapshot);
  const ready = state.value?.ready === true;
  const checked = ready && state.value?.checked === true;
  const headingRef = useRef<HTMLHeadingElement>(null);
  const finishRef = useRef<HTMLDivElement>(null);
  const [savedAt, setSavedAt] = useState(0);
  useEffect(() => headingRef.current?.focus(), []);
  // After a save, the outcome below the form is what the user waits for: bring it up,
  // again as the readiness and the tables above it settle in the moments after.
  useEffect(() => {
    if (savedAt > 0 && Date.now() - savedAt < 3000) finishRef.current?.scrollIntoView({ block: "nearest" });
  }, [savedAt, state.value, sources.value]);
  return (
    <section className="first-start" aria-labelledby="first-start-title">
      <h1 id="first-start-title" ref={headingRef} tabIndex={-1}>
        {t("setup.title")}
      </h1>
      <p className="first-start__intro">{t("setup.intro")}</p>
      <WorkspaceSection />
      <section className="setup-section" aria-labelledby="provider-heading">
        <h2 id="provider-heading">{t("setup.provider.title")}</h2>
        <ProviderForm onSaved={() => setSavedAt(Date.now())} />
        <ProviderTable />
      </section>
      <section className="setup-section" aria-labelledby="finish-heading">
        <h2 id="finish-heading">{t("setup.finish.title")}</h2>
        <div ref={finishRef} data-testid="setup-finish">
          {checked ? (
            <Banner tone="success">{t("setup.finish.ready")}</Banner>
          ) : ready ? (
            <Banner tone="warning">{t("setup.finish.notChecked")}</Banner>
          ) : state.value ? (
            <Banner tone="info">{t("setup.finish.notReady", { reason: reasonText(state.value.reason) })}</Banner>
          ) : null}
          <div className="setup-form__actions">
            <Button
              variant={ready ? "primary" : "secondary"}
              onClick={() => {
                navigate("chat");
                focusComposerWhenShown();
              }}
            >
              {ready ? t("setup.finish.start") : t("setup.finish.later")}
            </Button>
          </div>
        </div>
      </section>
    </section>
  );
}
