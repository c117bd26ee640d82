import type { ButtonHTMLAttributes } from "react";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  // "row" is a whole list row that opens what it names: no frame, the text at the start.
  variant?: "primary" | "secondary" | "ghost" | "danger" | "row";
  // "small" for dense toolbars and the actions of one row.
  size?: "normal" | "small";
  // A running action: the button stays in the tab order but does not fire twice.
  busy?: boolean;
}

export function Button({ variant = "secondary", size = "normal", busy = false, className, type, disabled, onClick, ...rest }: ButtonProps) {
  return (
    <button
      {...rest}
      type={type ?? "button"}
      className={["ui-button", `ui-button--${variant}`, size === "small" ? "ui-button--small" : "", className].filter(Boolean).join(" ")}
      disabled={disabled}
      aria-busy={busy || undefined}
      onClick={(event) => {
        if (busy) {
          event.preventDefault();
          return;
        }
        onClick?.(event);
      }}
    />
  );
}
