import { useEffect, useRef, useState } from "react";
import { t } from "../i18n";
import { Button, SelectField, TextField, errorText } from "../ui";
import { loadLibrary } from "./editorActions";
import { itemLabel } from "./Timeline";
import { formatMs, type Asset, type Item, type LibraryAsset, type Marker, type Track } from "./project";

// A number field in seconds that commits on Enter or when it loses focus, so a half-typed
// value never reaches the project.
export function SecondsField(props: { label: string; ms: number; min?: number; onCommit(ms: number): void }) {
  const shown = (props.ms / 1000).toFixed(2);
  const [draft, setDraft] = useState(shown);
  // Whether the last commit was refused, worded when shown so it follows a language switch.
  const [refused, setRefused] = useState(false);
  useEffect(() => setDraft(shown), [shown]);
  const commit = () => {
    const value = Number(draft.trim());
    if (!Number.isFinite(value) || draft.trim() === "" || value < (props.min ?? 0)) {
      setRefused(true);
      return;
    }
    setRefused(false);
    if (value.toFixed(2) !== shown) props.onCommit(Math.round(value * 1000));
  };
  return (
    <TextField
      label={props.label}
      inputMode="decimal"
      value={draft}
      error={refused ? t("video.field.badSeconds") : undefined}
      onChange={(event) => setDraft(event.target.value)}
      onBlur={commit}
      onKeyDown={(event) => {
        if (event.key === "Enter") commit();
      }}
    />
  );
}

export function Inspector(props: {
  item: Item | undefined;
  assets: Map<string, Asset>;
  tracks: Track[];
  playheadMs: number;
  canSplit: boolean;
  onTiming(timing: { fromMs?: number; durationMs?: number; trimInMs?: number }): void;
  onTrack(trackId: string): void;
  onSplit(): void;
  onDelete(): void;
}) {
  const { item } = props;
  if (!item) {
    return (
      <aside className="video-inspector" aria-label={t("video.inspector.label")}>
        <p className="video-muted">{t("video.inspector.none")}</p>
      </aside>
    );
  }
  if (item.type === "motion") {
    return (
      <aside className="video-inspector" aria-label={t("video.inspector.label")}>
        <h3 className="video-inspector__title">{itemLabel(item, props.assets)}</h3>
        <p className="video-muted">{t("video.inspector.motion")}</p>
      </aside>
    );
  }
  const sameKind = props.tracks.filter((track) => track.kind === props.tracks.find((other) => other.id === item.trackId)?.kind);
  return (
    <aside className="video-inspector" aria-label={t("video.inspector.label")}>
      <h3 className="video-inspector__title">{itemLabel(item, props.assets)}</h3>
      <SecondsField label={t("video.inspector.start")} ms={item.fromMs} onCommit={(fromMs) => props.onTiming({ fromMs })} />
      <SecondsField label={t("video.inspector.duration")} ms={item.durationMs} min={0.5} onCommit={(durationMs) => props.onTiming({ durationMs })} />
      {item.type === "media" ? (
        <SecondsField label={t("video.inspector.trimIn")} ms={item.trimInMs} onCommit={(trimInMs) => props.onTiming({ trimInMs })} />
      ) : null}
      {sameKind.length > 1 ? (
        <SelectField
          label={t("video.inspector.track")}
          value={item.trackId}
          onChange={(event) => props.onTrack(event.target.value)}
          choices={sameKind.map((track) => ({ value: track.id, label: track.id }))}
        />
      ) : null}
      <div className="video-inspector__actions">
        <Button onClick={props.onSplit} disabled={!props.canSplit} title={props.canSplit ? undefined : t("video.inspector.splitHint")}>
          {t("video.inspector.split")}
        </Button>
        <Button variant="danger" onClick={props.onDelete}>
          {t("video.inspector.delete")}
        </Button>
      </div>
      {!props.canSplit ? <p className="video-muted">{t("video.inspector.splitHint")}</p> : null}
    </aside>
  );
}

const libraryKindKey = {
  video: "video.library.kind.video",
  audio: "video.library.kind.audio",
  image: "video.library.kind.image",
} as const;

