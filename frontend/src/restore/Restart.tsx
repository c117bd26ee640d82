import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { t } from "../i18n";
import { restartIntoRestored, restartedBackEnd } from "../ipc/backup";
import { Banner, Button } from "../ui";
import { backupFailureText } from "../settings/backupText";
import "./restore.css";

// After a whole restore or an import the program starts again into the world waiting for
// it: it saves everything and comes back as a new process. In the desktop window the page
// goes with it and the new one opens by itself; a page that outlives the back end (a
// browser through a bridge) waits for the new one and loads afresh, on the home screen.
type RestartState =
  | { phase: "idle" | "asking" }
  | { phase: "restarting"; slow: boolean }
  | { phase: "failed"; error: unknown };

// How long a restart takes before the page says it is taking longer than usual.
const kSlowMs = 20_000;

function reopen() {
  window.location.hash = "#/";
  window.location.reload();
}

export function useRestart() {
  const [state, setState] = useState<RestartState>({ phase: "idle" });
  const start = useCallback(async () => {
    setState({ phase: "asking" });
    try {
      await restartIntoRestored();
    } catch (error) {
      setState({ phase: "failed", error });
      return;
    }
    setState({ phase: "restarting", slow: false });
    const slow = window.setTimeout(() => setState({ phase: "restarting", slow: true }), kSlowMs);
    await restartedBackEnd();
    window.clearTimeout(slow);
    reopen();
  }, []);
  return { state, start };
}

// A failure of the restore screens, in the page's words with what to do.
export function RestoreFailure({ error, title }: { error: unknown; title?: string }) {
  return (
    <Banner tone="error">
      {title ? <p className="ui-error__title">{title}</p> : null}
      <p className="ui-error__what">{backupFailureText(error, "restore")}</p>
    </Banner>
  );
}

// The one button after a whole restore or an import.
export function RestartNow({ restart }: { restart: ReturnType<typeof useRestart> }) {
  const { state, start } = restart;
  return (
    <Button variant="primary" busy={state.phase === "asking" || state.phase === "restarting"} onClick={() => void start()}>
      {t("restore.restartNow")}
    </Button>
  );
}

// Why a restart did not happen (nothing waits to be opened, say), or nothing.
export function RestartFailed({ restart }: { restart: ReturnType<typeof useRestart> }) {
  const { state } = restart;
  return state.phase === "failed" ? <RestoreFailure error={state.error} title={t("restore.restartFailed")} /> : null;
}

// Over the whole window while the program restarts, so nothing is typed into a world
// about to be replaced: a modal dialog of its own, above any dialog already open, that
// Escape does not close.
export function RestartCover({ restart }: { restart: ReturnType<typeof useRestart> }) {
  const { state } = restart;
  const ref = useRef<HTMLDialogElement>(null);
  const restarting = state.phase === "restarting";
  useEffect(() => {
    if (restarting && ref.current && !ref.current.open) ref.current.showModal();
  }, [restarting]);
  if (!restarting) return null;
  return createPortal(
    <dialog ref={ref} className="restart-cover" aria-labelledby="restart-cover-title" onCancel={(event) => event.preventDefault()}>
      <div className="restart-cover__box" role="status" aria-live="polite">
        <h2 id="restart-cover-title">{t("restore.restarting")}</h2>
        <p>{t("restore.restartingText")}</p>
        {state.slow ? <p>{t("restore.restartSlow")}</p> : null}
      </div>
    </dialog>,
    document.body,
  );
}
