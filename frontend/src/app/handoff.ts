// What one screen hands to another: a quote or a picture for the manuscript being
// written, an attachment for the chat composer. The receiving screen is not mounted
// while the giving one shows, so the hand-over waits here until it takes it.
import { t } from "../i18n";
import { createInlineAttachment, createPathAttachment, type Attachment } from "../ipc/chat";
import { createFile, listTree, saveManuscript, type TreeNode } from "../ipc/manuscripts";
import { navigate } from "./routes";

// The manuscript the user last had open, and where their cursor stood in it: "the open
// manuscript" for a screen that is not the manuscripts screen. Kept for the page's
// life, and the path for the window's (so a reload keeps it).
const kLastKey = "vantor.handoff.manuscript";
let cursor: { path: string; at: number } | null = null;

export function rememberManuscript(path: string): void {
  try {
    sessionStorage.setItem(kLastKey, path);
  } catch {
    // Storage refused: the hand-over then starts a new manuscript.
  }
  if (cursor && cursor.path !== path) cursor = null;
}

export function rememberCursor(path: string, at: number): void {
  cursor = { path, at };
}

export function lastManuscript(): string | null {
  try {
    return sessionStorage.getItem(kLastKey);
  } catch {
    return null;
  }
}

export function cursorIn(path: string): number | null {
  return cursor && cursor.path === path ? cursor.at : null;
}

let pendingInsert: { path: string; text: string } | null = null;

// Taken once, by the manuscripts screen, when it has opened the manuscript it was meant for.
export function takeManuscriptInsert(path: string): string | null {
  if (!pendingInsert || pendingInsert.path !== path) return null;
  const text = pendingInsert.text;
  pendingInsert = null;
  return text;
}

function newName(title: string): string {
  const stamp = new Date().toISOString().slice(0, 16).replace(/[-:T]/g, "");
  // Only what a file name may hold: the title is outside text.
  const safe = title.replace(/[\\/:*?"<>|\u0000-\u001f]+/g, " ").trim().slice(0, 40) || t("handoff.newName");
  return `${safe}-${stamp}`;
}

// A missing file reads as empty text, so whether the manuscript is still there is asked
// of the tree.
async function stillThere(path: string): Promise<boolean> {
  const has = (nodes: TreeNode[]): boolean => nodes.some((node) => node.path === path || (node.children ? has(node.children) : false));
  return listTree().then(has, () => false);
}

// Inserts `text` at the cursor of the manuscript last open, or, when there is none (or it
// is gone), into a new manuscript named after `title`; either way the user lands in it.
export async function insertIntoManuscript(text: string, title: string): Promise<void> {
  const last = lastManuscript();
  if (last && (await stillThere(last))) {
    pendingInsert = { path: last, text };
    navigate("manuscripts", { open: last });
    return;
  }
  await openAsNewManuscript(`${text}\n`, title);
}

// A name no manuscript at the top of the tree has yet: the name is stamped to the minute,
// and two drafts of one title within a minute (two runs of one task) would otherwise
// collide, which the back end refuses.
async function freeName(title: string): Promise<string> {
  const base = newName(title);
  const nodes = await listTree().catch(() => [] as TreeNode[]);
  const taken = new Set(nodes.flatMap((node) => [node.name, node.name.replace(/\.md$/i, "")]));
  let name = base;
  for (let n = 2; taken.has(name); n += 1) name = `${base}-${n}`;
  return name;
}

// A new manuscript holding `text`, opened: where a run's output continues as a draft.
export async function openAsNewManuscript(text: string, title: string): Promise<string> {
  const path = await createFile("", await freeName(title), "", title || undefined);
  if (!path) throw new Error(t("handoff.createFailed"));
  await saveManuscript(path, text);
  rememberManuscript(path);
  navigate("manuscripts", { open: path });
  return path;
}

export interface HandedAttachment {
  key: string;
  name: string;
  attachment: Attachment;
}

let handedToChat: HandedAttachment[] = [];
let handed = 0;

function dataUrlOf(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return `data:text/markdown;base64,${btoa(binary)}`;
}

// Makes `text` an attachment of the chat composer (as a Markdown file named `name`) and
// opens the chat, where it waits above the input for the user's message.
export async function attachToChat(text: string, name: string): Promise<void> {
  const attachment = await createInlineAttachment(dataUrlOf(text), name);
  handed += 1;
  handedToChat = [...handedToChat, { key: `handed-${handed}`, name, attachment }];
  navigate("chat");
}

// A file of this computer (a picture, a clip) as an attachment of the chat composer.
export async function attachFileToChat(path: string, name: string): Promise<void> {
  const attachment = await createPathAttachment(path);
  handed += 1;
  handedToChat = [...handedToChat, { key: `handed-${handed}`, name, attachment }];
  navigate("chat");
}

export function takeChatAttachments(): HandedAttachment[] {
  const taken = handedToChat;
  handedToChat = [];
  return taken;
}

// A finished post or video goes to Kestrix as a new publishing task, its form filled in
// with the file, its title and a time; the user checks it and keeps it there.
export function schedulePublish(file: string, title: string): void {
  navigate("kestrix", { publish: file, title });
}
