// Renders one scene document to a video file with ffmpeg.
//
//   node render.mjs <props.json> <output> [scale]
//
// The props file holds {"composition": scene, "mediaRoots": [folders], "mediaBase":
// folder} (or the bare scene document, which then shows no local media). The scene is
// composed on a canvas of its size and background (transparent for "motion-layer"),
// with each scene's local image or video fitted onto the canvas for its frames, its
// title, body, text overlays and text entities drawn with a CJK-capable font, filled
// shape entities as boxes, and transitions as fades at scene edges. A full render keeps
// the sound of each scene's video where the scene shows it, mixed into one track.
//
// The scene is written by a model or the editor, so nothing in it is trusted: media
// must be existing local files inside the folders the caller allows (no URLs, protocols
// or standard input), colours and numbers are checked before they reach the filter
// graph, text reaches ffmpeg only through files, and SVG markup or scripts are never
// run or loaded.
//
// Progress goes to standard error as lines "__REMOTION_PROGRESS__{...}"; on success the
// result is one JSON object on standard output; on failure the reasons go to standard
// error and the exit code is 1.

import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const PROGRESS_PREFIX = "__REMOTION_PROGRESS__";
const FONT_CANDIDATES = [
  "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
  "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
  "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
];
// The same bounds the app refuses a scene beyond when it is saved (kSceneMaxSide,
// kSceneMaxFps and kSceneMaxFrames in the scene check); the clamps below only guard
// scene files written by other means. Change both together.
const MAX_SIDE = 8192;
const MAX_FPS = 120;
const MAX_FRAMES = 30 * 60 * 60;

function progress(percent, stitchStage) {
  process.stderr.write(`${PROGRESS_PREFIX}${JSON.stringify({ percent: Math.round(percent), stitchStage })}\n`);
}

function wholeNumber(value, fallback, min, max) {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(Math.max(Math.round(value), min), max);
}

function even(value) {
  const rounded = Math.max(2, Math.round(value));
  return rounded % 2 === 0 ? rounded : rounded + 1;
}

// A colour ffmpeg understands and nothing else: "#rgb", "#rrggbb", "#rrggbbaa" or a
// plain colour word; anything else gives the fallback.
function safeColour(value, fallback) {
  if (typeof value !== "string") return fallback;
  const text = value.trim();
  let match = /^#([0-9a-fA-F]{3})$/.exec(text);
  if (match) return `0x${[...match[1]].map((c) => c + c).join("")}`;
  match = /^#([0-9a-fA-F]{6}(?:[0-9a-fA-F]{2})?)$/.exec(text);
  if (match) return `0x${match[1]}`;
  if (/^[a-zA-Z]{3,20}$/.test(text)) return text.toLowerCase();
  return fallback;
}

function isWithin(file, root) {
  if (file === root) return true;
  return file.startsWith(root.endsWith(path.sep) ? root : root + path.sep);
}

// A local media file given by the scene, or null: URLs, protocols and anything that is
// not an existing regular file are ignored, and so is every file that does not lie in
// one of the allowed folders once its links are followed. The real path is what ffmpeg
// is given, so a link cannot be turned elsewhere between the check and the read.
function localMedia(src, media) {
  if (typeof src !== "string") return null;
  let text = src.trim();
  if (!text || text === "-") return null;
  if (/^file:\/\//i.test(text)) {
    try {
      text = decodeURIComponent(new URL(text).pathname);
    } catch {
      return null;
    }
  } else if (/^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(text)) {
    return null;
  }
  if (!path.isAbsolute(text) && !media.base) return null;
  try {
    const real = fs.realpathSync(path.resolve(media.base ?? "/", text));
    if (!media.roots.some((root) => isWithin(real, root))) return null;
    return fs.statSync(real).isFile() ? real : null;
  } catch {
    return null;
  }
}

function isImage(file) {
  return /\.(png|jpe?g|gif|bmp|webp)$/i.test(file);
}

