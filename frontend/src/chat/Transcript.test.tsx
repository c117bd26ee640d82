// Following the answer, through the DOM: the transcript stays at the end while the answer
// grows, also when the content grew between the scroll to the end and that scroll's
// event, and stays where the user put it once they scrolled up.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { ChatMessage } from "../ipc/chat";
import type { Row } from "./state";
import { Transcript } from "./Transcript";

afterEach(cleanup);

const handlers = { onRetry: () => {}, onLinkError: () => {} };

function rowsOf(count: number): Row[] {
  return Array.from({ length: count }, (_, index) => {
    const message: ChatMessage = { id: `m${index}`, sessionId: "s", role: index % 2 ? "assistant" : "user", content: `message ${index}`, createdAt: "2026-12-31T00:00:00Z" };
    return { kind: "message", key: message.id, message };
  });
}

// A scrolling box of the given height whose content is as tall as `content.height`; the
// scroll position is held within it as a browser holds it.
function giveGeometry(element: HTMLElement, content: { height: number }, view = 500) {
  let top = 0;
  Object.defineProperty(element, "clientHeight", { configurable: true, get: () => view });
  Object.defineProperty(element, "scrollHeight", { configurable: true, get: () => content.height });
  Object.defineProperty(element, "scrollTop", {
    configurable: true,
    get: () => top,
    set: (value: number) => {
      top = Math.max(0, Math.min(value, content.height - view));
    },
  });
}

// The scroll event the browser sends for whatever moved the transcript last.
function scrolled(log: HTMLElement) {
  act(() => {
    log.dispatchEvent(new Event("scroll"));
  });
}

describe("the transcript following an answer", () => {
  it("follows on when the content grew before the event of its own scroll to the end came", () => {
    const { rerender, getByRole } = render(<Transcript rows={rowsOf(2)} handlers={handlers} loading={false} />);
    const log = getByRole("log");
    const content = { height: 1000 };
    giveGeometry(log, content);
    rerender(<Transcript rows={rowsOf(3)} handlers={handlers} loading={false} />);
    expect(log.scrollTop).toBe(500);

    // The answer grew by a frame's words; the scroll event of the move to the end comes
    // only now, with nobody touching the transcript.
    content.height = 3000;
    scrolled(log);
    rerender(<Transcript rows={rowsOf(4)} handlers={handlers} loading={false} />);
    expect(log.scrollTop).toBe(2500);
  });

  it("stays where the user scrolled up to while the answer grows, and follows again back at the end", () => {
    const { rerender, getByRole } = render(<Transcript rows={rowsOf(2)} handlers={handlers} loading={false} />);
    const log = getByRole("log");
    const content = { height: 2000 };
    giveGeometry(log, content);
    rerender(<Transcript rows={rowsOf(3)} handlers={handlers} loading={false} />);
    expect(log.scrollTop).toBe(1500);

    log.scrollTop = 200;
    scrolled(log);
    content.height = 2600;
    rerender(<Transcript rows={rowsOf(4)} handlers={handlers} loading={false} />);
    expect(log.scrollTop).toBe(200);

    log.scrollTop = 2100;
    scrolled(log);
    content.height = 3000;
    rerender(<Transcript rows={rowsOf(5)} handlers={handlers} loading={false} />);
    expect(log.scrollTop).toBe(2500);
  });
});
