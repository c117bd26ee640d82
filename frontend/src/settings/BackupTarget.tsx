import { useEffect, useState, type FormEvent } from "react";
import { t } from "../i18n";
import { hasNativeDialogs } from "../ipc/app";
import { saveBackupSettings, testBackupTarget, type BackupSettings, type TargetKind, type TargetTest } from "../ipc/backup";
import { pickWorkspaceDir } from "../ipc/settings";
import { Advanced, Banner, Button, SelectField, TextField } from "../ui";
import { backupFailureText } from "./backupText";
import { backupSettings, formOf, keysOf, kKinds, targetOf, type FormProblem, type TargetForm } from "./backupStore";

const kKindLabel = {
  folder: "backup.kind.folder",
  sftp: "backup.kind.sftp",
  rest: "backup.kind.rest",
  s3: "backup.kind.s3",
  rclone: "backup.kind.rclone",
} as const;

// What the user is told after a test, a save or a removal: kept as facts, worded when shown.
type Outcome = { kind: "tested"; test: TargetTest; saved: boolean } | { kind: "removed" } | { kind: "failed"; reason: unknown };

function testedText(test: TargetTest): string {
  if (!test.ok) return backupFailureText(test.error ?? "");
  return t(test.initialized ? "backup.test.created" : "backup.test.ok");
}

