import { describe, expect, it } from "vitest";
import { pageXhtml } from "./rasterize";

const parse = (xhtml: string) => new DOMParser().parseFromString(xhtml, "application/xhtml+xml");

describe("a page's HTML as an image's XHTML", () => {
  it("is well-formed XML for what HTML allows and XML does not", () => {
    const html = [
      "<!doctype html><html lang=zh-CN><head><meta charset=utf-8><title>T</title>",
      "<style>.a > .b { --x: 1; } /* a < b && c */</style></head>",
      "<body><!-- a -- comment --><p class=note>A&nbsp;&amp; B & C<br>next</p><img src=\"data:image/png;base64,AA\" alt=x><hr></body></html>",
    ].join("");
    const doc = parse(pageXhtml(html));
    expect(doc.getElementsByTagName("parsererror")).toHaveLength(0);
    expect(doc.querySelector("p")?.textContent).toBe("A\u00a0& B & Cnext");
    expect(doc.querySelector("style")?.textContent).toContain(".a > .b");
    expect(doc.querySelector("img")?.getAttribute("src")).toBe("data:image/png;base64,AA");
  });

  it("keeps nothing active: scripts, handlers, frames or outside references", () => {
    const html =
      '<html><body onload="steal()"><script>steal()</script><iframe src="https://x"></iframe>' +
      '<a href="javascript:steal()" onclick="steal()">link</a><img src="file:///etc/passwd" onerror="steal()">' +
      "<svg><script>steal()</script></svg><form action=\"https://x\"><input name=a></form></body></html>";
    const xhtml = pageXhtml(html);
    expect(xhtml).not.toMatch(/steal|script|iframe|javascript:|file:|https:|<form|<input/i);
    expect(parse(xhtml).getElementsByTagName("parsererror")).toHaveLength(0);
  });
});
