// What the suites that cross the screens seed, shared by the browser's and the real
// window's: a workspace with a Markdown manuscript and a post, a tracked folder whose
// note the library quotes, a picture in the media library, the model played by a stub;
// and the home screen's work under way, and what is added to it while it is open.
import fs from "node:fs";
import path from "node:path";
import type { HeadlessBackend, TempHome } from "./backend";
import { waitForIndex } from "./knowledge-app";

// The smallest PNG: one transparent pixel.
export const kOnePixelPng = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64");
// The one passage of the tracked note, found by searching "大潮".
export const kPassage = "潮汐时刻表说明满月前后的大潮最适合拍摄礁石";

export interface HandoffWorkspace {
  workspace: string;
  manuscripts: string;
}

// The workspace lies under Documents/Vantor, which the window's asset scope serves; the
// model source is the stub at `modelUrl`. Waits until the note is indexed.
export async function seedHandoffs(backend: HeadlessBackend, home: TempHome, modelUrl: string): Promise<HandoffWorkspace> {
  const workspace = path.join(home.home, "Documents", "Vantor", "ws");
  fs.mkdirSync(workspace, { recursive: true });
  await backend.invoke("db:save-settings", { workspace_dir: workspace });
  await backend.invoke("llm-readiness:configure-custom-source", {
    baseURL: modelUrl,
    apiKey: "sk-handoffs",
    presetId: "custom",
    protocol: "openai",
    preferredModel: "stub-model",
    name: "Stub",
  });
  await backend.invoke("manuscripts:create-file", { parentPath: "", name: "essay.md", content: "# 海边\n\n第一段。\n\n第二段。" });
  const body = ["# 春日散步", "", "第一段，写公园里的花。", "", "第二段，写湖边的风。"].join("\n");
  await backend.invoke("manuscripts:create-file", { parentPath: "", name: "spring", kind: "post", title: "春日散步", content: body });
  const docs = path.join(home.root, "notes");
  fs.mkdirSync(docs, { recursive: true });
  fs.writeFileSync(path.join(docs, "tides.md"), `# 潮汐\n\n${kPassage}。\n`);
  await backend.invoke("knowledge:ingest-document-source", { kind: "tracked-folder", rootPath: docs, name: "notes" });
  await waitForIndex(backend);
  const picture = path.join(home.root, "harbor.png");
  fs.writeFileSync(picture, kOnePixelPng);
  await backend.invoke("knowledge:ingest-media-assets", { source: { appId: "manual-import" }, items: [{ source: picture }] });
  return { workspace, manuscripts: path.join(workspace, "manuscripts") };
}

// The home screen's "full" state: a piece of material, an article being written, a post.
export const kHomeWork = { material: "周末选题：秋天的咖啡", article: "秋日长文", post: "咖啡笔记" } as const;

export async function seedHomeWork(backend: HeadlessBackend): Promise<void> {
  await backend.invoke("knowledge:ingest-entry", {
    kind: "text-note",
    source: { appId: "manual" },
    content: { title: kHomeWork.material, text: "三家店，三种豆子。" },
  });
  await backend.invoke("manuscripts:create-file", { parentPath: "", name: `${kHomeWork.article}.md`, content: "", kind: "article", title: kHomeWork.article });
  await backend.invoke("manuscripts:create-file", { parentPath: "", name: kHomeWork.post, content: "", kind: "post", title: kHomeWork.post });
}

// Added while the screen is open, through the channels, as another window, the browser
// plug-in or a Kestrix run would.
export const kLater = { material: "雨天备选：室内咖啡馆", task: "周五发布咖啡图文" } as const;

export async function addNoteAside(backend: HeadlessBackend, title: string): Promise<void> {
  await backend.invoke("knowledge:ingest-entry", { kind: "text-note", source: { appId: "manual" }, content: { title, text: "窗边的位置。" } });
}

export async function scheduleAside(backend: HeadlessBackend, name: string): Promise<void> {
  const intent = { name, prompt: `${name}的内容`, mode: "interval", intervalMinutes: 600, creatorMode: "ui-manual" };
  const preview = (await backend.invoke("kestrix:task-preview", { intent })) as { previewToken: string };
  const draft = (await backend.invoke("kestrix:task-create", { intent, previewToken: preview.previewToken })) as { draftId: string };
  await backend.invoke("kestrix:task-confirm", { draftId: draft.draftId, confirm: true });
}
