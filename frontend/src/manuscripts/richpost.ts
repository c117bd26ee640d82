import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { t } from "../i18n";
import { readContentBlocks, readManuscript, readPageHtml, type ContentBlock, type PackageState, type PlanPage } from "../ipc/manuscripts";
import { pageImageUrl, pagePngBase64 } from "./rasterize";

// What the rich post's panel reads beside the package state: the pages drawn as images,
// the blocks' texts, and the version of the stored page plan.

export function folderOf(file: string): string {
  const at = file.lastIndexOf("/");
  return at <= 0 ? "" : file.slice(0, at);
}

// The pages of a stored plan file's text, as a plan applied from here names them.
export function storedPlanPages(text: string): PlanPage[] | undefined {
  try {
    const pages = (JSON.parse(text) as { pages?: unknown }).pages;
    if (!Array.isArray(pages)) return undefined;
    return pages.map((page: { template?: unknown; blockIds?: unknown }) => ({
      template: typeof page?.template === "string" && page.template ? page.template : "text-stack",
      blockIds: Array.isArray(page?.blockIds) ? page.blockIds.map(String) : [],
    }));
  } catch {
    return undefined;
  }
}

export function samePages(stored: PlanPage[] | undefined, shown: PlanPage[]): boolean {
  return (
    stored !== undefined &&
    stored.length === shown.length &&
    stored.every((page, index) => page.template === shown[index]!.template && page.blockIds.join("\n") === shown[index]!.blockIds.join("\n"))
  );
}

export interface PageView {
  id: string;
  label: string;
  html: string;
  url: string;
}


// A page drawn once at its own size, as the export draws it: WebKit shows an SVG page
// smaller than that without scaling the document inside it. The SVG stands in where no
// canvas draws.
async function pagePicture(html: string): Promise<string> {
  const png = await pagePngBase64(html).catch(() => "");
  return png ? `data:image/png;base64,${png}` : pageImageUrl(html);
}

export function usePages(state: PackageState, onError: (failure: { reason: unknown }) => void): { pages: PageView[]; loadingPages: boolean } {
  const [pages, setPages] = useState<PageView[]>([]);
  const [loadingPages, setLoadingPages] = useState(false);
  // The pages are read again whenever the back end says they changed.
  const stamp = (state.richpostPages ?? []).map((page) => `${page.id}:${page.updatedAt ?? ""}`).join("|");
  useEffect(() => {
    let stale = false;
    const list = (state.richpostPages ?? []).filter((page) => page.exists !== false);
    setLoadingPages(true);
    (async () => {
      try {
        const read: PageView[] = await Promise.all(
          list.map(async (page, index) => ({
            id: page.id,
            label: page.label || t("manuscripts.pages.page", { number: index + 1 }),
            html: await readPageHtml(page.file),
          })),
        ).then((views) => Promise.all(views.map(async (view) => ({ ...view, url: await pagePicture(view.html) }))));
        if (!stale) setPages(read);
      } catch (reason) {
        if (!stale) onError({ reason });
      } finally {
        if (!stale) setLoadingPages(false);
      }
    })();
    return () => {
      stale = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stamp]);

  return { pages, loadingPages };
}

export function useBlocks(state: PackageState): Map<string, ContentBlock> {
  const [blocks, setBlocks] = useState<Map<string, ContentBlock>>(() => new Map());
  // The blocks' texts, so the page plan can say what each page holds.
  const contentMap = typeof state.contentMapFile === "string" ? state.contentMapFile : "";
  const mapStamp = String(state.contentMapUpdatedAt ?? "");
  useEffect(() => {
    if (!contentMap) return;
    let stale = false;
    readContentBlocks(contentMap)
      .then((list) => {
        if (!stale) setBlocks(new Map(list.map((block) => [block.id, block])));
      })
      .catch(() => {});
    return () => {
      stale = true;
    };
  }, [contentMap, mapStamp]);

  return blocks;
}

export function usePlanVersion(state: PackageState): { planFile: string; planVersion: MutableRefObject<string | undefined> } {
  // The version of the stored plan the pages shown come from, read again with every new
  // package state, so a plan applied from here replaces only that one. Until the read
  // answers the last version stays: a stale one is refused, never written over.
  const planFile = typeof state.richpostPagePlanFile === "string" ? state.richpostPagePlanFile : "";
  const planVersion = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (!planFile) {
      planVersion.current = undefined;
      return;
    }
    let stale = false;
    readManuscript(planFile)
      .then((read) => {
        if (!stale) planVersion.current = read.version;
      })
      .catch(() => {});
    return () => {
      stale = true;
    };
  }, [planFile, state]);

  return { planFile, planVersion };
}
