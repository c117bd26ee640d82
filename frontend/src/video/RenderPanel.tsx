import { useEffect, useReducer, useState } from "react";
import { flushSync } from "react-dom";
import { t } from "../i18n";
import { events } from "../ipc/events";
import * as video from "../ipc/video";
import { Banner, Button, SelectField, errorText } from "../ui";
import { schedulePublish } from "../app/handoff";
import { assetUrl } from "../ipc/media";
import { progressFor, renderReducer } from "./renderProgress";

// Export of the package's scene to a video file: the channel holds the call until the
// file is written, the progress arrives as events, and the finished file plays here.
export function RenderPanel(props: { path: string; beforeRender(): Promise<void> }) {
  const [view, dispatch] = useReducer(renderReducer, { phase: "idle" });
  const [mode, setMode] = useState<"full" | "motion-layer">("full");
  const [preset, setPreset] = useState<"source" | "1080p" | "720p">("source");
  const [unplayable, setUnplayable] = useState(false);
  const [openError, setOpenError] = useState<unknown>();

  useEffect(
    () =>
      events.on(video.kRenderProgressEvent, (payload) => {
        const progress = progressFor(payload, props.path);
        // Each step is drawn as it comes: several events read in one go would otherwise
        // be drawn as their last, and a quick render would jump from nothing to done.
        if (progress) flushSync(() => dispatch({ type: "event", progress }));
      }),
    [props.path],
  );

  const start = async () => {
    dispatch({ type: "start" });
    setUnplayable(false);
    setOpenError(undefined);
    try {
      await props.beforeRender();
      const answer = await video.renderVideo(props.path, { renderMode: mode, resolutionPreset: preset });
      dispatch({ type: "answered", outputPath: answer.outputPath });
    } catch (error) {
      dispatch({ type: "failed", error: { reason: error } });
    }
  };

  const running = view.phase === "running";
  return (
    <section className="video-render" aria-label={t("video.render.label")}>
      <div className="video-inline-form">
        <SelectField
          label={t("video.render.mode")}
          value={mode}
          disabled={running}
          onChange={(event) => setMode(event.target.value === "motion-layer" ? "motion-layer" : "full")}
          choices={[
            { value: "full", label: t("video.render.mode.full") },
            { value: "motion-layer", label: t("video.render.mode.motion") },
          ]}
        />
        <SelectField
          label={t("video.render.resolution")}
          value={preset}
          disabled={running}
          onChange={(event) => setPreset(event.target.value === "1080p" ? "1080p" : event.target.value === "720p" ? "720p" : "source")}
          choices={[
            { value: "source", label: t("video.render.resolution.source") },
            { value: "1080p", label: "1080p" },
            { value: "720p", label: "720p" },
          ]}
        />
        <Button variant="primary" busy={running} onClick={() => void start()}>
          {running ? t("video.render.running") : t("video.render.start")}
        </Button>
      </div>
      {view.phase === "running" ? (
        <div className="video-render__progress">
          <div
            className="video-render__bar"
            role="progressbar"
            aria-label={t("video.render.progress")}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={view.percent}
            aria-valuetext={`${view.percent}%`}
          >
            <div className="video-render__fill" style={{ width: `${view.percent}%` }} />
          </div>
          <p aria-live="polite" className="video-render__stage">
            {t("video.render.stage", { percent: view.percent, stage: view.stage || t("video.render.preparing") })}
          </p>
        </div>
      ) : null}
      {view.phase === "failed" ? <Banner tone="error">{t("video.render.failed", { error: typeof view.error === "string" ? view.error : errorText(view.error.reason) })}</Banner> : null}
      {view.phase === "done" ? (
        <div className="video-render__result">
          <Banner tone="success">{t("video.render.done")}</Banner>
          <video
            className="video-render__video"
            controls
            preload="metadata"
            src={assetUrl(view.outputPath)}
            aria-label={t("video.render.output")}
            hidden={unplayable}
            onError={() => setUnplayable(true)}
            onLoadedMetadata={() => setUnplayable(false)}
          />
          {unplayable ? <p role="status">{t("video.render.unplayable")}</p> : null}
          <div className="video-inline-form">
            <Button
              onClick={() => {
                setOpenError(undefined);
                video.openInSystem(view.outputPath).catch(setOpenError);
              }}
            >
              {t("video.render.openSystem")}
            </Button>
            <Button onClick={() => schedulePublish(view.outputPath, props.path.split("/").pop() || props.path)}>
              {t("handoff.publish")}
            </Button>
          </div>
          {openError ? <Banner tone="error">{errorText(openError)}</Banner> : null}
          <p className="video-render__path">
            <span className="video-muted">{t("video.render.savedAt")}</span> <code>{view.outputPath}</code>
          </p>
        </div>
      ) : null}
    </section>
  );
}
