// What the manuscripts screen shows of the document open in it.
import type { PackageState, TreeNode, WriteProposal } from "../ipc/manuscripts";
import type { SaveConflictState } from "../ui";
import type { ManuscriptDraft } from "./drafts";
import type { ItemKind } from "./tree";

export function normalizePath(path: string): string {
  return path
    .replace(/\\/g, "/")
    .split("/")
    .filter((part) => part !== "" && part !== ".")
    .join("/");
}

export interface OpenDoc {
  path: string;
  kind: ItemKind;
  title: string;
  entry: string;
}

export type SaveState = "idle" | "saving" | "saved" | "failed" | "conflict";
export type Side = "chat" | "pages" | "package";

export interface DocState {
  tree: TreeNode[];
  treeLoaded: boolean;
  // A failure said above the screen, and a save's failure below: each kept as it came, so
  // it is worded in the page's language when shown, a switch made after it included.
  banner: { reason: unknown } | null;
  announcement: string;
  doc: OpenDoc | null;
  // Changes with every document opened, so the editor is made anew for it.
  docKey: string;
  initial: string;
  savedText: string;
  loadingDoc: boolean;
  dirty: boolean;
  saveState: SaveState;
  saveError: { reason: unknown } | null;
  offer: ManuscriptDraft | null;
  proposal: WriteProposal | null;
  proposalBusy: boolean;
  conflict: SaveConflictState | null;
  pkg: PackageState | null;
  side: Side | null;
  sessionId: string | null;
}