// Whether the media file has a sound stream. A file ffprobe cannot read (or no ffprobe)
// counts as silent: the picture still renders.
function hasAudio(file) {
  const probed = spawnSync(
    "ffprobe",
    ["-v", "error", "-protocol_whitelist", "file", "-select_streams", "a", "-show_entries", "stream=index",
      "-of", "csv=p=0", `file:${file}`],
    { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"], timeout: 60000 },
  );
  return probed.status === 0 && typeof probed.stdout === "string" && probed.stdout.trim() !== "";
}

// drawtext reads its option values with ':' and '\'' as syntax.
function filterPath(file) {
  return file.replace(/\\/g, "\\\\").replace(/:/g, "\\:").replace(/'/g, "\\'");
}

function fail(message) {
  process.stderr.write(`${message}\n`);
  process.exit(1);
}

// The scene and where its media may come from. Only props of the form {"composition",
// "mediaRoots", "mediaBase"} name folders to read media from; a bare scene shows no
// local media at all.
function readProps(propsPath) {
  let value;
  try {
    value = JSON.parse(fs.readFileSync(propsPath, "utf8"));
  } catch (error) {
    fail(`Cannot read render props: ${error.message}`);
  }
  const media = { roots: [], base: null };
  if (value && typeof value === "object" && value.composition && typeof value.composition === "object") {
    for (const root of Array.isArray(value.mediaRoots) ? value.mediaRoots : []) {
      if (typeof root !== "string" || !path.isAbsolute(root)) continue;
      try {
        media.roots.push(fs.realpathSync(root));
      } catch {
        // A folder that does not exist holds no media.
      }
    }
    if (typeof value.mediaBase === "string" && path.isAbsolute(value.mediaBase)) media.base = value.mediaBase;
    value = value.composition;
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) fail("Render props hold no scene object");
  return { scene: value, media };
}

function main() {
  const [propsPath, outputPath, scaleText] = process.argv.slice(2);
  if (!propsPath || !outputPath) fail("usage: render.mjs <props.json> <output> [scale]");
  const { scene, media: allowedMedia } = readProps(propsPath);
  const scale = Number.parseFloat(scaleText ?? "");
  const factor = Number.isFinite(scale) && scale > 0 && scale <= 1 ? scale : 1;

  const motionLayer = scene.renderMode === "motion-layer";
  const compositionWidth = wholeNumber(scene.width, 1080, 16, MAX_SIDE);
  const compositionHeight = wholeNumber(scene.height, 1920, 16, MAX_SIDE);
  const width = even(compositionWidth * factor);
  const height = even(compositionHeight * factor);
  const unit = width / compositionWidth;
  const fps = wholeNumber(scene.fps, 30, 1, MAX_FPS);
  const totalFrames = wholeNumber(scene.durationInFrames, 90, 1, MAX_FRAMES);
  const seconds = totalFrames / fps;
  const font = FONT_CANDIDATES.find((candidate) => fs.existsSync(candidate));
  if (!font) fail("No font for text found (install fonts-noto-cjk)");

  const textFolder = fs.mkdtempSync(path.join(os.tmpdir(), "vantor-render-text-"));
  let textCount = 0;
  const textFile = (text) => {
    const file = path.join(textFolder, `t${textCount++}.txt`);
    fs.writeFileSync(file, text, { mode: 0o600 });
    return file;
  };

  const inputs = [];
  const filters = [];
  // The sound of the scenes' videos, each already cut to the part its scene shows.
  const sounds = [];
  const background = motionLayer ? "black@0.0" : safeColour(scene.backgroundColor, "0x05070b");
  filters.push(`color=c=${background}:s=${width}x${height}:r=${fps}:d=${seconds.toFixed(3)},format=rgba[base]`);
  let current = "base";
  let label = 0;
  const next = () => `l${label++}`;

  const drawText = (text, { x, y, size, colour, start, end, box }) => {
    if (typeof text !== "string" || !text.trim()) return;
    const out = next();
    const enable = `between(t\\,${start.toFixed(3)}\\,${end.toFixed(3)})`;
    const boxPart = box ? `:box=1:boxcolor=${box}:boxborderw=${Math.max(2, Math.round(size / 4))}` : "";
    filters.push(
      `[${current}]drawtext=fontfile='${filterPath(font)}':textfile='${filterPath(textFile(text))}':expansion=none` +
        `:fontsize=${Math.max(4, Math.round(size))}:fontcolor=${colour}:x=${x}:y=${y}${boxPart}:enable='${enable}'[${out}]`,
    );
    current = out;
  };

  const scenes = Array.isArray(scene.scenes) ? scene.scenes : [];
  const transitions = Array.isArray(scene.transitions) ? scene.transitions : [];
  for (const item of scenes) {
    if (!item || typeof item !== "object") continue;
    const startFrame = wholeNumber(item.startFrame, 0, 0, totalFrames);
    const frames = wholeNumber(item.durationInFrames, totalFrames, 1, totalFrames);
    const start = startFrame / fps;
    const end = Math.min(totalFrames, startFrame + frames) / fps;
    if (end <= start) continue;

    const media = motionLayer ? null : localMedia(item.src, allowedMedia);
    if (media) {
      const index = inputs.length;
      const trim = wholeNumber(item.trimInFrames, 0, 0, MAX_FRAMES) / fps;
      if (isImage(media)) {
        inputs.push("-loop", "1", "-t", (end - start).toFixed(3), "-i", `file:${media}`);
      } else {
        inputs.push("-ss", trim.toFixed(3), "-t", (end - start).toFixed(3), "-i", `file:${media}`);
        if (hasAudio(media)) sounds.push({ index, start });
      }
      const fadeIn = transitions.find((t) => t && t.rightClipId && t.rightClipId === item.clipId);
      const fade = fadeIn ? Math.min(wholeNumber(fadeIn.durationInFrames, 30, 1, frames), frames) / fps : 0;
      const fitted = next();
      filters.push(
        `[${index}:v]scale=${width}:${height}:force_original_aspect_ratio=decrease,format=rgba` +
          (fade > 0 ? `,fade=t=in:st=0:d=${fade.toFixed(3)}:alpha=1` : "") +
          `,setpts=PTS-STARTPTS+${start.toFixed(3)}/TB[${fitted}]`,
      );
      const out = next();
      filters.push(
        `[${current}][${fitted}]overlay=x=(W-w)/2:y=(H-h)/2:eof_action=pass:enable='between(t\\,${start.toFixed(3)}\\,${end.toFixed(3)})'[${out}]`,
      );
      current = out;
    }

    const titleSize = 64 * unit;
    drawText(item.overlayTitle, { x: "(w-text_w)/2", y: `h*0.12`, size: titleSize, colour: "white", start, end });
    drawText(item.overlayBody, { x: "(w-text_w)/2", y: `h*0.12+${Math.round(titleSize * 1.6)}`, size: 40 * unit, colour: "white", start, end });

    for (const overlay of Array.isArray(item.overlays) ? item.overlays : []) {
      if (!overlay || typeof overlay !== "object") continue;
      const from = start + wholeNumber(overlay.startFrame, 0, 0, frames) / fps;
      const until = Math.min(end, from + wholeNumber(overlay.durationInFrames, frames, 1, frames) / fps);
      const y = overlay.position === "top" ? "h*0.1" : overlay.position === "bottom" ? "h*0.85-text_h" : "(h-text_h)/2";
      drawText(overlay.text, {
        x: "(w-text_w)/2",
        y,
        size: wholeNumber(overlay.fontSize, 42, 4, 1000) * unit,
        colour: safeColour(overlay.color, "white"),
        box: overlay.backgroundColor ? safeColour(overlay.backgroundColor, null) : null,
        start: from,
        end: until,
      });
    }

    for (const entity of Array.isArray(item.entities) ? item.entities : []) {
      if (!entity || typeof entity !== "object" || entity.visible === false) continue;
      const from = start + wholeNumber(entity.startFrame, 0, 0, frames) / fps;
      const until = Math.min(end, from + wholeNumber(entity.durationInFrames, frames, 1, frames) / fps);
      const refWidth = wholeNumber(entity.referenceWidth, compositionWidth, 1, MAX_SIDE * 4);
      const refHeight = wholeNumber(entity.referenceHeight, compositionHeight, 1, MAX_SIDE * 4);
      const x = Math.round((wholeNumber(entity.x, 0, -MAX_SIDE * 4, MAX_SIDE * 4) * width) / refWidth);
      const y = Math.round((wholeNumber(entity.y, 0, -MAX_SIDE * 4, MAX_SIDE * 4) * height) / refHeight);
      if (typeof entity.text === "string") {
        drawText(entity.text, {
          x: String(x),
          y: String(y),
          size: wholeNumber(entity.fontSize, 48, 4, 1000) * unit,
          colour: safeColour(entity.color, "white"),
          start: from,
          end: until,
        });
      } else if (entity.fill !== undefined && entity.fill !== null) {
        const fill = safeColour(entity.fill, null);
        if (!fill) continue;
        const boxWidth = Math.max(1, Math.round((wholeNumber(entity.width, 320, 1, MAX_SIDE * 4) * width) / refWidth));
        const boxHeight = Math.max(1, Math.round((wholeNumber(entity.height, 180, 1, MAX_SIDE * 4) * height) / refHeight));
        // The box is a layer of its colour put over the frame: drawbox would keep the
        // frame's own alpha, so on the clear canvas of a motion layer the box would stay
        // invisible. Only its part on the canvas is made.
        const left = Math.max(0, x);
        const top = Math.max(0, y);
        const right = Math.min(width, x + boxWidth);
        const bottom = Math.min(height, y + boxHeight);
        if (right <= left || bottom <= top) continue;
        const layer = next();
        filters.push(`color=c=${fill}:s=${right - left}x${bottom - top}:r=${fps}:d=${seconds.toFixed(3)},format=rgba[${layer}]`);
        const out = next();
        filters.push(
          `[${current}][${layer}]overlay=x=${left}:y=${top}:format=rgb:eof_action=pass` +
            `:enable='between(t\\,${from.toFixed(3)}\\,${until.toFixed(3)})'[${out}]`,
        );
        current = out;
      }
      // Entities drawn from SVG markup or remote images are not rendered: the markup is
      // never interpreted and nothing is fetched.
    }
  }

  // ffmpeg writes beside the output and the finished file is renamed into place, so a
  // render that fails (a full disk, a bad input) leaves the chosen path as it was, an
  // older export there included, rather than half a video.
  const finalPath = path.resolve(outputPath);
  const extension = path.extname(finalPath);
  const partial = path.join(
    path.dirname(finalPath),
    `.${path.basename(finalPath, extension)}.partial-${process.pid}${extension}`,
  );
  const encoder = motionLayer
    ? { codec: "prores", imageFormat: "png", pixelFormat: "yuva444p10le", proResProfile: "4444" }
    : { codec: "h264", imageFormat: "jpeg", pixelFormat: null, proResProfile: null };
  const finalFormat = motionLayer ? "yuva444p10le" : "yuv420p";
  filters.push(`[${current}]format=${finalFormat}[out]`);
  // Each sound starts where its scene starts on the timeline; overlapping scenes are
  // mixed at their own levels, and silence fills the rest up to the video's length.
  const soundArgs = ["-an"];
  if (sounds.length > 0) {
    const placed = sounds.map(({ index, start }, n) => {
      const delay = Math.round(start * 1000);
      filters.push(
        `[${index}:a]aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS` +
          (delay > 0 ? `,adelay=delays=${delay}:all=1` : "") +
          `[s${n}]`,
      );
      return `[s${n}]`;
    });
    const mixed = placed.length > 1 ? `amix=inputs=${placed.length}:duration=longest:normalize=0,` : "";
    filters.push(`${placed.join("")}${mixed}apad=whole_dur=${seconds.toFixed(3)}[sound]`);
    soundArgs.splice(0, 1, "-map", "[sound]", "-c:a", "aac", "-b:a", "192k");
  }
  const codecArgs = motionLayer
    ? ["-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"]
    : ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-movflags", "+faststart"];
  const args = [
    "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
    ...inputs,
    "-filter_complex", filters.join(";"),
    "-map", "[out]", "-t", seconds.toFixed(3), "-r", String(fps),
    ...codecArgs,
    ...soundArgs,
    "-progress", "pipe:1",
    partial,
  ];

  fs.mkdirSync(path.dirname(finalPath), { recursive: true });
  progress(0, "准备渲染");
  const child = spawn(process.env.VANTOR_RENDER_FFMPEG || "ffmpeg", args, { stdio: ["ignore", "pipe", "pipe"] });
  let errors = "";
  let pending = "";
  let lastPercent = -1;
  child.stdout.on("data", (chunk) => {
    pending += chunk.toString("utf8");
    let newline;
    while ((newline = pending.indexOf("\n")) >= 0) {
      const line = pending.slice(0, newline).trim();
      pending = pending.slice(newline + 1);
      const match = /^out_time_us=(\d+)$/.exec(line);
      if (!match) continue;
      const percent = Math.min(99, Math.floor((Number(match[1]) / 1e6 / seconds) * 100));
      if (percent > lastPercent) {
        lastPercent = percent;
        progress(percent, "渲染中");
      }
    }
  });
  child.stderr.on("data", (chunk) => {
    errors = (errors + chunk.toString("utf8")).slice(-16000);
  });
  const cleanUp = () => fs.rmSync(textFolder, { recursive: true, force: true });
  const dropPartial = () => fs.rmSync(partial, { force: true });
  child.on("error", (error) => {
    cleanUp();
    dropPartial();
    fail(`Cannot start ffmpeg: ${error.message}`);
  });
  child.on("close", (code, signal) => {
    cleanUp();
    if (code !== 0) {
      dropPartial();
      fail(errors.trim() || `ffmpeg ended with ${signal ? `signal ${signal}` : `exit code ${code}`}`);
    }
    try {
      fs.renameSync(partial, finalPath);
    } catch (error) {
      dropPartial();
      fail(`Cannot move the render into place: ${error.message}`);
    }
    progress(100, "渲染完成");
    process.stdout.write(
      `${JSON.stringify({
        ...encoder,
        compositionId: typeof scene.entryCompositionId === "string" ? scene.entryCompositionId : "VantorVideoMotion",
        durationInFrames: totalFrames,
        outputLocation: finalPath,
        success: true,
      })}\n`,
    );
  });
}

main();
