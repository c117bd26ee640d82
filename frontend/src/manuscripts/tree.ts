import type { TreeNode } from "../ipc/manuscripts";

export type ItemKind = "folder" | "markdown" | "richpost" | "video" | "audio" | "article" | "package";

// A package is listed as one item (no children); its draft type says which kind.
export function kindOf(node: TreeNode): ItemKind {
  if (node.isDirectory) return "folder";
  switch (node.draftType) {
    case "richpost":
      return "richpost";
    case "video":
      return "video";
    case "audio":
      return "audio";
    case "longform":
    case "article":
      return "article";
    default:
      return /\.(md|markdown)$/i.test(node.name) ? "markdown" : "package";
  }
}

export function parentOf(path: string): string {
  const at = path.lastIndexOf("/");
  return at < 0 ? "" : path.slice(0, at);
}

export interface VisibleRow {
  node: TreeNode;
  depth: number;
}

// The rows a user sees: every top-level item, and the children of open folders.
export function visibleRows(tree: TreeNode[], open: ReadonlySet<string>, depth = 0, out: VisibleRow[] = []): VisibleRow[] {
  for (const node of tree) {
    out.push({ node, depth });
    if (node.isDirectory && node.children && open.has(node.path)) visibleRows(node.children, open, depth + 1, out);
  }
  return out;
}

export function findNode(tree: TreeNode[], path: string): TreeNode | undefined {
  for (const node of tree) {
    if (node.path === path) return node;
    if (node.children) {
      const found = findNode(node.children, path);
      if (found) return found;
    }
  }
  return undefined;
}

export function folders(tree: TreeNode[], out: string[] = [""]): string[] {
  for (const node of tree) {
    if (node.isDirectory) {
      out.push(node.path);
      if (node.children) folders(node.children, out);
    }
  }
  return out;
}

// A path after its item moved or was renamed: the item itself or anything inside it.
export function rebase(path: string, from: string, to: string): string {
  if (path === from) return to;
  if (path.startsWith(`${from}/`)) return to + path.slice(from.length);
  return path;
}
