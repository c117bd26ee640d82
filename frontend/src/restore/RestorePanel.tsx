import { useCallback, useEffect, useState } from "react";
import { navigate } from "../app/routes";
import { t, type MessageKey } from "../i18n";
import { when } from "../i18n/format";
import {
  checkBackup,
  listRestoreItems,
  listSnapshots,
  planRestore,
  restoreFromBackup,
  type RestoreItem,
  type RestoreItemKind,
  type RestoreChange,
  type RestoreOutcome,
  type RestorePlan,
  type RestoreScope,
  type Snapshot,
} from "../ipc/backup";
import { Banner, Button, Dialog, SelectField } from "../ui";
import { RestartCover, RestartFailed, RestartNow, RestoreFailure, useRestart } from "./Restart";
import { sizeText } from "./sizes";
import "./restore.css";

const kinds: RestoreItemKind[] = ["manuscript", "chat", "notes-folder", "kestrix-task"];

// Where a restored thing is opened: it sits beside the current ones under its new name.
function openRestored(restored: NonNullable<RestoreOutcome["restored"]>) {
  if (restored.kind === "manuscript") navigate("manuscripts", { open: restored.placedAs });
  else if (restored.kind === "chat") navigate("chat", { session: restored.id });
  else if (restored.kind === "notes-folder") navigate("knowledge");
  else navigate("kestrix");
}

// What a whole restore replaces, named by its kind; an item keeps the name it will have.
function changeName(change: RestoreChange): string {
  if (change.kind === "home") return t("restore.change.home");
  if (change.kind === "workspace") return t("restore.change.workspace");
  return change.name;
}

type Check = { id: string; state: "checking" | "ok" | "damaged" } | { id: string; state: "failed"; error: unknown };

// One restore from choosing its scope to its end: the plan (the snapshot checked, what
// would change), the confirmation, then the outcome.
function RestoreDialog({ snapshot, start, onClose }: { snapshot: Snapshot; start: "all" | "one"; onClose: () => void }) {
  const [mode, setMode] = useState<"all" | "one">(start);
  const [kind, setKind] = useState<RestoreItemKind>("manuscript");
  const [items, setItems] = useState<RestoreItem[] | null>(null);
  const [itemId, setItemId] = useState("");
  const [plan, setPlan] = useState<{ scope: RestoreScope; plan: RestorePlan } | null>(null);
  const [busy, setBusy] = useState<"" | "planning" | "restoring" | "items">("");
  const [error, setError] = useState<unknown>(null);
  const [outcome, setOutcome] = useState<RestoreOutcome | null>(null);

  const makePlan = useCallback(
    async (scope: RestoreScope) => {
      setBusy("planning");
      setError(null);
      setPlan(null);
      try {
        const answer = await planRestore(snapshot.id, scope);
        if (answer.damaged) setError(new Error(answer.error ?? t("restore.checkDamaged", { id: snapshot.shortId })));
        else setPlan({ scope, plan: answer });
      } catch (failure) {
        setError(failure);
      } finally {
        setBusy("");
      }
    },
    [snapshot],
  );

  useEffect(() => {
    if (start === "all") void makePlan({ kind: "all" });
  }, [start, makePlan]);

  useEffect(() => {
    if (mode !== "one") return;
    let live = true;
    setItems(null);
    setItemId("");
    setBusy("items");
    listRestoreItems(snapshot.id, kind)
      .then((found) => {
        if (!live) return;
        setItems(found);
        setItemId(found[0]?.id ?? "");
      })
      .catch((failure) => live && setError(failure))
      .finally(() => live && setBusy(""));
    return () => {
      live = false;
    };
  }, [mode, kind, snapshot.id]);

  const confirm = async () => {
    if (!plan) return;
    setBusy("restoring");
    setError(null);
    try {
      setOutcome(await restoreFromBackup(snapshot.id, plan.scope));
      setPlan(null);
    } catch (failure) {
      setError(failure);
    } finally {
      setBusy("");
    }
  };

  const restart = useRestart();
  const title = t("restore.snapshot", { time: when(snapshot.time) });
  if (outcome?.restartRequired) {
    return (
      <Dialog open title={t("restore.restartTitle")} onClose={onClose} actions={<RestartNow restart={restart} />}>
        <p>{t("restore.restartText")}</p>
        <p className="restore__restart">{t("restore.restartByHand")}</p>
        <RestartFailed restart={restart} />
        <RestartCover restart={restart} />
      </Dialog>
    );
  }
  if (outcome?.restored) {
    const restored = outcome.restored;
    return (
      <Dialog
        open
        title={title}
        onClose={onClose}
        actions={
          <Button
            variant="primary"
            onClick={() => {
              onClose();
              openRestored(restored);
            }}
          >
            {t("restore.open")}
          </Button>
        }
      >
        <p className="restore__done">{t("restore.restored", { name: restored.name })}</p>
      </Dialog>
    );
  }
  return (
    <Dialog
      open
      title={title}
      onClose={onClose}
      actions={
        plan ? (
          <Button variant="primary" busy={busy === "restoring"} onClick={() => void confirm()}>
            {t("restore.confirm")}
          </Button>
        ) : mode === "one" ? (
          <Button disabled={!itemId || busy !== ""} busy={busy === "planning"} onClick={() => void makePlan({ kind, id: itemId })}>
            {t("restore.planOneButton")}
          </Button>
        ) : null
      }
    >
      <div className="restore__modes" role="group" aria-label={t("restore.title")}>
        <Button variant={mode === "all" ? "primary" : "secondary"} aria-pressed={mode === "all"} onClick={() => { setMode("all"); void makePlan({ kind: "all" }); }}>
          {t("restore.all")}
        </Button>
        <Button variant={mode === "one" ? "primary" : "secondary"} aria-pressed={mode === "one"} onClick={() => { setMode("one"); setPlan(null); }}>
          {t("restore.one")}
        </Button>
      </div>
      {mode === "one" ? (
        <div className="setup-form">
          <SelectField
            label={t("restore.kind")}
            value={kind}
            choices={kinds.map((value) => ({ value, label: t(`restore.kind.${value}` as MessageKey) }))}
            onChange={(event) => { setKind(event.target.value as RestoreItemKind); setPlan(null); }}
          />
          {items === null ? (
            <p role="status">{t("restore.itemsLoading")}</p>
          ) : items.length === 0 ? (
            <p>{t("restore.itemsEmpty")}</p>
          ) : (
            <SelectField
              label={t("restore.item")}
              value={itemId}
              choices={items.map((item) => ({ value: item.id, label: item.name || item.id }))}
              onChange={(event) => { setItemId(event.target.value); setPlan(null); }}
            />
          )}
        </div>
      ) : null}
      {busy === "planning" ? <p role="status">{t("restore.planning")}</p> : null}
      {busy === "restoring" ? <p role="status">{t("restore.restoring")}</p> : null}
      {plan ? (
        <div className="restore__plan" aria-label={t("restore.planTitle")}>
          <p>{plan.scope.kind === "all" ? t("restore.planAll") : t("restore.planOne")}</p>
          <ul>
            {plan.plan.changes.map((change) => (
              <li key={`${change.kind}:${change.name}`}>
                <strong>{changeName(change)}</strong> — {t(`restore.change.${change.action}` as MessageKey)}
                {change.path ? <span className="restore__path"> ({change.path})</span> : null}
              </li>
            ))}
          </ul>
        </div>
      ) : null}
      {error ? <RestoreFailure error={error} title={t("restore.failed")} /> : null}
    </Dialog>
  );
}

