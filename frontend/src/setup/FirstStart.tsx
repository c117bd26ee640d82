import { useEffect, useRef, useState } from "react";
import { navigate } from "../app/routes";
import { t } from "../i18n";
import { Button } from "../ui";
import { ModelStep } from "./ModelStep";
import { WorkspaceSection } from "./WorkspaceSection";
import { ImportForm } from "../restore/MovePanel";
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

const kSteps = ["workspace", "model"] as const;
type Step = (typeof kSteps)[number];

function openChat(): void {
  navigate("chat");
  focusComposerWhenShown();
}

// The screen a new window opens on, in two steps: where the work is kept, then which
// model answers. The chat opens once a model has answered a real request.
export function FirstStart() {
  const [step, setStep] = useState<Step>("workspace");
  const headingRef = useRef<HTMLHeadingElement>(null);
  const stepRef = useRef<HTMLDivElement>(null);
  const moved = useRef(false);
  useEffect(() => headingRef.current?.focus(), []);
  // A new step takes the focus to its first control, so the keyboard goes on from there.
  useEffect(() => {
    if (!moved.current) return;
    stepRef.current?.querySelector<HTMLElement>("input:checked, input, button")?.focus();
  }, [step]);
  const go = (next: Step) => {
    moved.current = true;
    setStep(next);
  };
  return (
    <section className="first-start" aria-labelledby="first-start-title">
      <h1 id="first-start-title" ref={headingRef} tabIndex={-1}>
        {t("setup.title")}
      </h1>
      <p className="first-start__intro">{t("setup.intro")}</p>
      <ol className="first-start__steps" aria-label={t("setup.step.label")}>
        {kSteps.map((name, index) => (
          <li key={name} aria-current={step === name ? "step" : undefined}>
            <span className="first-start__step-number" aria-hidden="true">
              {index + 1}
            </span>
            {t(name === "workspace" ? "setup.step.workspace" : "setup.step.model")}
          </li>
        ))}
      </ol>
      <div ref={stepRef}>
        {step === "workspace" ? (
          <>
            <WorkspaceSection onDone={() => go("model")} doneLabel={t("setup.step.next")} />
            <details className="first-start__import">
              <summary>{t("move.firstStart")}</summary>
              <ImportForm />
            </details>
          </>
        ) : (
          <section className="setup-section">
            <ModelStep onBack={() => go("workspace")} onDone={openChat} />
          </section>
        )}
      </div>
      <div className="first-start__later">
        <Button variant="ghost" onClick={openChat}>
          {t("setup.finish.later")}
        </Button>
      </div>
    </section>
  );
}
