import type { ReactNode } from "react";
import { t } from "../i18n";
import { Button } from "./Button";

export interface BannerProps {
  tone: "error" | "warning" | "info" | "success";
  children: ReactNode;
  actions?: ReactNode;
  onDismiss?: () => void;
}

// A message across the area it belongs to. Errors interrupt the screen reader; the other
// tones wait their turn.
export function Banner({ tone, children, actions, onDismiss }: BannerProps) {
  return (
    <div className={`ui-banner ui-banner--${tone}`} role={tone === "error" ? "alert" : "status"}>
      <div className="ui-banner__text">{children}</div>
      {actions || onDismiss ? (
        <div className="ui-banner__actions">
          {actions}
          {onDismiss ? (
            <Button variant="ghost" onClick={onDismiss}>
              {t("ui.dismiss")}
            </Button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
