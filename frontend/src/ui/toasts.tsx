import { useSyncExternalStore, type ReactNode } from "react";
import { t } from "../i18n";
import { Button } from "./Button";

export interface Toast {
  id: number;
  tone: "error" | "info" | "success" | "warning";
  text: ReactNode;
  actions?: ReactNode;
}

let nextId = 1;
let toasts: Toast[] = [];
const listeners = new Set<() => void>();

function publish(next: Toast[]): void {
  toasts = next;
  for (const listener of [...listeners]) listener();
}

// Shows a short message in the page's toast area. Errors, toasts with actions and those
// shown with a `null` lifetime stay until dismissed; the others leave after a while.
export function showToast(toast: Omit<Toast, "id">, lifetimeMs: number | null = 6000): number {
  const id = nextId++;
  publish([...toasts, { ...toast, id }]);
  if (toast.tone !== "error" && !toast.actions && lifetimeMs !== null) setTimeout(() => dismissToast(id), lifetimeMs);
  return id;
}

export function dismissToast(id: number): void {
  if (toasts.some((toast) => toast.id === id)) publish(toasts.filter((toast) => toast.id !== id));
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

// The one area where toasts appear; mounted once by the shell.
export function ToastRegion() {
  const list = useSyncExternalStore(subscribe, () => toasts, () => toasts);
  return (
    <section className="ui-toasts" aria-label={t("ui.notifications")} aria-live="polite">
      {list.map((toast) => (
        <div key={toast.id} className={`ui-toast ui-toast--${toast.tone}`}>
          <div className="ui-toast__text">{toast.text}</div>
          <div className="ui-toast__actions">
            {toast.actions}
            <Button variant="ghost" onClick={() => dismissToast(toast.id)}>
              {t("ui.dismiss")}
            </Button>
          </div>
        </div>
      ))}
    </section>
  );
}
