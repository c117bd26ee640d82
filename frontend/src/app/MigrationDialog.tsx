import { useState } from "react";
import { t } from "../i18n";
import { backendText } from "../i18n/backendText";
import { getStartupMigrationStatus, kMigrationStatus, startStartupMigration, type StartupMigrationStatus } from "../ipc/app";
import { Banner, Button, Dialog, errorText } from "../ui";
import { LiveValue, useLive } from "./live";

function isStatus(payload: unknown): payload is StartupMigrationStatus {
  return typeof payload === "object" && payload !== null && typeof (payload as StartupMigrationStatus).status === "string";
}

export const migration = new LiveValue<StartupMigrationStatus>(getStartupMigrationStatus, {
  event: kMigrationStatus,
  fromEvent: (payload) => (isStatus(payload) ? payload : undefined),
});

// The one-time move of an earlier installation's data, when the back end found some. The
// user starts it; the dialog follows its progress and shows how it ended.
export function MigrationDialog() {
  const state = useLive(migration);
  const value = state.value;
  const [closedAt, setClosedAt] = useState<string | undefined>();
  const [starting, setStarting] = useState(false);
  // The failure is kept, not its words, so its notice follows a language switch.
  const [error, setError] = useState<{ reason: unknown }>();
  if (!value || !value.shouldShowModal) return null;
  const canStart = (value.status === "pending" || value.status === "failed") && (value.needsDbImport || value.needsProjectUpgrade);
  const running = value.status === "running";
  return (
    <Dialog
      open={closedAt !== value.status}
      title={t("migration.title")}
      onClose={() => setClosedAt(value.status)}
      actions={
        canStart ? (
          <Button
            variant="primary"
            busy={starting}
            onClick={() => {
              setError(undefined);
              setStarting(true);
              migration
                .settle(startStartupMigration(), (next) => (isStatus(next) ? next : undefined))
                .catch((reason) => setError({ reason }))
                .finally(() => setStarting(false));
            }}
          >
            {value.status === "failed" ? t("migration.retry") : t("migration.start")}
          </Button>
        ) : null
      }
    >
      <div aria-live="polite">
        {value.message ? <p>{backendText(value.message)}</p> : null}
        {running || value.status === "completed" ? (
          <>
            {value.currentStep ? <p className="migration__step">{backendText(value.currentStep)}</p> : null}
            <progress className="migration__progress" max={1} value={value.progress} aria-label={t("migration.progress")} />
          </>
        ) : null}
      </div>
      {value.error ? <Banner tone="error">{errorText(value.error)}</Banner> : null}
      {error ? <Banner tone="error">{errorText(error.reason)}</Banner> : null}
      {running ? <p className="migration__note">{t("migration.runningNote")}</p> : null}
    </Dialog>
  );
}
