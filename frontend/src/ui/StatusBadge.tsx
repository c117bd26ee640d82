import type { ReactNode } from "react";

export type Tone = "ok" | "warning" | "error" | "neutral";

// A coloured dot and a text. The text carries the meaning: the colour only repeats it.
export function StatusBadge({ tone, children, id }: { tone: Tone; children: ReactNode; id?: string }) {
  return (
    <span className={`ui-badge ui-badge--${tone}`} id={id}>
      <span className="ui-badge__dot" aria-hidden="true" />
      <span className="ui-badge__text">{children}</span>
    </span>
  );
}
