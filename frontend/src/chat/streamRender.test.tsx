// What a streaming answer costs the page to draw, through the DOM: the transcript with two
// finished answers above the one that streams, fed delta by delta (a model's pace) and in
// batches of many deltas (full speed). The finished answers are never drawn again, a delta
// draws the tail and the pieces it finished and not the answer before them, and the end
// shows the whole answer.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { RuntimeEnvelope } from "../ipc/chat";
import { renderWhole } from "./markdown";
import { derived } from "./state";
import { giveWindowSize } from "./testLayout";
import { Transcript } from "./Transcript";
import { applyTurnEvents, startTurn, type TurnView } from "./turn";

// Every text the page renders as Markdown, as it asks for it.
const rendered = vi.hoisted(() => [] as string[]);
vi.mock("./markdown", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./markdown")>();
  return {
    ...actual,
    renderMarkdown: (source: string) => {
      rendered.push(source);
      return actual.renderMarkdown(source);
    },
  };
});

giveWindowSize();
afterEach(cleanup);

const handlers = { onRetry: () => {}, onLinkError: () => {} };
const event = (eventType: string, payload: Record<string, unknown> = {}): RuntimeEnvelope => ({ eventType, sessionId: "s", payload }) as RuntimeEnvelope;

// Markdown of the usual kinds, blocks of a few hundred bytes, marked by `tag`.
function answerText(tag: string, bytes: number): string {
  const blocks = [
    `A line of the ${tag} answer with **bold**, \`code\` and a [link](https://example.com/page). `.repeat(4) + "\n\n",
    "- first point of a list\n- second point with *emphasis*\n- third point\n\n",
    "```js\nfunction add(a, b) {\n  return a + b;\n}\n```\n\n",
    `## A heading of the ${tag} answer\n\n`,
  ];
  let text = "";
  for (let i = 0; text.length < bytes; i++) text += blocks[(i * 7) % blocks.length];
  return `${text}The last words of the ${tag} answer.`;
}

function finishedTurn(tag: string): TurnView {
  const [turn] = applyTurnEvents([startTurn("s", `question ${tag}`)], [event("runtime:text-delta", { content: answerText(tag, 8 * 1024) }), event("runtime:done")], "s");
  return turn!;
}

// The words the transcript shows, blanks aside.
const words = (element: Element) => (element.textContent ?? "").replace(/\s+/g, "");

describe("drawing a streaming answer", () => {
  // How many deltas come to one render; how much a render draws, beyond the text that came
  // with it, half the time at most; and how many times over the stream draws the answer.
  it.each([
    ["a delta at a time", 1, 1024, 4],
    ["many deltas at once", 40, 4096, 2],
  ])("draws the tail and what each delta finished, never the answers above, and the whole answer at its end (%s)", (_name, perRender, medianExtra, timesDrawn) => {
    const earlier = [finishedTurn("first"), finishedTurn("second")];
    const answer = answerText("streamed", 96 * 1024);
    let turns = [...earlier, startTurn("s", "question")];
    const view = render(<Transcript rows={derived([], turns).rows} handlers={handlers} loading={false} />);
    const shownEarlier = [...view.container.querySelectorAll(".turn")].slice(0, 2).map(words);
    rendered.length = 0;

    // Deltas of 1 to 600 bytes, the way a model's tokens come.
    const deltas: string[] = [];
    for (let at = 0; at < answer.length; ) {
      const next = Math.min(answer.length, at + 1 + ((at * 7919) % 600));
      deltas.push(answer.slice(at, next));
      at = next;
    }
    const extra: number[] = [];
    for (let index = 0; index < deltas.length; index += perRender) {
      const batch = deltas.slice(index, index + perRender).map((content) => event("runtime:text-delta", { content }));
      const before = rendered.length;
      turns = applyTurnEvents(turns, batch, "s");
      act(() => view.rerender(<Transcript rows={derived([], turns).rows} handlers={handlers} loading={false} />));
      const added = batch.reduce((sum, { payload }) => sum + String((payload as { content: string }).content).length, 0);
      // What a render drew beyond the text that came with it: the short tail it went on
      // from, and now and then the small pieces joined into one.
      const drawn = rendered.slice(before).reduce((sum, source) => sum + source.length, 0);
      extra.push(drawn - added);
    }
    // The finished answers were not drawn again.
    expect(rendered.some((source) => source.includes("first answer") || source.includes("second answer"))).toBe(false);
    // A render draws the tail it goes on from, not the answer so far.
    extra.sort((a, b) => a - b);
    expect(extra[extra.length >> 1]).toBeLessThan(medianExtra);
    const total = rendered.reduce((sum, source) => sum + source.length, 0);
    expect(total).toBeLessThan(timesDrawn * answer.length);

    turns = applyTurnEvents(turns, [event("runtime:done", { content: answer })], "s");
    act(() => view.rerender(<Transcript rows={derived([], turns).rows} handlers={handlers} loading={false} />));
    const rows = [...view.container.querySelectorAll(".turn")];
    expect(rows.slice(0, 2).map(words)).toEqual(shownEarlier);
    const whole = document.createElement("div");
    whole.innerHTML = renderWhole(answer);
    expect(words(rows[2]!.querySelector(".md")!)).toBe(words(whole));
  });
});
