// Copies say so: an answer's copy button in its status line, any other copy in the
// notification area, each read out by a screen reader.
import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AnswerActions } from "./AnswerActions";
import { t } from "../i18n";
import { copyAndTell } from "../ui/clipboard";
import { ToastRegion } from "../ui/toasts";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function clipboard(write: (text: string) => Promise<void>) {
  const writeText = vi.fn(write);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  return writeText;
}

describe("copying", () => {
  it("says an answer was copied in the answer's status line", async () => {
    const user = userEvent.setup();
    const writeText = clipboard(() => Promise.resolve());
    render(<AnswerActions text="周末去公园" onError={() => {}} />);
    await user.click(screen.getByRole("button", { name: t("chat.answer.copy") }));
    expect(writeText).toHaveBeenCalledWith("周末去公园");
    expect(await screen.findByRole("status")).toHaveProperty("textContent", t("chat.answer.copied"));
  });

  it("says in the notification area that a copy was made, or why it was not", async () => {
    render(<ToastRegion />);
    clipboard(() => Promise.resolve());
    await act(() => copyAndTell("secret"));
    expect(screen.getByRole("region", { name: t("ui.notifications") }).textContent).toContain(t("ui.copied"));
    clipboard(() => Promise.reject(new Error("denied")));
    // jsdom has no copy command: the older way refuses too.
    Object.defineProperty(document, "execCommand", { value: () => false, configurable: true });
    await act(() => copyAndTell("secret"));
    expect(screen.getByRole("region", { name: t("ui.notifications") }).textContent).toMatch(t("ui.copyFailed", { reason: "" }).trim());
  });
});
