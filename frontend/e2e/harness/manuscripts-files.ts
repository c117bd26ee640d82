// Files for the manuscripts suites: a workspace with manuscripts in it, made through the
// back end's own channels, and a look inside an exported archive of page images.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import type { HeadlessBackend, TempHome } from "./backend";
import type { ModelStub } from "./model-stub";

export interface ManuscriptSeed {
  parentPath?: string;
  name: string;
  content: string;
  kind?: string;
  title?: string;
}

// The workspace folder inside the home, set as the workspace, with a model source when a
// stub is given and the manuscripts created.
export async function seedWorkspace(
  backend: HeadlessBackend,
  home: TempHome,
  options: { model?: ModelStub; manuscripts?: ManuscriptSeed[] } = {},
): Promise<string> {
  const workspace = path.join(home.home, "Documents", "manuscripts-work");
  fs.mkdirSync(workspace, { recursive: true });
  await backend.invoke("db:save-settings", { workspace_dir: workspace });
  await backend.invoke("llm-readiness:configure-custom-source", {
    baseURL: options.model?.url ?? "http://127.0.0.1:9/v1",
    apiKey: "sk-test",
    presetId: "custom",
    protocol: "openai",
    preferredModel: "stub-model",
    name: "Stub",
  });
  for (const seed of options.manuscripts ?? []) {
    await backend.invoke("manuscripts:create-file", { parentPath: seed.parentPath ?? "", ...seed });
  }
  return workspace;
}

export const manuscriptsFolder = (workspace: string) => path.join(workspace, "manuscripts");

export interface ArchiveEntry {
  name: string;
  format: string;
  width: number;
  height: number;
  // Distinct byte values of the decoded pixel rows: a blank or failed drawing has very few.
  distinctBytes: number;
}

// Every entry of a ZIP, opened as an image: its format from its signature and, for a PNG,
// its size from the header and its pixel data inflated.
export function readImageArchive(file: string): ArchiveEntry[] {
  const script = `
import json, struct, sys, zipfile, zlib
out = []
with zipfile.ZipFile(sys.argv[1]) as archive:
    for info in archive.infolist():
        data = archive.read(info.filename)
        entry = {"name": info.filename, "format": "unknown", "width": 0, "height": 0, "distinctBytes": 0}
        if data[:8] == b"\\x89PNG\\r\\n\\x1a\\n":
            entry["format"] = "png"
            entry["width"], entry["height"] = struct.unpack(">II", data[16:24])
            at, idat = 8, b""
            while at < len(data):
                length, kind = struct.unpack(">I4s", data[at:at + 8])
                if kind == b"IDAT":
                    idat += data[at + 8:at + 8 + length]
                at += 12 + length
            entry["distinctBytes"] = len(set(zlib.decompress(idat)))
        elif data[:3] == b"\\xff\\xd8\\xff":
            entry["format"] = "jpeg"
        out.append(entry)
print(json.dumps(out))
`;
  return JSON.parse(execFileSync("python3", ["-c", script, file], { encoding: "utf8" })) as ArchiveEntry[];
}
