// The manuscripts channels the Manuscripts screen uses: the file tree, reading and
// saving, the agent's write proposals, the package's attachments and post variants, and
// the rich-post pages and their export.
import { events } from "./events";
import { invoke, IpcError } from "./core";

export interface TreeNode {
  name: string;
  path: string;
  isDirectory: boolean;
  children?: TreeNode[];
  title?: string;
  draftType?: string;
  status?: string;
  updatedAt?: number;
  summary?: string;
}

export interface ReadAnswer {
  content: string;
  metadata: Record<string, unknown>;
  // Names the text read, for the save that replaces it; absent from an older back end.
  version?: string;
}

export interface SaveAnswer {
  newPath?: string;
  state?: PackageState;
  content?: string;
  version?: string;
}

// A save (or an accepted proposal) refused because the file changed since the version
// it named: the text the file holds now and its version come with it, so the editor can
// show both and the user decides.
export class ManuscriptConflict extends Error {
  readonly currentContent: string;
  readonly currentVersion: string;
  constructor(message: string, currentContent: string, currentVersion: string) {
    super(message);
    this.name = "ManuscriptConflict";
    this.currentContent = currentContent;
    this.currentVersion = currentVersion;
  }
}

export interface WriteProposal {
  id: string;
  filePath: string;
  sessionId?: string | null;
  baseContent: string;
  proposedContent: string;
  title?: string | null;
  createdAt?: string;
  updatedAt?: string;
}

export interface PageFile {
  id: string;
  label?: string | null;
  file: string;
  exists?: boolean;
  updatedAt?: number;
  blockIds?: string[];
  template?: string | null;
}

export interface ContentBlock {
  id: string;
  text: string;
  type: string;
}

export interface PlanPage {
  template: string;
  blockIds: string[];
}

export interface ThemeChoice {
  id: string;
  label: string;
  description?: string;
}

export interface PackageAsset {
  id?: string | null;
  assetId?: string | null;
  title?: string | null;
  label?: string | null;
  kind?: string | null;
  role?: string | null;
  mimeType?: string | null;
  absolutePath?: string | null;
  relativePath?: string | null;
}

// The package state as the back end answers it; only what the screen reads is typed.
export interface PackageState {
  manifest?: Record<string, unknown>;
  assets?: { items?: PackageAsset[] };
  richpostPages?: PageFile[];
  richpostPageCount?: number;
  richpostTheme?: ThemeChoice;
  richpostThemeId?: string | null;
  richpostThemeCatalog?: ThemeChoice[];
  richpostFontScale?: number;
  richpostLineHeightScale?: number;
  [key: string]: unknown;
}

const object = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

function nodes(value: unknown): TreeNode[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item) => {
    const node = object(item);
    if (typeof node.path !== "string" || typeof node.name !== "string") return [];
    const children = Array.isArray(node.children) ? nodes(node.children) : undefined;
    return [{ ...(node as unknown as TreeNode), isDirectory: node.isDirectory === true, children }];
  });
}

export async function listTree(): Promise<TreeNode[]> {
  return nodes(await invoke("manuscripts:list"));
}

export async function readManuscript(path: string): Promise<ReadAnswer> {
  const answer = object(await invoke("manuscripts:read", path));
  return {
    content: typeof answer.content === "string" ? answer.content : "",
    metadata: object(answer.metadata),
    version: typeof answer.version === "string" ? answer.version : undefined,
  };
}

// A call that names a base version is refused (`{success: false}`) when the text changed
// since that version; the text that changed it is read back with its version, which is
// what the next save must name. A refusal for any other reason passes as it came.
export async function versioned<T>(
  baseVersion: string | undefined,
  call: () => Promise<T>,
  readBack: () => Promise<{ content: string; version?: string }>,
): Promise<T> {
  try {
    return await call();
  } catch (error) {
    if (!baseVersion || !(error instanceof IpcError) || error.kind !== "refused") throw error;
    const now = await readBack();
    if (!now.version || now.version === baseVersion) throw error;
    throw new ManuscriptConflict(error.message, now.content, now.version);
  }
}

export async function saveManuscript(
  path: string,
  content: string,
  metadata?: Record<string, unknown>,
  baseVersion?: string,
): Promise<SaveAnswer> {
  const payload: Record<string, unknown> = { path, content };
  if (metadata) payload.metadata = metadata;
  if (baseVersion) payload.baseVersion = baseVersion;
  return versioned(
    baseVersion,
    async () => object(await invoke("manuscripts:save", payload)) as SaveAnswer,
    () => readManuscript(path),
  );
}

