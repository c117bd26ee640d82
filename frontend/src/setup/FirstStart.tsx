import { useEffect, useRef } from "react";
import { reasonText } from "../app/ReadinessBadge";
import { useLive } from "../app/live";
import { navigate } from "../app/routes";
import { readiness } from "../app/stores";
import { t } from "../i18n";
import { Banner, Button } from "../ui";
import { ProviderForm } from "./ProviderForm";
import { ProviderTable } from "./ProviderTable";
import { WorkspaceSection } from "./WorkspaceSection";
import "./setup.css";

// The screen a new window opens on: where the work is kept, and which model answers.
export function FirstStart() {
  const state = useLive(readiness);
  const ready = state.value?.ready === true;
  const headingRef = useRef<HTMLHeadingElement>(null);
  useEffect(() => headingRef.current?.focus(), []);
  return (
    <section className="first-start" aria-labelledby="first-start-title">
      <h1 id="first-start-title" ref={headingRef} tabIndex={-1}>
        {t("setup.title")}
      </h1>
      <p className="first-start__intro">{t("setup.intro")}</p>
      <WorkspaceSection />
      <section className="setup-section" aria-labelledby="provider-heading">
        <h2 id="provider-heading">{t("setup.provider.title")}</h2>
        <ProviderForm />
        <ProviderTable />
      </section>
      <section className="setup-section" aria-labelledby="finish-heading">
        <h2 id="finish-heading">{t("setup.finish.title")}</h2>
        {ready ? (
          <Banner tone="success">{t("setup.finish.ready")}</Banner>
        ) : state.value ? (
          <Banner tone="info">{t("setup.finish.notReady", { reason: reasonText(state.value.reason) })}</Banner>
        ) : null}
        <div className="setup-form__actions">
          <Button variant={ready ? "primary" : "secondary"} onClick={() => navigate("chat")}>
            {ready ? t("setup.finish.start") : t("setup.finish.later")}
          </Button>
        </div>
      </section>
    </section>
  );
}
