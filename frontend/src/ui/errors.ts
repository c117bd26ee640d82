import { t } from "../i18n";
import { IpcError } from "../ipc/core";

// The text to show for a failed call: the back end's own words, or ours when the page has
// no back end to ask (read again here, so it follows a language switch).
export function errorText(error: unknown): string {
  if (error instanceof IpcError) return error.kind === "no-bridge" ? t("ui.error.noBridge") : error.message;
  if (error instanceof Error) return error.message;
  return String(error);
}
