import { useState, type ReactNode } from "react";
import { t } from "../i18n";

const storageKey = (id: string) => `vantor.advanced.${id}`;

function remembered(id: string): boolean {
  try {
    return localStorage.getItem(storageKey(id)) === "open";
  } catch {
    return false;
  }
}

function remember(id: string, open: boolean): void {
  try {
    localStorage.setItem(storageKey(id), open ? "open" : "closed");
  } catch {
    // Storage may be off (a private window): the choice then lasts for this page only.
  }
}

// The fields a creator seldom needs (intervals, provider fields, index tables), folded
// away under one "Advanced" heading. Closed at first; open or closed, it stays as the
// user left it, per form, across screens and restarts.
export function Advanced({ id, children, summary }: { id: string; children: ReactNode; summary?: string }) {
  const [open, setOpen] = useState(() => remembered(id));
  return (
    <details
      className="ui-advanced"
      data-advanced={id}
      open={open}
      onToggle={(event) => {
        const next = event.currentTarget.open;
        if (next === open) return;
        setOpen(next);
        remember(id, next);
      }}
    >
      <summary className="ui-advanced__summary">{summary ?? t("ui.advanced")}</summary>
      {/* Not drawn while closed: a closed form's fields cost nothing and hold no focus. */}
      {open ? <div className="ui-advanced__body">{children}</div> : null}
    </details>
  );
}
