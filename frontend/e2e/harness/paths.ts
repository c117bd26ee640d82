// Where the harness finds what it runs: the built bundle, the back-end program, the
// browser, and where screenshots go. Each can be pointed elsewhere through the
// environment, so a test copy of the bundle or a build in another folder can be used.
import fs from "node:fs";
import path from "node:path";

export const frontendDir = path.resolve(import.meta.dirname, "..", "..");
export const repoDir = path.resolve(frontendDir, "..");
export const resultsDir = path.join(frontendDir, "test-results");

function required(what: string, file: string, hint: string): string {
  if (!fs.existsSync(file)) throw new Error(`${what} not found at ${file}: ${hint}`);
  return file;
}

// The built bundle the bridge server serves (`VANTOR_FRONTEND_DIST`, else frontend/dist).
export function distDir(): string {
  const dir = path.resolve(process.env.VANTOR_FRONTEND_DIST || path.join(frontendDir, "dist"));
  required("the built front end", path.join(dir, "index.html"), "run scripts/build, or set VANTOR_FRONTEND_DIST");
  return dir;
}

// The program the page talks to (`VANTOR_BINARY`, else build/src/vantor).
export function vantorBinary(): string {
  return required("the vantor program", vantorBinaryPath(), "run scripts/build, or set VANTOR_BINARY");
}

function vantorBinaryPath(): string {
  return path.resolve(process.env.VANTOR_BINARY || path.join(repoDir, "build", "src", "vantor"));
}

// The desktop program next to `vantor` (`VANTOR_DESKTOP_BINARY` overrides it). Not
// checked here: the window test skips itself where it is missing.
export function desktopBinary(): string {
  return path.resolve(process.env.VANTOR_DESKTOP_BINARY || path.join(path.dirname(vantorBinaryPath()), "vantor-desktop"));
}

// Looks a program up on PATH, as a shell would.
export function onPath(name: string): string | undefined {
  for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
    if (!dir) continue;
    const file = path.join(dir, name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      if (fs.statSync(file).isFile()) return file;
    } catch {
      // not here
    }
  }
  return undefined;
}

// Debian's chromium (`CHROMIUM_PATH`, else `chromium` or `chromium-browser` on PATH).
export function chromiumBinary(): string {
  const file = process.env.CHROMIUM_PATH || onPath("chromium") || onPath("chromium-browser");
  if (!file) throw new Error("chromium not found on PATH: run scripts/setup, or set CHROMIUM_PATH");
  return required("chromium", file, "set CHROMIUM_PATH");
}

// A file name made safe from a test's own words.
export function safeName(name: string): string {
  return name.replace(/[^A-Za-z0-9._-]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 120) || "shot";
}
