// The window's asset-scope rule for the bridge's /asset route: the same patterns, the
// same variables expanded against the test's home, and the same checks: an absolute path
// without "..", judged by its real location (links followed as far as the path exists),
// so neither ".." nor a symbolic link leads out; the program's own folder is never served.
import fs from "node:fs";
import path from "node:path";

const patterns = [
  "$HOME/.vantor/**",
  "$HOME/.quellmarch/**",
  "$HOME/.quellmarch.migrated-*/**",
  "$APPDATA/Vantor/**",
  "$LOCALDATA/Vantor/**",
  "$DOCUMENT/Vantor/**",
  "$DOCUMENT/Quellmarch/**",
  "$DOCUMENT/**/Vantor/**",
  "$DOCUMENT/**/Quellmarch/**",
  "$DOWNLOAD/Vantor/**",
  "$DOWNLOAD/Quellmarch/**",
  "$PICTURE/Vantor/**",
  "$PICTURE/Quellmarch/**",
  "$DESKTOP/Vantor/**",
  "$DESKTOP/Quellmarch/**",
];

export type AssetAnswer = { ok: true; file: string } | { ok: false; refusal: "outside_scope" | "not_found" };

export interface AssetScope {
  resolve(requested: string): AssetAnswer;
}

const quote = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

function restExpression(components: string[]): string {
  return components
    .map((component, index) => {
      const last = index + 1 === components.length;
      if (component === "**") return last ? ".*" : "(?:[^/]+/)*";
      const body = [...component].map((c) => (c === "*" ? "[^/]*" : c === "?" ? "[^/]" : quote(c))).join("");
      return last ? body : `${body}/`;
    })
    .join("");
}

// The real location of `file`: links resolved as far as the path exists, the rest kept.
function weaklyCanonical(file: string): string {
  let existing = file;
  const rest: string[] = [];
  while (!fs.existsSync(existing)) {
    const parent = path.dirname(existing);
    if (parent === existing) break;
    rest.unshift(path.basename(existing));
    existing = parent;
  }
  return path.join(fs.realpathSync(existing), ...rest);
}

export function createAssetScope(env: Record<string, string>): AssetScope {
  const home = env.HOME ?? "";
  const config = env.XDG_CONFIG_HOME ?? path.join(home, ".config");
  const data = env.XDG_DATA_HOME ?? path.join(home, ".local", "share");
  const variables: [string, string][] = [
    ["$HOME/Library/Application Support", config],
    ["$HOME", home],
    ["$APPDATA", data],
    ["$LOCALDATA", data],
    ["$DOCUMENT", env.XDG_DOCUMENTS_DIR ?? path.join(home, "Documents")],
    ["$DOWNLOAD", env.XDG_DOWNLOAD_DIR ?? path.join(home, "Downloads")],
    ["$PICTURE", env.XDG_PICTURES_DIR ?? path.join(home, "Pictures")],
    ["$DESKTOP", env.XDG_DESKTOP_DIR ?? path.join(home, "Desktop")],
  ];
  // The program's own folder (the store, the listener's secret) is never served.
  const neverServed = weaklyCanonical(path.join(config, "Vantor"));
  const rules: { root: string; rest: RegExp }[] = [];
  for (const pattern of patterns) {
    const variable = variables.find(([name]) => pattern === name || pattern.startsWith(`${name}/`));
    if (!variable) continue;
    const expanded = variable[1] + pattern.slice(variable[0].length);
    const parts = expanded.split("/").filter(Boolean);
    const first = parts.findIndex((part) => /[*?[]/.test(part));
    if (first < 0) continue;
    const root = weaklyCanonical(`/${parts.slice(0, first).join("/")}`).replace(/\/+$/, "");
    rules.push({ root, rest: new RegExp(`^${restExpression(parts.slice(first))}$`) });
  }
  return {
    resolve(requested) {
      if (!path.isAbsolute(requested) || requested.split("/").includes("..") || requested.includes("\0")) {
        return { ok: false, refusal: "outside_scope" };
      }
      let real: string;
      try {
        real = weaklyCanonical(requested);
      } catch {
        return { ok: false, refusal: "outside_scope" };
      }
      const inside = rules.some(
        (rule) => real.length > rule.root.length + 1 && real.startsWith(`${rule.root}/`) && rule.rest.test(real.slice(rule.root.length + 1)),
      );
      if (!inside || real === neverServed || real.startsWith(`${neverServed}/`)) return { ok: false, refusal: "outside_scope" };
      try {
        if (!fs.statSync(real).isFile()) return { ok: false, refusal: "not_found" };
      } catch {
        return { ok: false, refusal: "not_found" };
      }
      return { ok: true, file: real };
    },
  };
}
