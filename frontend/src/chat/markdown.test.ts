import { describe, expect, it } from "vitest";
import { extendStream, type StreamedText } from "./blocks";
import { BlockSplitter, isSafeLink, kDataImageLimit, loadHighlighter, renderMarkdown, renderWhole, splitBlocks } from "./markdown";
import { reduceTurn } from "./turn";
import { appendText, startTurn } from "./turnView";
import type { TextBlock, TurnView } from "./turnTypes";

function dom(html: string): HTMLElement {
  const host = document.createElement("div");
  host.innerHTML = html;
  return host;
}

describe("rendering model output", () => {
  const hostile: [string, string][] = [
    ["raw script", "<script>window.__pwned=1</script>"],
    ["event handler", '<img src=x onerror="window.__pwned=1">'],
    ["inline svg", '<svg onload="window.__pwned=1"></svg>'],
    ["iframe", '<iframe src="https://evil.example"></iframe>'],
    ["javascript link", "[click](javascript:window.__pwned=1)"],
    ["javascript link with a tab", "[click](java\tscript:alert(1))"],
    ["entity-encoded javascript", "[click](&#106;avascript:alert(1))"],
    ["data link", "[click](data:text/html;base64,PHNjcmlwdD4=)"],
    ["vbscript link", "[x](vbscript:msgbox)"],
    ["autolink javascript", "<javascript:alert(1)>"],
    ["remote image", "![cat](https://images.example/cat.png)"],
    ["data image", "![x](data:image/svg+xml;base64,PHN2Zz4=)"],
    ["data html image", "![x](data:text/html;base64,PHNjcmlwdD4=)"],
    ["data image with bad base64", "![x](data:image/png;base64,iVBO$$$w0KGgo=)"],
    ["data image not base64", "![x](data:image/png,%3Csvg%3E)"],
    ["javascript image", "![x](javascript:alert(1))"],
    ["data image as a link", "[x](data:image/png;base64,iVBORw0KGgo=)"],
    ["reference image", "![x][r]\n\n[r]: https://images.example/r.png"],
    ["html in a table", "| a |\n|---|\n| <b onclick=x>b</b> |"],
    ["style tag", "<style>body{display:none}</style>"],
    ["form", '<form action="https://evil.example"><button>go</button></form>'],
  ];

  function expectInert(host: HTMLElement) {
    expect(host.querySelector("script, img, svg, iframe, style, form, object, embed, video, audio, source")).toBeNull();
    for (const element of host.querySelectorAll("*")) {
      for (const attribute of Array.from(element.attributes)) {
        expect(attribute.name.startsWith("on")).toBe(false);
        if (attribute.name === "href" || attribute.name === "src") expect(attribute.value).toMatch(/^(https?:|mailto:)/i);
      }
    }
  }

  it.each(hostile)("leaves %s inert", (_name, source) => {
    expectInert(dom(renderMarkdown(source)));
  });

  it("leaves all of them inert in one text, drawn again as it grows", () => {
    const source = hostile.map(([, text]) => text).join("\n\n- item\n\n");
    for (let at = 1; at <= source.length; at += 37) renderMarkdown(source.slice(0, at));
    expectInert(dom(renderMarkdown(source)));
  });

  // A 1×1 PNG.
  const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  const pictures: { name: string; source: string; src: string | null }[] = [
    { name: "a PNG data image", source: `![dot](data:image/png;base64,${png})`, src: `data:image/png;base64,${png}` },
    { name: "a JPEG, GIF or WebP type in any case", source: `![dot](data:IMAGE/WebP;base64,${png})`, src: `data:IMAGE/WebP;base64,${png}` },
    { name: "a local path", source: "![cover](/home/u/Vantor/out/cover.png)", src: `/asset?path=${encodeURIComponent("/home/u/Vantor/out/cover.png")}` },
    { name: "a file address with a blank", source: "![c](<file:///home/u/my cover.JPG>)", src: `/asset?path=${encodeURIComponent("/home/u/my cover.JPG")}` },
    { name: "a local SVG", source: "![c](/home/u/x.svg)", src: null },
    { name: "a local file that is no picture", source: "![c](/home/u/.ssh/id_rsa)", src: null },
    { name: "a relative path", source: "![c](cover.png)", src: null },
    { name: "a protocol-relative address", source: "![c](//evil.example/x.png)", src: null },
  ];
  it.each(pictures)("draws $name only when it is a raster picture of the page's own", ({ source, src }) => {
    const host = dom(renderMarkdown(source));
    const img = host.querySelector("img");
    expect(img?.getAttribute("src") ?? null).toBe(src);
    if (img) expect(img.className).toBe("md-picture");
  });

  it("keeps a picture's alt text and names a refused data image by its type only", () => {
    expect(dom(renderMarkdown(`![a red dot](data:image/png;base64,${png})`)).querySelector("img")!.getAttribute("alt")).toBe("a red dot");
    const refused = dom(renderMarkdown(`![x](data:image/svg+xml;base64,${"PHN2Zz4=".repeat(200)})`));
    expect(refused.querySelector("img")).toBeNull();
    expect(refused.textContent!.length).toBeLessThan(120);
    expect(refused.textContent).toContain("data:image/svg+xml;base64");
  });

  it("shows a data image past the limit as a short placeholder, never its base64", () => {
    const big = `![huge](data:image/png;base64,${"A".repeat(kDataImageLimit + 4)})`;
    const host = dom(renderMarkdown(big));
    expect(host.querySelector("img")).toBeNull();
    expect(host.textContent!.length).toBeLessThan(80);
    expect(host.querySelector(".md-image")!.textContent).toContain("huge");
    // Just under the limit it is drawn.
    const fits = `![fits](data:image/png;base64,${"A".repeat(kDataImageLimit)})`;
    expect(dom(renderMarkdown(fits)).querySelector("img")).not.toBeNull();
  });

  it("never shows a data image's base64 while it streams in", () => {
    const body = btoa("picture bytes ".repeat(60));
    const source = `Look: ![dot](data:image/png;base64,${body})\n\nAfter.`;
    const start = source.indexOf("base64,") + 7;
    for (let at = start; at < source.length; at += 13) {
      const text = dom(renderMarkdown(source.slice(0, at))).textContent!;
      expect(text).not.toContain(body.slice(0, 12));
    }
    expect(dom(renderMarkdown(source)).querySelector("img[alt=dot]")).not.toBeNull();
  });

  it("shows an image as a placeholder naming its address, never as an image", () => {
    const host = dom(renderMarkdown("![a cat](https://images.example/cat.png)"));
    expect(host.querySelector("img")).toBeNull();
    const placeholder = host.querySelector(".md-image")!;
    expect(placeholder.textContent).toContain("https://images.example/cat.png");
    expect(placeholder.getAttribute("role")).toBe("img");
  });

  it("keeps http, https and mailto links, marked for the system opener", () => {
    const host = dom(renderMarkdown("[a](https://a.example/x?y=1) [b](http://b.example) [c](mailto:c@example.com) <https://d.example>"));
    const links = Array.from(host.querySelectorAll("a"));
    expect(links.map((a) => a.getAttribute("href"))).toEqual([
      "https://a.example/x?y=1",
      "http://b.example",
      "mailto:c@example.com",
      "https://d.example",
    ]);
    for (const a of links) {
      expect(a.hasAttribute("data-external-link")).toBe(true);
      expect(a.getAttribute("rel")).toBe("noopener noreferrer");
    }
  });

  it("shows the text of a refused link without a link", () => {
    const host = dom(renderMarkdown("[click me](javascript:alert(1)) and [rel](./local.md)"));
    expect(host.querySelector("a")).toBeNull();
    expect(host.textContent).toContain("click me");
    expect(host.textContent).toContain("rel");
  });

  it("escapes HTML as text and highlights fenced code", async () => {
    await loadHighlighter();
    const host = dom(renderMarkdown("<b>bold?</b>\n\n```js\nconst x = '<i>';\n```"));
    expect(host.querySelector("b")).toBeNull();
    expect(host.textContent).toContain("<b>bold?</b>");
    expect(host.querySelector("pre code .hljs-keyword")?.textContent).toBe("const");
    expect(host.querySelector("i")).toBeNull();
  });

  it.each([
    ["https://x", true],
    ["HTTPS://x", true],
    ["mailto:a@b", true],
    [" javascript:x", false],
    ["java\nscript:x", false],
    ["ftp://x", false],
    ["/relative", false],
    ["file:///etc/passwd", false],
  ])("judges %j as safe: %s", (href, safe) => {
    expect(isSafeLink(href)).toBe(safe);
  });
});

