// @vitest-environment node
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  componentNotices,
  copyrightParagraph,
  licenceAccepted,
  missingFromNotices,
  type Notice,
  packageCopyright,
  packageOfModule,
} from "./licence-notices";

const root = join(__dirname, "..", "..");

function notice(name: string, license = "MIT", text = `Copyright (c) 2020 ${name} authors\n\nPermission is granted.`): Notice {
  return { name, version: "1.0.0", license, inside: "bundle", homepage: "", text };
}

describe("the bundle's packages and their notices", () => {
  it("names the package of each bundled module", () => {
    const cases: [string, string | undefined][] = [
      ["/w/frontend/node_modules/react/cjs/react.production.js", "react"],
      ["/w/frontend/node_modules/@radix-ui/react-dialog/dist/index.mjs", "@radix-ui/react-dialog"],
      ["/w/frontend/node_modules/a/node_modules/b/index.js", "b"],
      ["\0/w/frontend/node_modules/tslib/tslib.es6.mjs?commonjs-proxy", "tslib"],
      ["C:\\w\\frontend\\node_modules\\diff\\lib\\index.mjs", "diff"],
      ["/w/frontend/src/main.tsx", undefined],
      ["\0vite/modulepreload-polyfill", undefined],
    ];
    for (const [id, name] of cases) expect(packageOfModule(id), id).toBe(name);
  });

  it("finds a bundled package the notices leave out", () => {
    const notices = [notice("react"), notice("@radix-ui/react-dialog")];
    expect(missingFromNotices(["react", "@radix-ui/react-dialog", "react"], notices)).toEqual([]);
    expect(missingFromNotices(["react", "left-pad", "@radix-ui/react-dialog", "left-pad"], notices)).toEqual(["left-pad"]);
  });

  it("accepts only licences the program may carry", () => {
    const cases: [string | null, boolean][] = [
      ["MIT", true],
      ["(MPL-2.0 OR Apache-2.0)", true],
      ["(GPL-3.0 OR MIT)", true],
      ["MIT AND ISC", true],
      ["MIT AND GPL-3.0", false],
      ["GPL-3.0", false],
      ["SEE LICENSE IN LICENSE.md", false],
      [null, false],
    ];
    for (const [expression, accepted] of cases) expect(licenceAccepted(expression), String(expression)).toBe(accepted);
  });
});

describe("the libraries compiled into the program", () => {
  function cmakeDependencies(): string[] {
    const files = ["CMakeLists.txt", "src/CMakeLists.txt", "cmake/FrontendAssets.cmake"];
    const names: string[] = [];
    for (const file of files) {
      const text = readFileSync(join(root, file), "utf8").replace(/#.*$/gm, "");
      for (const match of text.matchAll(/\b(?:find_package|pkg_check_modules)\(\s*([A-Za-z0-9_]+)/g)) names.push(match[1]!);
    }
    return [...new Set(names)].sort();
  }

  it("lists every library the build looks for, and no other", () => {
    const listed = (
      JSON.parse(readFileSync(join(root, "packaging", "components.json"), "utf8")) as { components: { find: string }[] }
    ).components.map((component) => component.find);
    expect(new Set(listed).size).toBe(listed.length);
    expect([...listed].sort()).toEqual(cmakeDependencies());
  });

  it("carries the notice of each one compiled in, from its Debian package", () => {
    const notices = componentNotices(join(root, "packaging", "components.json"));
    expect(notices.map((entry) => entry.name)).toEqual(expect.arrayContaining(["JSON for Modern C++", "SQLiteC++"]));
    for (const entry of notices) expect(entry.text.length, entry.name).toBeGreaterThan(200);
    const boost = notices.find((entry) => entry.name === "Boost");
    expect(boost?.text).toMatch(/^License: BSL-1.0\nBoost Software License - Version 1.0/);
    expect(boost!.text.length).toBeLessThan(4000);
  });

  it("says which package is missing instead of shipping without its notice", () => {
    const folder = mkdtempSync(join(tmpdir(), "notices-"));
    const list = join(folder, "components.json");
    writeFileSync(
      list,
      JSON.stringify({ components: [{ find: "x", name: "X", debian: "libx-dev", license: "MIT", inside: "static" }] }),
    );
    mkdirSync(join(folder, "doc"));
    expect(() => componentNotices(list, join(folder, "doc"))).toThrow(/notice of X is missing.*libx-dev/);
  });
});

describe("the package's copyright file", () => {
  it("unfolds a stand-alone licence paragraph", () => {
    const copyright = "Files: *\nLicense: MIT\n\nLicense: BSL-1.0\n Boost Software License\n .\n Permission is granted\n";
    expect(copyrightParagraph(copyright, "License: BSL-1.0")).toBe("License: BSL-1.0\nBoost Software License\n\nPermission is granted\n");
    expect(copyrightParagraph(copyright, "License: GPL-2")).toBeUndefined();
  });

  it("is machine-readable: a header, then a stanza with files, holders and licence for each", () => {
    const text = packageCopyright([
      notice("react"),
      notice("dompurify", "(MPL-2.0 OR Apache-2.0)", "Copyright 2025 Dr.-Ing. Mario Heiderich\n\nApache License\nVersion 2.0"),
      { ...notice("SQLiteC++"), inside: "static", debian: "libsqlitecpp-dev", files: "usr/include/SQLiteCpp/*" },
    ]);
    const paragraphs = text.trimEnd().split("\n\n");
    expect(paragraphs[0]).toMatch(/^Format: https:\/\/www.debian.org\/doc\/packaging-manuals\/copyright-format\/1.0\/$/m);
    const stanzas = paragraphs.slice(1);
    expect(stanzas).toHaveLength(4);
    for (const stanza of stanzas) {
      expect(stanza).toMatch(/^Files: \S/m);
      expect(stanza).toMatch(/^Copyright: \S/m);
      expect(stanza).toMatch(/^License: \S/m);
      // Every continuation line is indented; an empty line would end the stanza.
      for (const line of stanza.split("\n")) expect(line, stanza).toMatch(/^(\S+: |Files|Copyright|License|Comment| )/);
    }
    expect(stanzas[1]).toContain("Files: frontend/node_modules/react/*\nCopyright: 2020 react authors\nLicense: MIT");
    // Licences Debian keeps whole are pointed to, not repeated.
    expect(stanzas[2]).toContain("License: MPL-2.0 or Apache-2.0");
    expect(stanzas[2]).toContain("/usr/share/common-licenses/MPL-2.0 and /usr/share/common-licenses/Apache-2.0");
    expect(stanzas[2]).not.toContain("Apache License\n");
    expect(stanzas[3]).toContain("Files: usr/include/SQLiteCpp/*");
    expect(stanzas[3]).toContain("Debian's libsqlitecpp-dev package");
  });
});