export type CreateKind = "" | "post" | "article" | "video" | "audio";

export async function createFile(
  parentPath: string,
  name: string,
  kind: CreateKind,
  title?: string,
  content = "",
): Promise<string> {
  const payload: Record<string, unknown> = { parentPath, name, content };
  if (kind) payload.kind = kind;
  if (title) payload.title = title;
  const answer = object(await invoke("manuscripts:create-file", payload));
  return typeof answer.path === "string" ? answer.path : "";
}

export async function createFolder(parentPath: string, name: string): Promise<string> {
  const answer = object(await invoke("manuscripts:create-folder", { parentPath, name }));
  return typeof answer.path === "string" ? answer.path : "";
}

export async function renameItem(oldPath: string, newName: string): Promise<string> {
  const answer = object(await invoke("manuscripts:rename", { oldPath, newName }));
  return typeof answer.newPath === "string" ? answer.newPath : oldPath;
}

export async function moveItem(sourcePath: string, targetDir: string): Promise<string> {
  const answer = object(await invoke("manuscripts:move", { sourcePath, targetDir }));
  return typeof answer.newPath === "string" ? answer.newPath : sourcePath;
}

export async function deleteItem(path: string): Promise<void> {
  await invoke("manuscripts:delete", path);
}

export async function packageState(path: string): Promise<PackageState> {
  return object(object(await invoke("manuscripts:get-package-state", path)).state) as PackageState;
}

export async function getWriteProposal(filePath: string): Promise<WriteProposal | null> {
  const proposal = object(await invoke("manuscripts:get-write-proposal", { filePath })).proposal;
  return proposal && typeof proposal === "object" ? (proposal as WriteProposal) : null;
}

// Applies the proposal over the text the user reviewed it against (`baseVersion`); a
// file changed since is a ManuscriptConflict.
export async function acceptWriteProposal(filePath: string, baseVersion?: string): Promise<{ content: string; version?: string; newPath?: string }> {
  const payload: Record<string, unknown> = { filePath };
  if (baseVersion) payload.baseVersion = baseVersion;
  const answer = await versioned(
    baseVersion,
    async () => object(await invoke("manuscripts:accept-write-proposal", payload)),
    () => readManuscript(filePath),
  );
  return {
    content: typeof answer.content === "string" ? answer.content : "",
    version: typeof answer.version === "string" ? answer.version : undefined,
    newPath: typeof answer.newPath === "string" ? answer.newPath : undefined,
  };
}

export async function rejectWriteProposal(filePath: string): Promise<void> {
  await invoke("manuscripts:reject-write-proposal", { filePath });
}

export interface ProposalEvent {
  filePath: string;
  proposal: WriteProposal | null;
}

export function onWriteProposal(handler: (event: ProposalEvent) => void): () => void {
  return events.on("manuscripts:write-proposal", (payload) => {
    const record = object(payload);
    if (typeof record.filePath !== "string") return;
    const proposal = record.proposal && typeof record.proposal === "object" ? (record.proposal as WriteProposal) : null;
    handler({ filePath: record.filePath, proposal });
  });
}

export async function attachPackageFile(filePath: string, sourcePath: string): Promise<PackageState> {
  return object(object(await invoke("manuscripts:attach-package-file", { filePath, sourcePath })).state) as PackageState;
}

export interface PostTarget {
  platform?: string;
  variantPath?: string;
  status?: string;
}

function targetsOf(bindings: unknown): PostTarget[] {
  const targets = object(bindings).targets;
  return Array.isArray(targets) ? targets.filter((target): target is PostTarget => !!target && typeof target === "object") : [];
}

export async function getPostTargets(filePath: string): Promise<PostTarget[]> {
  return targetsOf(object(await invoke("manuscripts:get-post-bindings", { filePath })).bindings);
}

export async function readPostVariant(filePath: string, platform: string): Promise<{ content: string; platform: string; version?: string }> {
  const answer = object(await invoke("manuscripts:read-post-variant", { filePath, platform }));
  return {
    content: typeof answer.content === "string" ? answer.content : "",
    platform: String(answer.platform ?? platform),
    version: typeof answer.version === "string" ? answer.version : undefined,
  };
}

