// The notices of everything the program carries that others wrote: the npm packages the
// bundle is built from, with their own licence and notice files as they ship them, and
// the C++ libraries compiled into the program (packaging/components.json), with the
// copyright file their Debian package installs. Written into the bundle as
// third-party-notices.json and .js (设置 → 关于 lists them), and beside it for the package
// third-party-notices.txt (installed in /usr/share/doc/vantor) and the copyright file.
import { existsSync, readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import license from "rollup-plugin-license";
import type { Plugin } from "vite";

export interface Notice {
  name: string;
  version: string;
  license: string;
  // Where it is inside the program: "bundle" (the window's page), "header" or "static"
  // (compiled into the program).
  inside: string;
  homepage: string;
  // The Debian package a compiled-in library comes from.
  debian?: string;
  // The copyright file's Files pattern.
  files?: string;
  text: string;
}

// Licences the program may carry without changing how it is distributed.
export const kAcceptedLicences = [
  "MIT",
  "ISC",
  "0BSD",
  "BSD-2-Clause",
  "BSD-3-Clause",
  "Apache-2.0",
  "MPL-2.0",
  "BSL-1.0",
  "Zlib",
];

// "(MIT OR Apache-2.0)" is accepted when one of its choices is; "MIT AND ISC" when all are.
export function licenceAccepted(expression: string | null | undefined): boolean {
  if (!expression) return false;
  const bare = expression.replace(/[()]/g, " ").trim();
  if (/\sOR\s/.test(bare)) return bare.split(/\s+OR\s+/).some(licenceAccepted);
  if (/\sAND\s/.test(bare)) return bare.split(/\s+AND\s+/).every(licenceAccepted);
  return kAcceptedLicences.includes(bare);
}

// The npm package a bundled module belongs to: "react" for
// ".../node_modules/react/cjs/react.production.js", "@radix-ui/react-dialog" for a
// scoped one; undefined for the page's own sources and the bundler's virtual modules.
export function packageOfModule(id: string): string | undefined {
  const path = id.replace(/\\/g, "/").replace(/^\0/, "");
  const at = path.lastIndexOf("/node_modules/");
  if (at < 0) return undefined;
  const parts = path.slice(at + "/node_modules/".length).split("/");
  if (!parts[0]) return undefined;
  return parts[0].startsWith("@") && parts[1] ? `${parts[0]}/${parts[1]}` : parts[0];
}

// The bundled packages that have no notice: each is a package whose licence the
// program would carry unsaid.
export function missingFromNotices(bundled: Iterable<string>, notices: readonly Notice[]): string[] {
  const noticed = new Set(notices.map((notice) => notice.name));
  return [...new Set(bundled)].filter((name) => !noticed.has(name)).sort();
}

interface Component {
  // Where its code comes from, as a copyright file's Files pattern (header and static ones).
  files?: string;
  name: string;
  debian: string;
  license: string;
  inside: string;
  homepage?: string;
  // For a package whose copyright file lists every source file (Boost's is 2 MB): the
  // stand-alone paragraph that holds its licence, such as "License: BSL-1.0".
  paragraph?: string;
}

// The last paragraph of a machine-readable copyright file that starts with `first`,
// unfolded: the leading space of each line dropped and " ." lines made blank.
export function copyrightParagraph(copyright: string, first: string): string | undefined {
  const paragraphs = copyright.split(/\n[ \t]*\n/);
  const found = paragraphs.filter((paragraph) => paragraph.split("\n")[0]?.trim() === first).pop();
  if (found === undefined) return undefined;
  const [head, ...body] = found.split("\n");
  return [head, ...body.map((line) => (line.trim() === "." ? "" : line.replace(/^ /, "")))].join("\n");
}

// The C++ libraries compiled into the program, each with the copyright file of the
// Debian package it is built from.
export function componentNotices(listPath: string, docRoot = "/usr/share/doc"): Notice[] {
  const components = JSON.parse(readFileSync(listPath, "utf8")) as { components: Component[] };
  return components.components
    .filter((component) => component.inside === "header" || component.inside === "static")
    .map((component) => {
      const copyright = join(docRoot, component.debian, "copyright");
      if (!existsSync(copyright)) {
        throw new Error(
          `the notice of ${component.name} is missing: ${copyright} is not there (is ${component.debian} installed? run scripts/setup)`,
        );
      }
      const whole = readFileSync(copyright, "utf8");
      const text = component.paragraph ? copyrightParagraph(whole, component.paragraph) : whole;
      if (text === undefined) {
        throw new Error(`the notice of ${component.name} is missing: ${copyright} has no "${component.paragraph}"`);
      }
      return {
        name: component.name,
        version: "",
        license: component.license,
        inside: component.inside,
        homepage: component.homepage ?? "",
        debian: component.debian,
        files: component.files ?? "",
        text: text.trim(),
      };
    });
}

function noticesText(notices: readonly Notice[]): string {
  const sections = notices.map((notice) => {
    const title = [notice.name, notice.version].filter(Boolean).join(" ");
    const head = [title, `License: ${notice.license}`, notice.homepage].filter(Boolean).join("\n");
    return `${"=".repeat(78)}\n${head}\n${"-".repeat(78)}\n${notice.text}\n`;
  });
  return (
    "Vantor carries the following software by others. Each is listed with its licence and\n" +
    "the notices it ships.\n\n" +
    sections.join("\n")
  );
}

// One field value of a machine-readable copyright file: the first line as it is, each
// further line indented by a space, and an empty line as " .".
function folded(text: string): string {
  return text
    .replace(/\r\n?/g, "\n")
    .split("\n")
    .map((line, index) => (index === 0 ? line : line.trim() === "" ? " ." : ` ${line.replace(/\t/g, "    ")}`))
    .join("\n");
}

// The copyright holders a licence text names; the package's authors when it names none.
function holders(notice: Notice): string {
  const lines = notice.text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => /^(copyright\b|\(c\)|©)/i.test(line) && !/^copyright (notice|holder|owner|and license)/i.test(line))
    .map((line) => line.replace(/^copyright:\s*/i, "").replace(/^copyright\s+(\(c\)|©)?\s*/i, ""));
  const unique = [...new Set(lines)].filter(Boolean);
  return unique.length > 0 ? unique.join("\n") : `the authors of ${notice.name}`;
}