// Where backups go, the repository's password and the location's keys. Secrets are typed
// in password fields and sent once: the page never holds the saved ones, only knows that
// they are there.
export function BackupTargetSection({ settings }: { settings: BackupSettings }) {
  const stored = settings.target;
  const [form, setForm] = useState<TargetForm>(() => formOf(stored));
  const [password, setPassword] = useState("");
  const [problem, setProblem] = useState<FormProblem>();
  const [busy, setBusy] = useState<"" | "test" | "save" | "remove">("");
  const [outcome, setOutcome] = useState<Outcome>();
  const storedText = JSON.stringify(stored);
  // A target saved elsewhere (another window) is shown, unless the user is typing.
  const [shownStored, setShownStored] = useState(storedText);
  useEffect(() => {
    if (storedText === shownStored) return;
    setShownStored(storedText);
    setForm(formOf(stored));
  }, [storedText, shownStored, stored]);

  const set = (field: keyof TargetForm) => (value: string) => {
    setForm((current) => ({ ...current, [field]: value }));
    if (problem?.field === field) setProblem(undefined);
  };
  const errorOf = (field: FormProblem["field"]) => (problem?.field === field ? t(problem.problem) : undefined);
  const needsPassword = !settings.hasPassword && password === "";

  function checked() {
    setOutcome(undefined);
    const read = targetOf(form, stored);
    if ("problem" in read) {
      setProblem(read);
      return undefined;
    }
    if (needsPassword) {
      setProblem({ field: "password", problem: "backup.required" });
      return undefined;
    }
    setProblem(undefined);
    return read.target;
  }

  async function act(kind: "test" | "save" | "remove", event?: FormEvent) {
    event?.preventDefault();
    const target = kind === "remove" ? null : checked();
    if (target === undefined) return;
    setBusy(kind);
    try {
      const storageKeys = target ? keysOf(form, stored) : undefined;
      if (kind === "test") {
        const test = await testBackupTarget({ target: target!, ...(password ? { password } : {}), ...(storageKeys ? { storageKeys } : {}) });
        setOutcome({ kind: "tested", test, saved: false });
      } else {
        await backupSettings.settle(
          saveBackupSettings({
            target,
            ...(password ? { password } : {}),
            ...(storageKeys !== undefined ? { storageKeys } : {}),
          }),
          (answer) => answer,
        );
        setPassword("");
        setForm((current) => ({ ...current, davPass: "", secretAccessKey: "", accessKeyId: "" }));
        if (kind === "remove") {
          setForm(formOf(null));
          setOutcome({ kind: "removed" });
        } else {
          // A new location gets its repository (and the password its check) at once, so the
          // first backup does not fail for want of one.
          const test = await testBackupTarget();
          setOutcome({ kind: "tested", test, saved: true });
        }
      }
    } catch (reason) {
      setOutcome({ kind: "failed", reason });
    } finally {
      setBusy("");
    }
  }

  const field = (name: keyof TargetForm, label: string, extra: Partial<Parameters<typeof TextField>[0]> = {}) => (
    <TextField
      label={label}
      name={`backup-${name}`}
      value={form[name]}
      spellCheck={false}
      autoComplete="off"
      error={errorOf(name)}
      onChange={(event) => set(name)(event.target.value)}
      {...extra}
    />
  );
  const secret = (name: keyof TargetForm, label: string) =>
    field(name, label, { type: "password", autoComplete: "new-password", hint: settings.hasStorageKeys && stored?.kind === form.kind ? t("backup.keyKept") : undefined });

  async function pick() {
    try {
      const answer = await pickWorkspaceDir();
      if (!answer.canceled && answer.path) set("folder")(answer.path);
    } catch (reason) {
      setOutcome({ kind: "failed", reason });
    }
  }

  return (
    <section className="setup-section" aria-labelledby="backup-target-heading">
      <h3 id="backup-target-heading">{t("backup.target.heading")}</h3>
      <form className="setup-form" noValidate onSubmit={(event) => void act("save", event)}>
        <SelectField
          label={t("backup.target.kind")}
          name="backup-kind"
          value={form.kind}
          choices={kKinds.map((kind) => ({ value: kind, label: t(kKindLabel[kind]) }))}
          onChange={(event) => {
            setProblem(undefined);
            setForm((current) => ({ ...current, kind: event.target.value as TargetKind }));
          }}
        />
        {form.kind === "folder" ? (
          <>
            {field("folder", t("backup.folder.path"), { placeholder: t("backup.folder.placeholder") })}
            {hasNativeDialogs() ? (
              <div className="setup-form__actions">
                <Button onClick={() => void pick()}>{t("backup.folder.choose")}</Button>
              </div>
            ) : null}
          </>
        ) : null}
        {form.kind === "sftp" ? (
          <>
            {field("sftp", t("backup.sftp.address"), { placeholder: t("backup.sftp.placeholder"), hint: t("backup.sftp.hint") })}
            <Advanced id="settings.backup.sftp" summary={t("settings.advanced")}>
              {field("port", t("backup.sftp.port"), { inputMode: "numeric", placeholder: "22" })}
              {field("identityFile", t("backup.sftp.identity"), { placeholder: "~/.ssh/id_ed25519" })}
              {field("knownHostsFile", t("backup.sftp.knownHosts"), { placeholder: "~/.ssh/known_hosts" })}
            </Advanced>
          </>
        ) : null}
        {form.kind === "rest" ? field("rest", t("backup.rest.address"), { placeholder: t("backup.rest.placeholder") }) : null}
        {form.kind === "s3" ? (
          <>
            {field("s3", t("backup.s3.address"), { placeholder: t("backup.s3.placeholder") })}
            {secret("accessKeyId", t("backup.s3.accessKeyId"))}
            {secret("secretAccessKey", t("backup.s3.secretAccessKey"))}
          </>
        ) : null}
        {form.kind === "rclone" ? (
          <>
            {field("davUrl", t("backup.dav.url"), { placeholder: t("backup.dav.urlPlaceholder"), inputMode: "url" })}
            <SelectField
              label={t("backup.dav.vendor")}
              name="backup-davVendor"
              value={form.davVendor}
              choices={(["other", "nextcloud", "owncloud"] as const).map((vendor) => ({ value: vendor, label: t(`backup.dav.vendor.${vendor}`) }))}
              onChange={(event) => set("davVendor")(event.target.value)}
            />
            {field("davUser", t("backup.dav.user"))}
            {secret("davPass", t("backup.dav.pass"))}
            {field("davFolder", t("backup.dav.folder"), { placeholder: t("backup.dav.folderPlaceholder") })}
          </>
        ) : null}
        <TextField
          label={t("backup.password")}
          name="backup-password"
          type="password"
          autoComplete="new-password"
          value={password}
          hint={t(settings.hasPassword ? "backup.password.kept" : "backup.password.new")}
          error={errorOf("password")}
          onChange={(event) => {
            setPassword(event.target.value);
            if (problem?.field === "password") setProblem(undefined);
          }}
        />
        <div className="setup-form__actions">
          <Button busy={busy === "test"} onClick={() => void act("test")}>
            {t("backup.test")}
          </Button>
          <Button type="submit" variant="primary" busy={busy === "save"}>
            {t("backup.save")}
          </Button>
          {stored ? (
            <Button variant="ghost" busy={busy === "remove"} onClick={() => void act("remove")}>
              {t("backup.remove")}
            </Button>
          ) : null}
        </div>
      </form>
      <OutcomeNotice outcome={outcome} />
    </section>
  );
}

function OutcomeNotice({ outcome }: { outcome: Outcome | undefined }) {
  if (!outcome) return null;
  if (outcome.kind === "failed") return <Banner tone="error">{backupFailureText(outcome.reason)}</Banner>;
  if (outcome.kind === "removed") return <Banner tone="info">{t("backup.removed")}</Banner>;
  const text = testedText(outcome.test);
  return (
    <Banner tone={outcome.test.ok ? "success" : "error"}>{outcome.saved ? t("backup.savedTested", { result: text }) : text}</Banner>
  );
}
