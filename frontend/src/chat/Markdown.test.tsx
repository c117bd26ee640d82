// What a streaming answer shows, through the DOM: delta by delta and at its end, each piece
// of the text so far drawn as that piece's Markdown rendered in one pass.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { extendStream, splitBlocks, type StreamedText } from "./blocks";
import { Markdown } from "./Markdown";
import { loadHighlighter, renderWhole } from "./markdown";

afterEach(cleanup);

// What the answer's element holds, without the height a piece's placeholder had.
const shownHtml = (container: HTMLElement) => container.querySelector(".md")!.innerHTML.replaceAll(' style=""', "");

function drawnWhole(text: string): string {
  const { done, tail } = splitBlocks(text);
  const host = document.createElement("div");
  host.innerHTML = [...done, tail]
    .filter((piece) => piece !== "")
    .map((piece) => `<div class="md-piece">${renderWhole(piece)}</div>`)
    .join("");
  return host.innerHTML;
}

it("draws a streaming answer's pieces as each rendered whole, delta by delta and at its end", async () => {
  await loadHighlighter();
  // Reference links defined before and after their use, loose lists and items going on
  // past blank lines, fences with blank lines inside, long enough for joined pieces.
  const blocks = [
    "See [the guide][g] and [the api][a].\n\n[g]: https://example.com/guide\n\n",
    "- a loose item\n\n- another, **bold**\n\n  going on\n\n",
    "```ts\nconst a = 1;\n\nconst b = '<b>';\n```\n\n",
    "1. one\n2. two\n\n3) three\n\n",
    "A paragraph with `code`, <https://example.com> and [x](javascript:alert(1)).\n\n",
    "[a]: https://example.com/api\n\n",
    "    indented code\n\n    more of it\n\n",
    "> a quote\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n",
  ];
  let answer = "";
  for (let i = 0; answer.length < 40 * 1024; i++) answer += blocks[(i * 5) % blocks.length]!;
  let stream: StreamedText | undefined;
  let text = "";
  const view = render(<Markdown source="" />);
  for (let at = 0; at < answer.length; ) {
    const next = Math.min(answer.length, at + 1 + ((at * 7919) % 2999));
    stream = extendStream(stream, answer.slice(at, next));
    text = answer.slice(0, next);
    at = next;
    const shown = stream;
    act(() => view.rerender(<Markdown source={text} stream={shown} />));
    expect(shownHtml(view.container)).toBe(drawnWhole(text));
  }
  expect(stream!.joined.length).toBeGreaterThan(1);
  const ended = stream;
  act(() => view.rerender(<Markdown source={answer} stream={ended} complete />));
  expect(shownHtml(view.container)).toBe(drawnWhole(answer));
});
