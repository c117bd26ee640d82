import { useEffect, useMemo, useRef, useState } from "react";
import { t } from "../i18n";
import { backendText } from "../i18n/backendText";
import {
  applyPagePlan,
  ManuscriptConflict,
  packageState,
  pickExportPath,
  readContentBlocks,
  readManuscript,
  readPageHtml,
  renderPages,
  saveCardPreview,
  saveExportArchive,
  type ContentBlock,
  type PackageState,
  type PlanPage,
  type ThemeChoice,
} from "../ipc/manuscripts";
import { Banner, Button, SelectField, TextField, errorText } from "../ui";
import { pageImageUrl, pagePngBase64 } from "./rasterize";

function folderOf(file: string): string {
  const at = file.lastIndexOf("/");
  return at <= 0 ? "" : file.slice(0, at);
}

// The pages of a stored plan file's text, as a plan applied from here names them.
function storedPlanPages(text: string): PlanPage[] | undefined {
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

function samePages(stored: PlanPage[] | undefined, shown: PlanPage[]): boolean {
  return (
    stored !== undefined &&
    stored.length === shown.length &&
    stored.every((page, index) => page.template === shown[index]!.template && page.blockIds.join("\n") === shown[index]!.blockIds.join("\n"))
  );
}

interface PageView {
  id: string;
  label: string;
  html: string;
  url: string;
}

// The rich post's pages as the back end laid them out: the theme they wear, the pages
// drawn as images, and the export of those images as one archive.
export function RichPostPanel({
  path,
  state,
  saveSettings,
  onState,
}: {
  path: string;
  state: PackageState;
  // Saves manifest members with the text already on disk (never the unsaved edit).
  saveSettings: (metadata: Record<string, unknown>) => Promise<void>;
  onState: (state: PackageState) => void;
}) {
  const [pages, setPages] = useState<PageView[]>([]);
  const [loadingPages, setLoadingPages] = useState(false);
  const [busy, setBusy] = useState<"" | "theme" | "render" | "export" | "plan">("");
  const [blocks, setBlocks] = useState<Map<string, ContentBlock>>(() => new Map());
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  // Pages the user arranged while the stored plan was changed elsewhere, and the version
  // of the plan stored now: applied over it only when the user says so.
  const [planConflict, setPlanConflict] = useState<{ pages: PlanPage[]; version: string } | null>(null);
  const name = path.split("/").pop() || "richpost";
  const pagesDir = typeof state.richpostPagesDir === "string" ? state.richpostPagesDir : "";
  const [output, setOutput] = useState(() => (pagesDir ? `${folderOf(pagesDir)}/exports/${name}.zip` : ""));
  useEffect(() => {
    if (!output && pagesDir) setOutput(`${folderOf(pagesDir)}/exports/${name}.zip`);
  }, [name, output, pagesDir]);

  const themes: ThemeChoice[] = useMemo(() => {
    const list: ThemeChoice[] = [];
    for (const theme of [state.richpostTheme, ...(state.richpostThemeCatalog ?? [])]) {
      if (theme && typeof theme.id === "string" && !list.some((known) => known.id === theme.id)) list.push(theme);
    }
    return list;
  }, [state.richpostTheme, state.richpostThemeCatalog]);
  const themeId = state.richpostThemeId ?? state.richpostTheme?.id ?? "";

  // A post that was never laid out has no pages yet: it is laid out once when shown. So
  // is one whose state was read while another window laid it out (the plan written, its
  // page files not yet): nothing would show those pages later.
  const listed = state.richpostPages ?? [];
  const laidOut = listed.length > 0 && listed.every((page) => page.exists !== false);
  useEffect(() => {
    if (laidOut) return;
    let stale = false;
    setBusy("render");
    renderPages(path)
      .then((next) => {
        if (!stale) onState(next);
      })
      .catch((reason) => {
        if (!stale) setError(errorText(reason));
      })
      .finally(() => {
        if (!stale) setBusy("");
      });
    return () => {
      stale = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path, laidOut]);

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
        ).then((views) => views.map((view) => ({ ...view, url: pageImageUrl(view.html) })));
        if (!stale) setPages(read);
      } catch (reason) {
        if (!stale) setError(errorText(reason));
      } finally {
        if (!stale) setLoadingPages(false);
      }
    })();
    return () => {
      stale = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stamp]);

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

  const plan: PlanPage[] = useMemo(
    () => (state.richpostPages ?? []).map((page) => ({ template: page.template || "text-stack", blockIds: page.blockIds ?? [] })),
    [state.richpostPages],
  );

  const run = async (kind: "theme" | "render" | "export" | "plan", work: () => Promise<void>) => {
    setBusy(kind);
    setError(null);
    setNotice(null);
    try {
      await work();
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy("");
    }
  };

  const chooseTheme = (id: string) =>
    run("theme", async () => {
      // The theme is a member of the package's manifest.
      await saveSettings({ richpostThemeId: id });
      onState(await renderPages(path));
      setNotice(t("manuscripts.pages.themeApplied", { theme: backendText(themes.find((theme) => theme.id === id)?.label) ?? id }));
    });

  const render = () =>
    run("render", async () => {
      onState(await renderPages(path));
      setNotice(t("manuscripts.pages.rendered"));
    });

  const replan = (pages: PlanPage[], over?: string) =>
    run("plan", async () => {
      const wanted = pages.filter((page) => page.blockIds.length > 0);
      const apply = (version: string | undefined) => applyPagePlan(path, wanted, { file: planFile, version });
      let answer: Awaited<ReturnType<typeof applyPagePlan>>;
      try {
        answer = await apply(over ?? planVersion.current);
      } catch (reason) {
        if (!(reason instanceof ManuscriptConflict)) throw reason;
        // Another window laying the same text out again (its first render of the post)
        // writes the plan anew with the very pages shown here: nothing of theirs would be
        // lost, so the change goes over that version without asking.
        if (over !== undefined || !samePages(storedPlanPages(reason.currentContent), plan)) {
          setPlanConflict({ pages: wanted, version: reason.currentVersion });
          return;
        }
        try {
          answer = await apply(reason.currentVersion);
        } catch (again) {
          if (!(again instanceof ManuscriptConflict)) throw again;
          setPlanConflict({ pages: wanted, version: again.currentVersion });
          return;
        }
      }
      setPlanConflict(null);
      onState(answer.state);
      planVersion.current = answer.planVersion;
      setNotice(t("manuscripts.plan.applied"));
    });
  // The plan stored now is taken: the pages are shown as it has them.
  const takeStoredPlan = () =>
    run("plan", async () => {
      setPlanConflict(null);
      onState(await packageState(path));
    });

  // A new page begins at the block: it and what follows on its page move to a page of their own.
  const splitAt = (pageIndex: number, blockIndex: number) => {
    const page = plan[pageIndex]!;
    const before = { ...page, blockIds: page.blockIds.slice(0, blockIndex) };
    const after = { template: page.template, blockIds: page.blockIds.slice(blockIndex) };
    void replan([...plan.slice(0, pageIndex), before, after, ...plan.slice(pageIndex + 1)]);
  };

  const mergeWithNext = (pageIndex: number) => {
    const page = plan[pageIndex]!;
    const next = plan[pageIndex + 1]!;
    void replan([...plan.slice(0, pageIndex), { ...page, blockIds: [...page.blockIds, ...next.blockIds] }, ...plan.slice(pageIndex + 2)]);
  };

  const blockLabel = (id: string) => {
    const text = blocks.get(id)?.text.trim() ?? "";
    return text ? (text.length > 28 ? `${text.slice(0, 28)}…` : text) : id;
  };

  const exportZip = () =>
    run("export", async () => {
      const target = output.trim();
      if (!target) throw new Error(t("manuscripts.export.pathRequired"));
      if (pages.length === 0) throw new Error(t("manuscripts.export.noPages"));
      const entries: { name: string; dataBase64: string }[] = [];
      for (const [index, page] of pages.entries()) {
        entries.push({ name: `${String(index + 1).padStart(2, "0")}-${page.id}.png`, dataBase64: await pagePngBase64(page.html) });
      }
      const written = await saveExportArchive(target, entries);
      await saveCardPreview(path, entries[0]!.dataBase64).catch(() => {});
      setNotice(t("manuscripts.export.done", { count: written.entryCount, path: written.path }));
    });

  const choose = () =>
    run("export", async () => {
      const chosen = await pickExportPath(path);
      if (chosen) setOutput(chosen);
    });

  return (
    <section className="ms-pages" aria-labelledby="ms-pages-title">
      <h3 id="ms-pages-title">{t("manuscripts.pages.title")}</h3>
      {error ? (
        <Banner tone="error" onDismiss={() => setError(null)}>
          {error}
        </Banner>
      ) : null}
      {planConflict ? (
        <Banner
          tone="warning"
          actions={
            <>
              <Button variant="primary" busy={busy === "plan"} onClick={() => void replan(planConflict.pages, planConflict.version)}>
                {t("manuscripts.plan.keepMine")}
              </Button>
              <Button disabled={busy !== ""} onClick={() => void takeStoredPlan()}>
                {t("manuscripts.plan.takeStored")}
              </Button>
            </>
          }
        >
          {t("manuscripts.plan.conflict")}
        </Banner>
      ) : null}
      {notice ? (
        <p role="status" className="ms-notice">
          {notice}
        </p>
      ) : null}
      <div className="ms-pages__controls">
        <SelectField
          label={t("manuscripts.pages.theme")}
          choices={themes.map((theme) => ({ value: theme.id, label: backendText(theme.label) || theme.id }))}
          value={themeId}
          disabled={busy !== ""}
          onChange={(event) => void chooseTheme(event.target.value)}
        />
        <Button busy={busy === "render"} disabled={busy !== "" && busy !== "render"} onClick={() => void render()}>
          {t("manuscripts.pages.render")}
        </Button>
      </div>
      <p className="ms-muted" role="status" aria-live="polite">
        {loadingPages ? t("manuscripts.pages.loading") : t("manuscripts.pages.count", { count: pages.length })}
      </p>
      <ol className="ms-pages__list" aria-label={t("manuscripts.pages.list")}>
        {pages.map((page) => (
          <li key={page.id}>
            <img src={page.url} alt={backendText(page.label)} width={270} height={360} />
            <span>{backendText(page.label)}</span>
          </li>
        ))}
      </ol>
      {plan.length > 0 ? (
        <details className="ms-plan">
          <summary>{t("manuscripts.plan.title")}</summary>
          <ol className="ms-plan__pages" aria-label={t("manuscripts.plan.title")}>
            {plan.map((page, pageIndex) => (
              <li key={pageIndex}>
                <span className="ms-plan__page">{t("manuscripts.pages.page", { number: pageIndex + 1 })}</span>
                <ul>
                  {page.blockIds.map((id, blockIndex) => (
                    <li key={id}>
                      <span>{blockLabel(id)}</span>
                      {blockIndex > 0 ? (
                        <Button
                          variant="ghost"
                          disabled={busy !== ""}
                          aria-label={t("manuscripts.plan.splitAt", { block: blockLabel(id) })}
                          onClick={() => splitAt(pageIndex, blockIndex)}
                        >
                          {t("manuscripts.plan.split")}
                        </Button>
                      ) : null}
                    </li>
                  ))}
                </ul>
                {pageIndex + 1 < plan.length ? (
                  <Button
                    variant="ghost"
                    disabled={busy !== ""}
                    aria-label={t("manuscripts.plan.mergeAt", { number: pageIndex + 1 })}
                    onClick={() => mergeWithNext(pageIndex)}
                  >
                    {t("manuscripts.plan.merge")}
                  </Button>
                ) : null}
              </li>
            ))}
          </ol>
        </details>
      ) : null}
      <div className="ms-pages__export">
        <TextField label={t("manuscripts.export.path")} value={output} onChange={(event) => setOutput(event.target.value)} />
        <Button variant="ghost" disabled={busy !== ""} onClick={() => void choose()}>
          {t("manuscripts.export.choose")}
        </Button>
        <Button variant="primary" busy={busy === "export"} disabled={busy !== "" && busy !== "export"} onClick={() => void exportZip()}>
          {t("manuscripts.export.zip")}
        </Button>
      </div>
    </section>
  );
}