function countsText(snapshot: Snapshot): string {
  const c = snapshot.counts ?? {};
  return t("restore.counts", {
    chats: c.chats ?? 0,
    memories: c.memories ?? 0,
    manuscripts: c.manuscripts ?? 0,
    mediaItems: c.mediaItems ?? 0,
    kestrixTasks: c.kestrixTasks ?? 0,
  });
}

// The snapshots of the saved repository, newest first, each with what it holds.
export function RestorePanel() {
  const [snapshots, setSnapshots] = useState<Snapshot[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [check, setCheck] = useState<Check | null>(null);
  const [restoring, setRestoring] = useState<{ snapshot: Snapshot; start: "all" | "one" } | null>(null);

  const load = useCallback(async () => {
    setError(null);
    setSnapshots(null);
    try {
      const found = await listSnapshots();
      setSnapshots([...found].sort((a, b) => b.time - a.time));
    } catch (failure) {
      setError(failure);
      setSnapshots([]);
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const runCheck = async (snapshot: Snapshot) => {
    setCheck({ id: snapshot.shortId, state: "checking" });
    try {
      const answer = await checkBackup(snapshot.id);
      if (answer.error && !answer.damaged?.length) setCheck({ id: snapshot.shortId, state: "failed", error: new Error(answer.error) });
      else setCheck({ id: snapshot.shortId, state: answer.ok ? "ok" : "damaged" });
    } catch (failure) {
      setCheck({ id: snapshot.shortId, state: "failed", error: failure });
    }
  };

  return (
    <section className="setup-section restore" aria-labelledby="restore-heading">
      <h2 id="restore-heading">{t("restore.title")}</h2>
      <p className="setup-section__intro">{t("restore.intro")}</p>
      <Button onClick={() => void load()}>{t("restore.reload")}</Button>
      {error ? <RestoreFailure error={error} /> : null}
      {check?.state === "checking" ? <p role="status">{t("restore.checking", { id: check.id })}</p> : null}
      {check?.state === "ok" ? <Banner tone="success">{t("restore.checkOk", { id: check.id })}</Banner> : null}
      {check?.state === "damaged" ? <Banner tone="error">{t("restore.checkDamaged", { id: check.id })}</Banner> : null}
      {check?.state === "failed" ? <RestoreFailure error={check.error} /> : null}
      {snapshots === null ? (
        <p role="status">{t("restore.loading")}</p>
      ) : snapshots.length === 0 && !error ? (
        <p>{t("restore.empty")}</p>
      ) : (
        <ul className="restore__snapshots" aria-label={t("restore.title")}>
          {snapshots.map((snapshot) => (
            <li key={snapshot.id} className="restore__snapshot" data-snapshot={snapshot.shortId}>
              <div>
                <strong>{t("restore.snapshot", { time: when(snapshot.time) })}</strong>
                <span className="restore__meta"> {snapshot.shortId} · {t("restore.size", { size: sizeText(snapshot.sizeBytes) })}</span>
                <p className="restore__counts">{countsText(snapshot)}</p>
              </div>
              <div className="restore__actions">
                <Button busy={check !== null && check.id === snapshot.shortId && check.state === "checking"} onClick={() => void runCheck(snapshot)}>
                  {t("restore.check")}
                </Button>
                <Button onClick={() => setRestoring({ snapshot, start: "one" })}>{t("restore.one")}</Button>
                <Button variant="primary" onClick={() => setRestoring({ snapshot, start: "all" })}>
                  {t("restore.all")}
                </Button>
              </div>
            </li>
          ))}
        </ul>
      )}
      {restoring ? (
        <RestoreDialog snapshot={restoring.snapshot} start={restoring.start} onClose={() => setRestoring(null)} />
      ) : null}
    </section>
  );
}
