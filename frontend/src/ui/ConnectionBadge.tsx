import { useSyncExternalStore } from "react";
import { t } from "../i18n";
import { connection, type ConnectionState } from "../ipc/connection";
import { Banner } from "./Banner";
import { StatusBadge } from "./StatusBadge";

export function useConnection(): ConnectionState {
  return useSyncExternalStore(connection.subscribe, connection.state, connection.state);
}

const tones = { connected: "ok", reconnecting: "warning", lost: "error" } as const;

// Whether the page reaches its back end. A live region, so a loss is read out.
export function ConnectionBadge() {
  const state = useConnection();
  return (
    <div className="connection" role="status" aria-live="polite" data-testid="connection" data-state={state}>
      <span className="visually-hidden">{t("connection.label")}</span>
      <StatusBadge tone={tones[state]}>{t(`connection.${state}`)}</StatusBadge>
    </div>
  );
}

// The same state as the header's badge, said across the screen once the back end is out
// of reach: the two read one monitor, so they never disagree. A doubt stays in the header.
export function ConnectionBanner() {
  const state = useConnection();
  if (state !== "lost") return null;
  return (
    <div data-testid="connection-banner">
      <Banner tone="error">{t(connection.hasBridge() ? "ui.error.connectionLost" : "ui.error.noBridge")}</Banner>
    </div>
  );
}
