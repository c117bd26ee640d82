import { useEffect, useState, type FormEvent } from "react";
import { useLive } from "../app/live";
import { settings } from "../app/stores";
import { t } from "../i18n";
import { hasNativeDialogs } from "../ipc/app";
import { pickWorkspaceDir, saveSettings, settingText } from "../ipc/settings";
import { Banner, Button, failureText, TextField, type Failure } from "../ui";

// A folder path the back end can use: absolute, on POSIX or Windows.
export function isAbsolutePath(path: string): boolean {
  return path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("\\\\");
}

// The folder where the user's sessions, knowledge and manuscripts live. The desktop
// window offers its folder dialog; the path can always be typed. As a step of first
// start (`onDone`), its button moves on, saving the folder first when it changed.
export function WorkspaceSection({
  headingLevel = 2,
  onDone,
  doneLabel,
}: {
  headingLevel?: 2 | 3;
  onDone?: () => void;
  doneLabel?: string;
}) {
  const state = useLive(settings);
  const saved = state.value ? settingText(state.value, "workspace_dir") : "";
  const [path, setPath] = useState("");
  const [touched, setTouched] = useState(false);
  const [busy, setBusy] = useState(false);
  // The failure and the saved folder are kept, not their words, so a notice shown
  // before a language switch reads in the new language after it.
  const [failure, setFailure] = useState<Failure>();
  const [savedPath, setSavedPath] = useState("");
  const error = failureText(failure);

  // The field shows the stored folder until the user types in it.
  useEffect(() => {
    if (!touched) setPath(saved);
  }, [saved, touched]);

  async function save(next: string, advance: boolean) {
    const trimmed = next.trim();
    setSavedPath("");
    if (trimmed === "") return setFailure({ told: () => t("setup.workspace.required") });
    if (!isAbsolutePath(trimmed)) return setFailure({ told: () => t("setup.workspace.notAbsolute") });
    setFailure(undefined);
    // Saved even when it is the folder shown: the default folder is shown before it was
    // ever stored, and a settings folder that cannot be written must be said here, not
    // found out after the first start.
    setBusy(true);
    try {
      await saveSettings({ workspace_dir: trimmed });
      setTouched(false);
      setPath(trimmed);
      setSavedPath(trimmed);
      void settings.reload();
      if (advance) onDone?.();
    } catch (reason) {
      setFailure({ reason });
    } finally {
      setBusy(false);
    }
  }

  async function pick() {
    setFailure(undefined);
    try {
      const answer = await pickWorkspaceDir();
      if (answer.canceled || !answer.path) return;
      setTouched(true);
      setPath(answer.path);
      await save(answer.path, false);
    } catch (reason) {
      setFailure({ reason });
    }
  }

  const Heading = headingLevel === 2 ? "h2" : "h3";
  return (
    <section className="setup-section" aria-labelledby="workspace-heading">
      <Heading id="workspace-heading">{t("setup.workspace.title")}</Heading>
      <p className="setup-section__intro">{t("setup.workspace.intro")}</p>
      <form
        className="setup-form"
        noValidate
        onSubmit={(event: FormEvent) => {
          event.preventDefault();
          void save(path, true);
        }}
      >
        <TextField
          label={t("setup.workspace.path")}
          name="workspace_dir"
          value={path}
          spellCheck={false}
          autoComplete="off"
          placeholder={t("setup.workspace.placeholder")}
          error={error || undefined}
          onChange={(event) => {
            setTouched(true);
            setPath(event.target.value);
          }}
        />
        <div className="setup-form__actions">
          {hasNativeDialogs() ? <Button onClick={() => void pick()}>{t("setup.workspace.choose")}</Button> : null}
          <Button type="submit" variant="primary" busy={busy}>
            {doneLabel ?? t("setup.workspace.save")}
          </Button>
        </div>
      </form>
      {savedPath ? <Banner tone="success">{t("setup.workspace.saved", { path: savedPath })}</Banner> : null}
    </section>
  );
}
