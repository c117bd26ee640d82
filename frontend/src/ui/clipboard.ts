import { t } from "../i18n";
import { errorText } from "./errors";
import { showToast } from "./toasts";

// Puts text on the clipboard; where the page may not use the clipboard API (a page not
// served from a secure origin), the older copy command does it.
export async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // fall through to the copy command
    }
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  const done = document.execCommand("copy");
  area.remove();
  if (!done) throw new Error("copy refused");
}

// A copy the user asked for, said in the notification area (which a screen reader reads
// out) whether it worked or not: a button that copies changes nothing on the screen.
export function copyAndTell(text: string): Promise<void> {
  return copyText(text).then(
    () => void showToast({ tone: "success", text: t("ui.copied") }, 3000),
    (error) => void showToast({ tone: "error", text: t("ui.copyFailed", { reason: errorText(error) }) }),
  );
}
