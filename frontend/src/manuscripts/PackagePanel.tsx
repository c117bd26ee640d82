import { useEffect, useState } from "react";
import { t } from "../i18n";
import { variantStatus } from "../i18n/backendText";
import {
  attachPackageFile,
  getPostTargets,
  ManuscriptConflict,
  readPostVariant,
  savePostVariant,
  type PackageState,
  type PostTarget,
} from "../ipc/manuscripts";
import { Banner, Button, TextField, failureText, type Failure } from "../ui";
import { ConflictView, type SaveConflictState } from "../ui/ConflictView";
import { useDrafts } from "../ui/drafts";

// Text typed for a platform and not yet saved outlives a look at another platform or screen
// in this window's memory, kept over the file text it was typed on.
const variantDraftKey = (path: string, platform: string) => `manuscripts.variant:${path}:${platform}`;

// What a package holds beside its text: the files attached to it and, for a post, the
// text written for each platform.
export function PackagePanel({
  path,
  state,
  isPost,
  onState,
}: {
  path: string;
  state: PackageState;
  isPost: boolean;
  onState: (state: PackageState) => void;
}) {
  const [source, setSource] = useState("");
  const [platform, setPlatform] = useState("");
  // The platform's text as the file holds it, and that file text's version; what the box
  // shows is the draft typed over it, if there is one.
  const [variant, setVariant] = useState<{ platform: string; text: string; version?: string } | null>(null);
  const drafts = useDrafts();
  const draftKey = variant ? variantDraftKey(path, variant.platform) : "";
  const typed = variant ? drafts.read(draftKey, variant.text) : "";
  const [conflict, setConflict] = useState<SaveConflictState | null>(null);
  const [busy, setBusy] = useState(false);
  // The failure is kept, not its words, so its notice follows a language switch.
  const [error, setError] = useState<Failure | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const assets = state.assets?.items ?? [];
  const [targets, setTargets] = useState<PostTarget[]>([]);
  useEffect(() => {
    if (!isPost) return;
    let stale = false;
    getPostTargets(path)
      .then((list) => {
        if (!stale) setTargets(list);
      })
      .catch((reason) => {
        if (!stale) setError({ reason });
      });
    return () => {
      stale = true;
    };
  }, [isPost, path]);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      await work();
    } catch (reason) {
      setError({ reason });
    } finally {
      setBusy(false);
    }
  };

  const attach = () =>
    run(async () => {
      const file = source.trim();
      if (!file) return setError({ told: () => t("manuscripts.attach.pathRequired") });
      onState(await attachPackageFile(path, file));
      setSource("");
      setNotice(t("manuscripts.attach.done"));
    });

  const openVariant = (name: string) =>
    run(async () => {
      const answer = await readPostVariant(path, name);
      setVariant({ platform: answer.platform, text: answer.content, version: answer.version });
      setConflict(null);
      setPlatform(answer.platform);
    });

  const saveVariant = (over?: string) =>
    run(async () => {
      if (!variant) return;
      const base = over ?? variant.version;
      try {
        const sent = typed;
        const answer = await savePostVariant(path, variant.platform, sent, base);
        // What was typed while the save was under way stays a draft over the saved text.
        drafts.keep(draftKey, sent, drafts.read(draftKey, variant.text));
        setVariant((now) => (now && now.platform === variant.platform ? { ...now, text: sent, version: answer.version } : now));
        setConflict(null);
        onState(answer.state);
        setTargets(answer.targets);
        setNotice(t("manuscripts.variant.saved", { platform: answer.platform }));
      } catch (reason) {
        if (!(reason instanceof ManuscriptConflict)) throw reason;
        setConflict({ mine: typed, theirs: reason.currentContent, theirsVersion: reason.currentVersion, merging: false });
      }
    });
  // The other text is taken, or the user merges by hand: either way the next save goes
  // over the version the refusal showed.
  const takeTheirs = () => {
    if (!variant || !conflict) return;
    drafts.drop(draftKey);
    setVariant({ ...variant, text: conflict.theirs, version: conflict.theirsVersion });
    setConflict(null);
  };
  const mergeByHand = () => {
    if (!variant || !conflict) return;
    setVariant({ ...variant, version: conflict.theirsVersion });
    setConflict({ ...conflict, merging: true });
  };

  return (
    <section className="ms-package" aria-labelledby="ms-package-title">
      <h3 id="ms-package-title">{t("manuscripts.package.title")}</h3>
      {error ? (
        <Banner tone="error" onDismiss={() => setError(null)}>
          {failureText(error)}
        </Banner>
      ) : null}
      {notice ? (
        <p role="status" className="ms-notice">
          {notice}
        </p>
      ) : null}
      <h4>{t("manuscripts.attach.title")}</h4>
      {assets.length === 0 ? (
        <p className="ms-muted">{t("manuscripts.attach.none")}</p>
      ) : (
        <ul className="ms-package__assets" aria-label={t("manuscripts.attach.list")}>
          {assets.map((asset, index) => (
            <li key={`${asset.assetId ?? asset.id ?? ""}:${index}`}>
              {asset.title || asset.label || asset.relativePath || asset.assetId || asset.id}
              {asset.kind ? <span className="ms-muted"> · {asset.kind}</span> : null}
            </li>
          ))}
        </ul>
      )}
      <form
        className="ms-inline-form"
        onSubmit={(event) => {
          event.preventDefault();
          void attach();
        }}
      >
        <TextField label={t("manuscripts.attach.path")} value={source} placeholder="/home/…/image.png" onChange={(event) => setSource(event.target.value)} />
        <Button type="submit" busy={busy}>
          {t("manuscripts.attach.add")}
        </Button>
      </form>
      {isPost ? (
        <>
          <h4>{t("manuscripts.variant.title")}</h4>
          {targets.length > 0 ? (
            <ul className="ms-package__targets" aria-label={t("manuscripts.variant.list")}>
              {targets.map((target) => (
                <li key={target.platform}>
                  <Button variant="ghost" onClick={() => void openVariant(target.platform ?? "")}>
                    {target.platform}
                  </Button>
                  {target.status ? <span className="ms-muted">{variantStatus(target.status)}</span> : null}
                </li>
              ))}
            </ul>
          ) : null}
          <form
            className="ms-inline-form"
            onSubmit={(event) => {
              event.preventDefault();
              void openVariant(platform);
            }}
          >
            <TextField label={t("manuscripts.variant.platform")} value={platform} onChange={(event) => setPlatform(event.target.value)} />
            <Button type="submit" disabled={busy || platform.trim() === ""}>
              {t("manuscripts.variant.open")}
            </Button>
          </form>
          {variant && conflict ? (
            <ConflictView
              conflict={conflict}
              busy={busy}
              onKeepMine={() => void saveVariant(conflict.theirsVersion)}
              onTakeTheirs={takeTheirs}
              onMerge={mergeByHand}
            />
          ) : null}
          {variant ? (
            <div className="ms-variant">
              <label className="ui-field">
                <span>{t("manuscripts.variant.text", { platform: variant.platform })}</span>
                <textarea rows={6} value={typed} onChange={(event) => drafts.keep(draftKey, variant.text, event.target.value)} />
              </label>
              {typed !== variant.text ? <p className="ms-muted ms-variant__unsaved">{t("manuscripts.editor.unsaved")}</p> : null}
              <Button variant="primary" busy={busy} onClick={() => void saveVariant()}>
                {t("manuscripts.variant.save")}
              </Button>
            </div>
          ) : null}
        </>
      ) : null}
    </section>
  );
}