// Saves the platform's text over the version it was read as; a text changed since is a
// ManuscriptConflict.
export async function savePostVariant(
  filePath: string,
  platform: string,
  content: string,
  baseVersion?: string,
): Promise<{ platform: string; state: PackageState; targets: PostTarget[]; version?: string }> {
  const payload: Record<string, unknown> = { filePath, platform, content };
  if (baseVersion) payload.baseVersion = baseVersion;
  const answer = await versioned(
    baseVersion,
    async () => object(await invoke("manuscripts:save-post-variant", payload)),
    () => readPostVariant(filePath, platform),
  );
  return {
    platform: String(answer.platform ?? platform),
    state: object(answer.state) as PackageState,
    targets: targetsOf(answer.bindings),
    version: typeof answer.version === "string" ? answer.version : undefined,
  };
}

export async function renderPages(filePath: string, scales?: { fontScale?: number; lineHeightScale?: number }): Promise<PackageState> {
  return object(object(await invoke("manuscripts:render-richpost-pages", { filePath, ...scales })).state) as PackageState;
}

// A page file's HTML, read by its absolute path as the read channel allows.
export async function readPageHtml(file: string): Promise<string> {
  return (await readManuscript(file)).content;
}

// The package's text in blocks, as its content map holds them (read by its absolute path).
export async function readContentBlocks(file: string): Promise<ContentBlock[]> {
  let value: unknown;
  try {
    value = JSON.parse((await readManuscript(file)).content || "{}");
  } catch {
    return [];
  }
  const blocks = object(value).blocks;
  if (!Array.isArray(blocks)) return [];
  return blocks.flatMap((item) => {
    const block = object(item);
    return typeof block.id === "string" ? [{ id: block.id, text: String(block.text ?? ""), type: String(block.type ?? "") }] : [];
  });
}

// Applies the pages over the stored plan they were arranged from (`base`: the plan file
// and the version a read of it named); a plan written since is a ManuscriptConflict.
export async function applyPagePlan(
  filePath: string,
  pages: PlanPage[],
  base?: { file: string; version?: string },
): Promise<{ state: PackageState; planVersion?: string }> {
  const payload: Record<string, unknown> = { filePath, plan: { pages } };
  if (base?.version) payload.baseVersion = base.version;
  const answer = await versioned(
    base?.version,
    async () => object(await invoke("manuscripts:apply-richpost-page-plan", payload)),
    () => readManuscript(base?.file ?? ""),
  );
  return {
    state: object(answer.state) as PackageState,
    planVersion: typeof answer.planVersion === "string" ? answer.planVersion : undefined,
  };
}

export async function saveExportArchive(outputPath: string, entries: { name: string; dataBase64: string }[]): Promise<{ path: string; entryCount: number }> {
  const answer = object(await invoke("manuscripts:save-richpost-export-archive", { outputPath, entries }));
  return { path: String(answer.path ?? ""), entryCount: Number(answer.entryCount ?? 0) };
}

export async function saveCardPreview(filePath: string, dataBase64: string): Promise<void> {
  await invoke("manuscripts:save-richpost-card-preview", { filePath, dataBase64 });
}

export async function pickExportPath(filePath: string): Promise<string | null> {
  const answer = object(await invoke("manuscripts:pick-richpost-export-path", { filePath }));
  return answer.canceled === true || typeof answer.path !== "string" ? null : answer.path;
}

// The chat session the editor binds to one manuscript: the agent's writes to the
// current manuscript land in it as proposals for the user to review.
export async function bindSession(path: string, title: string, contentPath: string): Promise<string> {
  const answer = object(
    await invoke("chat:getOrCreateContextSession", {
      contextType: "manuscript",
      contextId: path,
      title,
      metadata: {
        associatedPackageFilePath: path,
        associatedPackageKind: "longform",
        associatedPackageTitle: title,
        currentAuthoringProjectPath: path,
        currentAuthoringContentPath: contentPath,
        currentAuthoringProjectKind: "article",
      },
    }),
  );
  return typeof answer.id === "string" ? answer.id : "";
}

// A short video made from the manuscript in one step: a video package beside it, its
// scenes from the headings (or paragraphs), a subtitle per sentence and its pictures.
export async function makeShortVideo(filePath: string): Promise<{ path: string; scenes: number; subtitles: number }> {
  const answer = object(await invoke("manuscripts:make-short-video", { filePath }));
  if (answer.success === false) throw new Error(typeof answer.error === "string" ? answer.error : "manuscripts:make-short-video");
  return { path: String(answer.path ?? ""), scenes: Number(answer.scenes ?? 0), subtitles: Number(answer.subtitles ?? 0) };
}