// Licences Debian keeps in /usr/share/common-licenses: a copyright file points there
// instead of repeating the text.
const kCommonLicences = new Set(["Apache-2.0", "MPL-2.0", "MPL-1.1"]);

function licenceBody(notice: Notice): string {
  const choices = notice.license.replace(/[()]/g, " ").trim().split(/\s+(?:OR|AND)\s+/);
  if (choices.length > 0 && choices.every((choice) => kCommonLicences.has(choice))) {
    const names = choices.map((choice) => `/usr/share/common-licenses/${choice}`).join(" and ");
    return `On Debian systems the licence's full text is in ${names}. The notices it ships are in /usr/share/doc/vantor/third-party-notices.txt.`;
  }
  return notice.text;
}

// The package's copyright file (Debian's machine-readable format): the program's own
// stanza, then one for each bundled npm package and each library compiled in.
export function packageCopyright(notices: readonly Notice[]): string {
  const stanzas = [
    [
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
      "Upstream-Name: vantor",
      "Upstream-Contact: The Vantor developers <packaging@vantor.io>",
      "Source: https://vantor.io/",
    ].join("\n"),
    [
      "Files: *",
      "Copyright: 2026 The Vantor developers",
      `License: ${kOwnLicence}`,
      folded(`\n${kOwnLicenceText}`).replace(/^\n/, ""),
    ].join("\n"),
  ];
  for (const notice of notices) {
    const files = notice.inside === "bundle" ? `frontend/node_modules/${notice.name}/*` : notice.files || notice.name;
    const comment =
      notice.inside === "bundle"
        ? `${notice.name} ${notice.version}, bundled into the window's page`
        : `${notice.name}, compiled into the program from Debian's ${notice.debian ?? ""} package`.replace(/ from Debian's  package/, "");
    stanzas.push(
      [
        `Files: ${files}`,
        `Copyright: ${folded(holders(notice))}`,
        `License: ${notice.license.replace(/[()]/g, "").trim().replace(/\s+OR\s+/g, " or ").replace(/\s+AND\s+/g, " and ")}`,
        ` ${folded(licenceBody(notice))}`,
        `Comment: ${comment}`,
      ].join("\n"),
    );
  }
  return `${stanzas.join("\n\n")}\n`;
}

// The program's own licence.
export const kOwnLicence = "LicenseRef-Vantor";
export const kOwnLicenceText =
  "Copyright 2026 The Vantor developers. All rights reserved.\n" +
  "\n" +
  "You may install and use this program. You may not copy, modify or distribute it\n" +
  "except as its developers allow in writing. The software by others it carries is\n" +
  "under its own licence, named in its stanza below.";

export interface LicenceNoticesOptions {
  // The bundle's folder: third-party-notices.json, which the page lists.
  outDir: string;
  // The package's files: third-party-notices.txt and copyright.
  packageDir: string;
  componentsList: string;
}

// The licence plugin gathers the bundled packages and their files; the check after it
// compares its list with the modules the bundle is really made of, so a package it
// missed (or one whose licence is not accepted) fails the build instead of shipping
// without its notice.
export function licenceNotices(options: LicenceNoticesOptions): Plugin[] {
  const jsonPath = resolve(options.outDir, "third-party-notices.json");
  const modulePath = resolve(options.outDir, "third-party-notices.js");
  const textPath = resolve(options.packageDir, "third-party-notices.txt");
  const copyrightPath = resolve(options.packageDir, "copyright");
  let written: Notice[] = [];
  const gather = license({
    thirdParty: {
      includePrivate: false,
      includeSelf: false,
      multipleVersions: true,
      allow: { test: (dependency) => licenceAccepted(dependency.license), failOnUnlicensed: true, failOnViolation: true },
      output: (dependencies) => {
        const bundled: Notice[] = dependencies
          .map((dependency) => {
            const text = [dependency.licenseText, dependency.noticeText].filter(Boolean).join("\n\n").trim();
            if (!text) {
              throw new Error(`${dependency.name} ships no licence file, so its notice cannot be carried`);
            }
            return {
              name: dependency.name ?? "",
              version: dependency.version ?? "",
              license: dependency.license ?? "",
              inside: "bundle",
              homepage: dependency.homepage ?? "",
              text,
            };
          })
          .sort((a, b) => a.name.localeCompare(b.name) || a.version.localeCompare(b.version));
        written = [...bundled, ...componentNotices(options.componentsList)];
        mkdirSync(dirname(jsonPath), { recursive: true });
        writeFileSync(jsonPath, `${JSON.stringify({ notices: written }, null, 1)}\n`);
        // The page imports it as a module: a module of its own origin loads in both
        // engines where a fetch of the window's own scheme may not.
        writeFileSync(modulePath, `export default ${JSON.stringify(written)};\n`);
        mkdirSync(dirname(textPath), { recursive: true });
        writeFileSync(textPath, noticesText(written));
        writeFileSync(copyrightPath, packageCopyright(written));
      },
    },
  }) as Plugin;
  const check: Plugin = {
    name: "vantor-licence-notices-check",
    enforce: "post",
    writeBundle(_options, bundle) {
      const bundled: string[] = [];
      for (const output of Object.values(bundle)) {
        if (output.type !== "chunk") continue;
        for (const id of Object.keys(output.modules)) {
          const name = packageOfModule(id);
          if (name) bundled.push(name);
        }
      }
      const missing = missingFromNotices(bundled, written);
      if (missing.length > 0) {
        this.error(`the bundle carries packages with no licence notice: ${missing.join(", ")}`);
      }
    },
  };
  return [gather, check];
}
