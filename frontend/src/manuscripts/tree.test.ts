import { describe, expect, it } from "vitest";
import type { TreeNode } from "../ipc/manuscripts";
import { folders, kindOf, rebase, visibleRows } from "./tree";

const file = (path: string, extra: Partial<TreeNode> = {}): TreeNode => ({ name: path.split("/").pop()!, path, isDirectory: false, ...extra });
const folder = (path: string, children: TreeNode[]): TreeNode => ({ name: path.split("/").pop()!, path, isDirectory: true, children });

const tree = [folder("a", [file("a/one.md"), folder("a/b", [file("a/b/two.md")])]), file("post", { draftType: "richpost" }), file("ab.md")];

describe("the manuscript tree", () => {
  it("shows the children of open folders only, each one level deeper", () => {
    expect(visibleRows(tree, new Set()).map((row) => row.node.path)).toEqual(["a", "post", "ab.md"]);
    expect(visibleRows(tree, new Set(["a/b"])).map((row) => row.node.path)).toEqual(["a", "post", "ab.md"]);
    expect(visibleRows(tree, new Set(["a", "a/b"])).map((row) => [row.node.path, row.depth])).toEqual([
      ["a", 0],
      ["a/one.md", 1],
      ["a/b", 1],
      ["a/b/two.md", 2],
      ["post", 0],
      ["ab.md", 0],
    ]);
    expect(folders(tree)).toEqual(["", "a", "a/b"]);
  });

  it.each([
    [file("x.md"), "markdown"],
    [file("x", { draftType: "richpost" }), "richpost"],
    [file("x", { draftType: "video" }), "video"],
    [file("x", { draftType: "longform" }), "article"],
    [file("x", { draftType: "unknown" }), "package"],
    [folder("x", []), "folder"],
  ] as const)("names the kind of %o", (node, kind) => {
    expect(kindOf(node)).toBe(kind);
  });

  it("moves a path along with the item it lies in, and no neighbour whose name only begins alike", () => {
    expect(rebase("a/b/two.md", "a/b", "c")).toBe("c/two.md");
    expect(rebase("a/b", "a/b", "c")).toBe("c");
    expect(rebase("a/bc/two.md", "a/b", "c")).toBe("a/bc/two.md");
  });
});