export function Library(props: { busy: boolean; onAdd(asset: LibraryAsset): void }) {
  const [assets, setAssets] = useState<LibraryAsset[] | undefined>();
  const [nextCursor, setNextCursor] = useState<string | null>(null);
  const [error, setError] = useState<unknown>();
  const [loadingMore, setLoadingMore] = useState(false);
  // A refresh overtakes a page still on its way: that page is dropped.
  const generation = useRef(0);
  const load = () => {
    const at = ++generation.current;
    setError(undefined);
    loadLibrary().then((page) => {
      if (at !== generation.current) return;
      setAssets(page.assets);
      setNextCursor(page.nextCursor);
    }, (reason: unknown) => at === generation.current && setError(reason));
  };
  useEffect(load, []);
  const more = () => {
    if (!nextCursor) return;
    const at = generation.current;
    setLoadingMore(true);
    loadLibrary(nextCursor)
      .then((page) => {
        if (at !== generation.current) return;
        setAssets((shown) => {
          const seen = new Set((shown ?? []).map((asset) => asset.id));
          return [...(shown ?? []), ...page.assets.filter((asset) => !seen.has(asset.id))];
        });
        setNextCursor(page.nextCursor);
      }, (reason: unknown) => at === generation.current && setError(reason))
      .finally(() => setLoadingMore(false));
  };
  return (
    <section className="video-library" aria-label={t("video.library.label")}>
      <div className="video-section-head">
        <h3>{t("video.library.label")}</h3>
        <Button variant="ghost" onClick={load}>
          {t("video.library.refresh")}
        </Button>
      </div>
      {error ? <p role="alert" className="video-error-text">{errorText(error)}</p> : null}
      {!assets && !error ? <p className="video-muted">{t("video.loading")}</p> : null}
      {assets && assets.length === 0 ? <p className="video-muted">{t("video.library.empty")}</p> : null}
      {assets && assets.length > 0 ? (
        <ul className="video-library__list">
          {assets.map((asset) => (
            <li key={asset.id}>
              <span className="video-library__title" title={asset.title}>
                {asset.title}
              </span>
              <span className="video-muted">{t(libraryKindKey[asset.kind])}</span>
              <Button onClick={() => props.onAdd(asset)} disabled={props.busy} aria-label={t("video.library.addNamed", { name: asset.title })}>
                {t("video.library.add")}
              </Button>
            </li>
          ))}
        </ul>
      ) : null}
      {assets && nextCursor ? (
        <Button variant="ghost" busy={loadingMore} onClick={more}>
          {t("video.library.more")}
        </Button>
      ) : null}
    </section>
  );
}

export function Markers(props: {
  markers: Marker[];
  fps: number;
  busy: boolean;
  onAdd(label: string): void;
  onRename(id: string, label: string): void;
  onDelete(id: string): void;
}) {
  const [label, setLabel] = useState("");
  return (
    <section className="video-markers" aria-label={t("video.markers.label")}>
      <div className="video-section-head">
        <h3>{t("video.markers.label")}</h3>
      </div>
      <form
        className="video-inline-form"
        onSubmit={(event) => {
          event.preventDefault();
          props.onAdd(label.trim());
          setLabel("");
        }}
      >
        <TextField label={t("video.markers.newLabel")} value={label} onChange={(event) => setLabel(event.target.value)} />
        <Button type="submit" busy={props.busy}>
          {t("video.markers.add")}
        </Button>
      </form>
      {props.markers.length === 0 ? <p className="video-muted">{t("video.markers.empty")}</p> : null}
      <ul className="video-markers__list">
        {props.markers.map((marker) => (
          <MarkerRow key={marker.id} marker={marker} fps={props.fps} onRename={props.onRename} onDelete={props.onDelete} />
        ))}
      </ul>
    </section>
  );
}

function MarkerRow(props: { marker: Marker; fps: number; onRename(id: string, label: string): void; onDelete(id: string): void }) {
  const { marker } = props;
  const [draft, setDraft] = useState(marker.label);
  useEffect(() => setDraft(marker.label), [marker.label]);
  const at = formatMs((marker.frame / props.fps) * 1000);
  return (
    <li>
      <span className="video-markers__time">{at}</span>
      <input
        className="ui-input"
        aria-label={t("video.markers.labelAt", { time: at })}
        value={draft}
        onChange={(event) => setDraft(event.target.value)}
        onBlur={() => {
          if (draft.trim() && draft !== marker.label) props.onRename(marker.id, draft.trim());
        }}
      />
      <Button variant="ghost" onClick={() => props.onDelete(marker.id)} aria-label={t("video.markers.deleteAt", { time: at })}>
        {t("video.markers.delete")}
      </Button>
    </li>
  );
}