describe("splitting streamed Markdown", () => {
  it("renders the same pieces alone as the whole, and keeps fenced code whole", () => {
    const paragraph = "word ".repeat(300);
    const code = "```\n" + "line\n\n".repeat(600) + "```\n";
    const source = `${paragraph}\n\n${code}\n${paragraph}\n\n# head\n\ntail text`;
    const { done, tail } = splitBlocks(source);
    expect(done.join("") + tail).toBe(source);
    expect(done.length).toBeGreaterThan(0);
    // No piece cuts a fence: each holds an even number of fence lines.
    for (const piece of [...done, tail]) expect((piece.match(/^```/gm) ?? []).length % 2).toBe(0);
    expect(tail.endsWith("tail text")).toBe(true);
  });

  it("joins finished pieces into pieces of at least 16 KiB, cut where the small ones were, and keeps the newest small", () => {
    const paragraph = "A line of the answer with **bold** and `code`. ".repeat(10) + "\n\n";
    const source = paragraph.repeat(400);
    const { done, tail } = splitBlocks(source);
    expect(done.join("") + tail).toBe(source);
    // Every piece ends on a blank line, as the small pieces did.
    for (const piece of done) expect(piece.endsWith("\n\n")).toBe(true);
    // Joined pieces first, then the small ones not yet adding up to one, the newest last.
    const small = done.findIndex((piece) => piece.length < 16 * 1024);
    expect(small).toBeGreaterThan(5);
    expect(done.length - small).toBeLessThanOrEqual(4);
    for (const piece of done.slice(small)) expect(piece.length).toBeLessThan(8 * 1024);
    for (const piece of done) expect(piece.length).toBeLessThan(24 * 1024);
  });

  it("cuts after a line of blanks, and not in a fence until a line of the fence and blanks closes it", () => {
    const pad = "word ".repeat(840);
    const first = `${pad}\n \t \n`;
    const fenced = `\`\`\`js\n${pad}\n\n\`\`\` not a close\n\n${pad}\n  \`\`\`  \n\n`;
    expect(splitBlocks(`${first}${fenced}tail`)).toEqual({ done: [first, fenced], tail: "tail" });
    // An indented line after blank lines may go on a list item before them: no cut there.
    expect(splitBlocks(`${first}  ${fenced}tail`)).toEqual({ done: [`${first}  ${fenced}`], tail: "tail" });
  });

  it("cuts a long piece without blank lines at a line end", () => {
    const source = "a line of text\n".repeat(4000);
    const { done, tail } = splitBlocks(source, 16 * 1024);
    expect(done.join("") + tail).toBe(source);
    for (const piece of done) expect(piece.length).toBeLessThan(40 * 1024);
  });
});

describe("splitting a growing answer", () => {
  it("gives the same pieces fed delta by delta as fed whole, and starts over on a text that does not extend the last", () => {
    const blocks = ["para one with `x`\n\n", "```py\nprint(1)\n\nprint(2)\n```\n\n", "- a\n- b\n\n", "word ".repeat(900) + "\n\n"];
    let source = "";
    for (let i = 0; i < 60; i++) source += blocks[i % blocks.length];
    const splitter = new BlockSplitter();
    let result = splitter.feed("");
    // Deltas of awkward sizes, cutting lines and fences anywhere.
    for (let at = 0; at < source.length; ) {
      const next = Math.min(source.length, at + 1 + ((at * 7919) % 997));
      result = splitter.feed(source.slice(0, next));
      at = next;
    }
    expect(result).toEqual(splitBlocks(source));
    expect(splitter.feed("something else\n\n")).toEqual(splitBlocks("something else\n\n"));
  });
});

// The pieces a stream draws, as `splitBlocks` gives them for the whole text.
const piecesOf = (stream: StreamedText) => ({ done: [...stream.joined, ...stream.small], tail: stream.held });

describe("a streaming answer held as its pieces", () => {
  const textBlock = (view: TurnView) => view.items[view.openText] as TextBlock;

  it("draws the pieces and holds the text the whole answer gives, delta by delta, and starts afresh in a new turn", () => {
    // Fences long enough to span many deltas and a joined piece's length, blank lines inside
    // them, a close that is not one, paragraphs without blank lines past the limit.
    const blocks = [
      "para one with `x`\n\n",
      "```py\n" + "print(1)\n\nprint(2)\n".repeat(900) + "``` not a close\n\nstill code\n```\n\n",
      "- a\n- b\n\n",
      "word ".repeat(900) + "\n\n",
      "a line of text\n".repeat(1500),
      "\n~~~\nfenced\n\n~~~\n\n",
    ];
    let answer = "";
    for (let i = 0; i < 40; i++) answer += blocks[i % blocks.length];
    let view = startTurn("s1", "hi");
    let older: TurnView | undefined;
    let steps = 0;
    for (let at = 0; at < answer.length; steps++) {
      const next = Math.min(answer.length, at + 1 + ((at * 7919) % 1499));
      view = appendText(view, "text", answer.slice(at, next));
      at = next;
      const block = textBlock(view);
      expect(piecesOf(block.stream!).done.join("") + block.stream!.held).toBe(block.text);
      if (steps % 25 === 0) expect(piecesOf(block.stream!)).toEqual(splitBlocks(block.text));
      if (steps === 300) older = view;
    }
    const block = textBlock(view);
    expect(block.text).toBe(answer);
    expect(block.stream!.joined.length).toBeGreaterThan(10);
    expect(piecesOf(block.stream!)).toEqual(splitBlocks(answer));
    // Ended, it draws the same pieces, now read from the whole text.
    const ended = (reduceTurn(view, { eventType: "runtime:done", sessionId: "s1", payload: {} }).items[0] as TextBlock).stream!;
    expect(piecesOf(ended)).toEqual(splitBlocks(answer));

    // A view extended again after a later one was: its own text goes on, cut as the whole.
    const branch = textBlock(appendText(older!, "text", "\n\nanother ending\n\n"));
    expect(piecesOf(branch.stream!)).toEqual(splitBlocks(branch.text));
    expect(piecesOf(textBlock(view).stream!)).toEqual(splitBlocks(answer));

    // A new turn's answer is cut from its own start, whatever the last one left open.
    const open = textBlock(appendText(view, "text", "```\nstill open\n\n"));
    expect(piecesOf(open.stream!)).toEqual(splitBlocks(open.text));
    const fresh = textBlock(appendText(appendText(startTurn("s1", "again"), "text", "new\n\n"), "text", "answer"));
    expect(fresh.text).toBe("new\n\nanswer");
    expect(piecesOf(fresh.stream!)).toEqual({ done: [], tail: "new\n\nanswer" });
  });
});

describe("rendering a text's blocks in groups", () => {
  // Texts whose blocks go on past a blank line, or read each other, beside ones that do not.
  const cases: [string, string][] = [
    ["paragraphs, headings, a rule", "# Title\n\npara **one**\n\n---\n\npara two\n\n## Sub\n"],
    ["a loose list", "- a\n\n- b\n\n- c\n\nafter"],
    ["a list item going on indented", "- a\n\n  more of a\n\n      code in a\n\nout"],
    ["a list after a paragraph, without a blank", "para\n- a\n\n- b\n"],
    ["ordered lists", "1. one\n\n2. two\n\ntext\n\n3) three\n"],
    ["indented code across blank lines", "text\n\n    code 1\n\n    code 2\n\nafter"],
    ["fences with blank lines", "```js\nlet a;\n\nlet b;\n```\n\n~~~\nx\n\n~~~\n\n``` bad ` info\n\ntext"],
    ["an unclosed fence", "text\n\n```\ncode\n\nmore"],
    ["a fence in a list", "- ```\n  a\n\n  b\n  ```\n\n- next"],
    ["quotes", "> a\n>\n> b\n\n> c\n\nlazy\n> d\ncontinued"],
    ["a reference defined later", "see [the page][p]\n\n[p]: https://example.com/p\n\nand ![img][p]"],
    ["a table", "| a | b |\n|---|---|\n| 1 | 2 |\n\n| c |\n|---|\n| 3 |\n"],
    ["a setext heading", "Head\n===\n\nline\n---\n"],
    ["blanks of spaces and tabs", "a\n \t \n- b\n\t\n  c\n\n\n\nd"],
    ["carriage returns", "a\r\n\r\n- b\r\n\r\n  c"],
    ["links and autolinks", "[a](https://a.example) <https://b.example>\n\nhttps://c.example and [x](javascript:alert(1))"],
  ];

  it.each(cases)("renders %s as the whole text does, at every length", (_name, source) => {
    for (let at = 1; at <= source.length; at++) {
      const text = source.slice(0, at);
      expect(renderMarkdown(text)).toBe(renderWhole(text));
    }
  });

  it("renders a long answer's pieces as they are drawn, delta by delta, as each drawn whole", async () => {
    await loadHighlighter();
    const blocks = [
      "A paragraph with **bold**, `code` and a [link](https://example.com/page).\n\n",
      "- first point\n- second *point*\n\n",
      "- a loose item\n\n  going on\n\n",
      "```js\nfunction add(a, b) {\n\n  return a + b;\n}\n```\n\n",
      "1. one\n2. two\n\n",
      "> quoted\n\n",
      "    indented code\n\n",
      "## A heading\n\n",
    ];
    let answer = "";
    for (let i = 0; answer.length < 48 * 1024; i++) answer += blocks[(i * 7) % blocks.length]! + blocks[i % 3]!;
    const splitter = new BlockSplitter();
    for (let at = 0; at < answer.length; ) {
      at = Math.min(answer.length, at + 1 + ((at * 7919) % 2999));
      const { done, tail } = splitter.feed(answer.slice(0, at));
      for (const piece of [...done.slice(-2), tail]) expect(renderMarkdown(piece)).toBe(renderWhole(piece));
    }
    const { done, tail } = splitBlocks(answer);
    for (const piece of [...done, tail]) expect(renderMarkdown(piece)).toBe(renderWhole(piece));
  });
});

describe("cutting where the whole text's blocks end", () => {
  // Each piece rendered alone, joined, is the whole text rendered in one pass.
  const drawnAlike = (pieces: readonly string[], whole: string) => expect(pieces.map(renderWhole).join("")).toBe(renderWhole(whole));
  // Long enough that a blank line after it cuts.
  const pad = "word ".repeat(900);
  const fence = "```";
  const cases: [string, string][] = [
    ...["\u00a0", "\u2003", "\u3000", "\u000c", " \u00a0\t"].map((blank): [string, string] => [
      `a line of ${[...blank].map((c) => `U+${c.codePointAt(0)!.toString(16).padStart(4, "0")}`).join(" ")}`,
      `${pad}\n${blank}\n${pad}\n\n${pad}`,
    ]),
    ["a line of spaces and tabs", `${pad}\n \t\n${pad}\n\n${pad}`],
    ["inline code between fence markers", `${pad}\n\n${fence} a ${fence} b\n\n${pad}\n\n${fence}\ncode\n\n${pad}\n${fence}\n\n${pad}`],
    ...["    ", "\t", " \t", "  \t"].map((indent): [string, string] => [
      `a fence indented by ${JSON.stringify(indent)}`,
      `${pad}\n\n${indent}${fence}\n\n${pad}\n\n${fence}\ncode\n\n${pad}\n${fence}\n\n${pad}`,
    ]),
    ["a fence indented three spaces", `${pad}\n\n   ${fence}\ncode\n\n${pad}\n   ${fence}\n\n${pad}`],
    ["a close indented four spaces", `${pad}\n\n${fence}\n${pad}\n    ${fence}\n\n${pad}\n${fence}\n\n${pad}`],
    ["a close shorter than the fence", `${pad}\n\n${fence}\`\n${pad}\n${fence}\n\n${pad}\n${fence}\`\n\n${pad}`],
    ["a close longer than the fence", `${pad}\n\n${fence}\ncode\n\n${pad}\n${fence}\`\n\n${pad}\n\n${fence}\nx\n\n${pad}\n${fence}\n\n${pad}`],
    ["a close of the other marker", `${pad}\n\n${fence}\n${pad}\n~~~\n\n${pad}\n${fence}\n\n~~~\n${pad}\n${fence}\n\n${pad}\n~~~~\n\n${pad}`],
    ["a close followed by blanks, and one by text", `${pad}\n\n${fence}\n${pad}\n${fence} x\n\n${pad}\n${fence} \t\n\n${pad}`],
    ["a tilde fence with a backtick in its info", `${pad}\n\n~~~ a\`b\ncode\n\n${pad}\n~~~\n\n${pad}`],
    ["an unclosed fence", `${pad}\n\n${fence}js\ncode\n\n${pad}\n\n${pad}`],
    ["carriage returns", `${pad}\r\n\r\n${fence}\r\ncode\r\n\r\n${pad}\r\n${fence}\r\n\r\n${pad}`],
    ["a loose list", `${pad}\n\n1. ${pad}\n\n2. two\n\n3. three\n\n- a\n\n* b\n\n${pad}`],
    ...["    ", "\t"].map((indent): [string, string] => [
      `a fence in a list item indented by ${JSON.stringify(indent)}`,
      `${pad}\n\n1. ${pad}\n\n${indent}${fence}bash\n${indent}one\n\n${indent}two\n${indent}${fence}\n\n${indent}more of the item\n\n${pad}`,
    ]),
    ["indented code past blank lines", `${pad}\n\n    ${pad}\n\n    more code\n\n\n    and more\n\n${pad}`],
  ];

  it.each(cases)("draws the pieces of %s as the whole text", (_name, source) => {
    const { done, tail } = splitBlocks(source);
    expect(done.length).toBeGreaterThan(0);
    drawnAlike([...done, tail], source);
  });

  it("draws a long answer's pieces as the whole, delta by delta", () => {
    let answer = "";
    // An unclosed fence would hold all that follows it.
    const closed = cases.filter(([name]) => name !== "an unclosed fence");
    for (let i = 0; answer.length < 96 * 1024; i++) answer += closed[i % closed.length]![1] + "\n\n";
    let stream: StreamedText | undefined;
    for (let at = 0, steps = 0; at < answer.length; steps++) {
      const next = Math.min(answer.length, at + 1 + ((at * 7919) % 2999));
      stream = extendStream(stream, answer.slice(at, next));
      at = next;
      if (steps % 10 === 0 || at === answer.length) {
        const { done, tail } = piecesOf(stream);
        drawnAlike([...done, tail], answer.slice(0, at));
      }
    }
    expect(stream!.joined.length).toBeGreaterThan(2);
  });
});
