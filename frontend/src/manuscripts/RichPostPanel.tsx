import { useEffect, useMemo, useState } from "react";
import { t } from "../i18n";
import { backendText } from "../i18n/backendText";
import {
  applyPagePlan,
  ManuscriptConflict,
  packageState,
  pickExportPath,
  readManuscript,
  renderPages,
  saveCardPreview,
  saveExportArchive,
  type PackageState,
  type PlanPage,
  type ThemeChoice,
} from "../ipc/manuscripts";
import { Banner, Button, SelectField, TextField, Toolbar, ToolbarButton, failureText, type Failure } from "../ui";
import { RetryIcon } from "../ui/icons";
import { PagePlan } from "./PagePlan";
import { pagePngBase64 } from "./rasterize";
import { folderOf, samePages, storedPlanPages, useBlocks, usePages, usePlanVersion } from "./richpost";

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
  const [busy, setBusy] = useState<"" | "theme" | "render" | "export" | "plan">("");
  // The failure is kept, not its words, so its notice follows a language switch.
  const [error, setError] = useState<Failure | null>(null);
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
        if (!stale) setError({ reason });
      })
      // The layout that made the pages ends the wait even when its answer made this
      // effect stale (the pages it laid out are what changed).
      .finally(() => setBusy((now) => (now === "render" ? "" : now)));
    return () => {
      stale = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path, laidOut]);

  const { pages, loadingPages } = usePages(state, setError);
  const blocks = useBlocks(state);
  const { planFile, planVersion } = usePlanVersion(state);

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
      setError({ reason });
    } finally {
      setBusy("");
    }
  };

  // The back end lays the pages out anew whenever it saves the package or renders it, and
  // that would throw away pages the creator arranged by hand. So a change of look reads the
  // arrangement first and puts it back over the fresh layout, as long as the fresh layout
  // holds the same blocks; when it does not, the creator is asked whether to keep hers.
  const arranged = async (): Promise<PlanPage[] | undefined> => {
    if (!planFile) return undefined;
    const read = await readManuscript(planFile).catch(() => undefined);
    if (!read) return undefined;
    try {
      if ((JSON.parse(read.content) as { source?: unknown }).source !== "ui-corrected") return undefined;
    } catch {
      return undefined;
    }
    return storedPlanPages(read.content)?.filter((page) => page.blockIds.length > 0);
  };
  const keepArranged = async (kept: PlanPage[] | undefined, next: PackageState): Promise<PackageState> => {
    const file = typeof next.richpostPagePlanFile === "string" ? next.richpostPagePlanFile : planFile;
    if (!kept?.length || !file) return next;
    const read = await readManuscript(file);
    const fresh = storedPlanPages(read.content);
    if (!fresh || samePages(fresh, kept)) return next;
    const ids = (pages: PlanPage[]) => pages.flatMap((page) => page.blockIds).sort().join("\n");
    if (ids(fresh) !== ids(kept)) {
      setPlanConflict({ pages: kept, version: read.version ?? "" });
      return next;
    }
    const answer = await applyPagePlan(path, kept, { file, version: read.version });
    planVersion.current = answer.planVersion;
    return answer.state;
  };

  const chooseTheme = (id: string) =>
    run("theme", async () => {
      const kept = await arranged();
      // The theme is a member of the package's manifest.
      await saveSettings({ richpostThemeId: id });
      onState(await keepArranged(kept, await renderPages(path)));
      setNotice(t("manuscripts.pages.themeApplied", { theme: backendText(themes.find((theme) => theme.id === id)?.label) ?? id }));
    });

  const render = () =>
    run("render", async () => {
      const kept = await arranged();
      onState(await keepArranged(kept, await renderPages(path)));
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

  const exportZip = () =>
    run("export", async () => {
      const target = output.trim();
      if (!target) return setError({ told: () => t("manuscripts.export.pathRequired") });
      if (pages.length === 0) return setError({ told: () => t("manuscripts.export.noPages") });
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
          {failureText(error)}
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
      <Toolbar label={t("manuscripts.pages.title")} className="ms-pages__controls">
        <SelectField
          label={t("manuscripts.pages.theme")}
          choices={themes.map((theme) => ({ value: theme.id, label: backendText(theme.label) || theme.id }))}
          value={themeId}
          disabled={busy !== ""}
          onChange={(event) => void chooseTheme(event.target.value)}
        />
        <ToolbarButton icon={RetryIcon} busy={busy === "render"} disabled={busy !== "" && busy !== "render"} onClick={() => void render()}>
          {t("manuscripts.pages.render")}
        </ToolbarButton>
      </Toolbar>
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
      {plan.length > 0 ? <PagePlan plan={plan} blocks={blocks} disabled={busy !== ""} onReplan={(pages) => void replan(pages)} /> : null}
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
