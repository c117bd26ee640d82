import { useCallback, useEffect, useId, useState } from "react";
import { language, t, type Language, type MessageKey } from "../i18n";
import { interviewText } from "../i18n/backendText";
import { getOnboardingStatus, getProfileBundle, onboardingTurn, updateProfileDoc, type ProfileBundle } from "../ipc/kestrix";
import { Banner, Button, SelectField, StatusBadge, TextField, errorText, useDrafts } from "../ui";

// The documents a user may edit, by the bundle key they arrive under and the type the
// back end saves them by.
const docs = [
  { key: "creatorProfile", type: "creator_profile" },
  { key: "user", type: "user" },
  { key: "soul", type: "soul" },
  { key: "agent", type: "agent" },
] as const;

// The words the interview takes as "finish with the defaults", one per page language, so the
// user's own line reads in the language of the page.
const kSkipWord: Record<Language, string> = { "zh-CN": "跳过", en: "skip" };

interface Line {
  who: "kestrix" | "user";
  text: string;
}

export function Profile({ announce }: { announce: (text: string) => void }) {
  const [completed, setCompleted] = useState<boolean | null>(null);
  const [lines, setLines] = useState<Line[]>([]);
  const [answer, setAnswer] = useState("");
  const [busy, setBusy] = useState(false);
  // The failure is kept, not its words, so its notice follows a language switch.
  const [error, setError] = useState<{ reason: unknown } | null>(null);
  const [bundle, setBundle] = useState<ProfileBundle | null>(null);
  const [docKey, setDocKey] = useState<(typeof docs)[number]["key"]>("creatorProfile");
  // An unsaved edit is kept per document, over the text it was typed on, so a look at
  // another document or another screen does not throw away long hand-written text.
  const drafts = useDrafts();
  const [reason, setReason] = useState("");
  const [saved, setSaved] = useState<string | null>(null);
  const answerId = useId();
  const docId = useId();

  const load = useCallback(async () => {
    try {
      const [status, files] = await Promise.all([getOnboardingStatus(), getProfileBundle()]);
      setCompleted(status.completed);
      setBundle(files);
    } catch (reason) {
      setError({ reason });
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const turn = async (input: string) => {
    setBusy(true);
    setError(null);
    try {
      const reply = await onboardingTurn(input);
      setLines((list) => [...list, ...(input ? [{ who: "user" as const, text: input }] : []), ...(reply.handled ? [{ who: "kestrix" as const, text: reply.responseText }] : [])]);
      setAnswer("");
      if (!reply.handled || reply.completed) {
        setCompleted(true);
        announce(t("kestrix.profile.onboarded"));
        setBundle(await getProfileBundle());
      }
    } catch (reason) {
      setError({ reason });
    } finally {
      setBusy(false);
    }
  };

  const doc = docs.find((d) => d.key === docKey)!;
  const stored = bundle?.files[doc.key] ?? "";
  const draftKey = `kestrix.profile.doc.${doc.key}`;
  const text = drafts.read(draftKey, stored);
  const unsaved = text !== stored;

  const save = async () => {
    setBusy(true);
    setError(null);
    setSaved(null);
    try {
      await updateProfileDoc(doc.type, text, reason.trim() || t("kestrix.profile.defaultReason"));
      setBundle(await getProfileBundle());
      drafts.drop(draftKey);
      setReason("");
      setSaved(t("kestrix.profile.saved"));
      announce(t("kestrix.profile.saved"));
    } catch (reason) {
      setError({ reason });
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="k-panel" aria-labelledby="k-profile-title">
      <div className="k-panel-head">
        <h2 id="k-profile-title">{t("kestrix.profile.title")}</h2>
        {completed === null ? null : (
          <StatusBadge tone={completed ? "ok" : "warning"}>{t(completed ? "kestrix.profile.done" : "kestrix.profile.notDone")}</StatusBadge>
        )}
      </div>
      {error ? <Banner tone="error" onDismiss={() => setError(null)}>{errorText(error.reason)}</Banner> : null}
      {completed === false ? (
        <div className="k-interview">
          {lines.length === 0 ? (
            <>
              <p className="hint">{t("kestrix.profile.interviewHint")}</p>
              <Button variant="primary" busy={busy} onClick={() => void turn("")}>
                {t("kestrix.profile.start")}
              </Button>
            </>
          ) : (
            <>
              <ol className="k-lines" aria-label={t("kestrix.profile.interview")}>
                {lines.map((line, index) => (
                  <li key={index} className={`k-line k-line--${line.who}`}>
                    <span className="sr-only">{t(`kestrix.profile.${line.who}` as MessageKey)}</span>
                    {line.who === "kestrix" ? interviewText(line.text) : line.text}
                  </li>
                ))}
              </ol>
              <form
                className="k-answer"
                onSubmit={(event) => {
                  event.preventDefault();
                  if (answer.trim()) void turn(answer.trim());
                }}
              >
                <label htmlFor={answerId}>{t("kestrix.profile.answer")}</label>
                <input id={answerId} className="ui-input" value={answer} onChange={(e) => setAnswer(e.target.value)} />
                <Button type="submit" variant="primary" busy={busy} disabled={!answer.trim()}>
                  {t("kestrix.profile.send")}
                </Button>
                <Button busy={busy} onClick={() => void turn(kSkipWord[language()])}>
                  {t("kestrix.profile.skip")}
                </Button>
              </form>
            </>
          )}
        </div>
      ) : null}
      {bundle ? (
        <details className="k-docs">
          <summary>{t("kestrix.profile.docs")}</summary>
          <SelectField
            label={t("kestrix.profile.doc")}
            value={docKey}
            onChange={(e) => {
              setDocKey(e.target.value as typeof docKey);
              setSaved(null);
            }}
            choices={docs.map((d) => ({ value: d.key, label: t(`kestrix.profile.doc.${d.key}` as MessageKey) }))}
          />
          <div className="ui-field">
            <label htmlFor={docId}>{t("kestrix.profile.content")}</label>
            <textarea id={docId} rows={10} value={text} onChange={(e) => drafts.keep(draftKey, stored, e.target.value)} spellCheck={false} />
            {unsaved ? <p className="hint" role="status">{t("kestrix.profile.unsaved")}</p> : null}
          </div>
          <TextField label={t("kestrix.profile.reason")} value={reason} onChange={(e) => setReason(e.target.value)} />
          <div className="k-actions">
            <Button variant="primary" busy={busy} disabled={!unsaved || !text.trim()} onClick={() => void save()}>
              {t("kestrix.profile.save")}
            </Button>
            {saved ? <span role="status">{saved}</span> : null}
          </div>
        </details>
      ) : null}
    </section>
  );
}
