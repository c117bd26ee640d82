// What the creator collected, for the tests of the one search over all of it: a note, a
// web clip, an imported PDF and an imported DOCX, each with a word of its own.
import fs from "node:fs";
import path from "node:path";
import type { HeadlessBackend } from "./backend";
import { waitForIndex } from "./knowledge-app";
import { docxBytes, pdfBytes } from "./knowledge-files";

// What each item is and the word of its text it is sought by, with what its hit shows.
export const kCollected = [
  { word: "notemarker", kind: "笔记", name: "菜市场笔记", passage: "清晨的菜市场 notemarker 很热闹。" },
  { word: "clipmarker", kind: "网页剪藏", name: "潮汐表", passage: "网页上的 clipmarker 潮汐表。" },
  { word: "pdfmarker", kind: "文件", name: "harbour.pdf", passage: "The pdfmarker page names the harbour." },
  { word: "docxmarker", kind: "文件", name: "plan.docx", passage: "The memo names docxmarker as the plan." },
];

// Adds the four items through the back end, as the browser plug-in and the import would.
export async function seedCollected(backend: HeadlessBackend, root: string): Promise<void> {
  await backend.invoke("knowledge:ingest-entry", {
    kind: "text-note",
    source: { appId: "manual" },
    content: { title: "菜市场笔记", text: "第一段。\n\n清晨的菜市场 notemarker 很热闹。" },
  });
  await backend.invoke("knowledge:ingest-entry", {
    kind: "link-article",
    source: { appId: "browser", sourceUrl: "https://tides.example/table" },
    content: { title: "潮汐表", text: "网页上的 clipmarker 潮汐表。" },
  });
  const files = path.join(root, "picked");
  fs.mkdirSync(files, { recursive: true });
  fs.writeFileSync(path.join(files, "harbour.pdf"), pdfBytes(["The pdfmarker page names the harbour."]));
  fs.writeFileSync(path.join(files, "plan.docx"), docxBytes(["Plan heading", "The memo names docxmarker as the plan."]));
  await backend.invoke("knowledge:ingest-document-source", {
    kind: "copied-file",
    paths: [path.join(files, "harbour.pdf"), path.join(files, "plan.docx")],
  });
  await waitForIndex(backend);
}
