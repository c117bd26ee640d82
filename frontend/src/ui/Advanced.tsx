import { useEffect, useState, type ReactNode } from "react";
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
// user left it, per form, across screens and restarts. `reveal` opens it whatever was
// chosen: a field inside it needs the user's eye (its value was refused).
interface AdvancedProps {
  id: string;
  summary?: string;
  reveal?: boolean;
  children: ReactNode;
}

// Made anew for each form: a screen that shows one form after another in the same place
// must not carry one form's choice over to the next.
export function Advanced(props: AdvancedProps) {
  return <Fold key={props.id} {...props} />;
}

function Fold({ id, summary, reveal = false, children }: AdvancedProps) {
  const [open, setOpen] = useState(() => remembered(id));
  useEffect(() => {
    if (reveal) setOpen(true);
  }, [reveal]);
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
      <div className="ui-advanced__body">{children}</div>
    </details>
  );
}
