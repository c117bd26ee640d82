// A world to back up (a workspace with manuscripts, one of them large) and the servers a
// backup goes to on loopback: WebDAV through `rclone serve webdav`, reached by restic's
// rclone backend as the back end uses it.
import { spawn, type ChildProcess } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import type { HeadlessBackend, TempHome } from "./backend";
import { seedWorkspace } from "./manuscripts-files";
import { freePort } from "./webdriver";

export const kBigManuscript = "长稿.md";

// Text that does not compress or repeat, so what a backup adds is plain to see.
function unrepeatedText(bytes: number): string {
  return crypto.randomBytes(Math.ceil(bytes / 2)).toString("hex").slice(0, bytes);
}

// The workspace folder, with three manuscripts (one of about `bigBytes`).
export async function seedBackupWorld(backend: HeadlessBackend, home: TempHome, bigBytes = 4 << 20): Promise<string> {
  return seedWorkspace(backend, home, {
    manuscripts: [
      { name: "第一篇.md", content: "# 第一篇\n\n春天的稿子。\n" },
      { name: "第二篇.md", content: "# 第二篇\n\n夏天的稿子。\n" },
      { name: kBigManuscript, content: `# 长稿\n\n${unrepeatedText(bigBytes)}\n` },
    ],
  });
}

// Edits one manuscript as the editor saves it: the whole file written again.
export function editManuscript(workspace: string, name = "第一篇.md"): void {
  const file = fs.readdirSync(workspace, { recursive: true, encoding: "utf8" }).find((entry) => path.basename(entry) === name);
  if (!file) throw new Error(`no manuscript ${name} under ${workspace}`);
  const full = path.join(workspace, file);
  fs.writeFileSync(full, `${fs.readFileSync(full, "utf8")}\n改过的一段。\n`);
}

export interface DavServer {
  url: string;
  user: string;
  pass: string;
  folder: string;
  close(): Promise<void>;
}

function reachable(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1", () => {
      socket.end();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

export async function startDav(folder: string): Promise<DavServer> {
  fs.mkdirSync(folder, { recursive: true });
  const port = await freePort();
  const user = "creator";
  const pass = "dav-secret-4417";
  const child: ChildProcess = spawn(
    "rclone",
    ["serve", "webdav", "--addr", `127.0.0.1:${port}`, "--user", user, "--pass", pass, folder],
    { stdio: "ignore" },
  );
  const deadline = Date.now() + 60_000;
  while (!(await reachable(port))) {
    if (child.exitCode !== null || Date.now() > deadline) throw new Error("rclone serve webdav did not start");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return {
    url: `http://127.0.0.1:${port}/`,
    user,
    pass,
    folder,
    close: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once("exit", () => resolve());
        child.kill("SIGTERM");
      }),
  };
}

// A pack file of a repository with a few bytes changed, as a failing disk leaves it.
export function damageRepository(repository: string): void {
  const data = path.join(repository, "data");
  const packs = fs
    .readdirSync(data, { recursive: true, encoding: "utf8" })
    .map((entry) => path.join(data, entry))
    .filter((file) => fs.statSync(file).isFile())
    .sort((a, b) => fs.statSync(b).size - fs.statSync(a).size);
  const pack = packs[0];
  if (!pack) throw new Error(`no pack in ${data}`);
  const bytes = fs.readFileSync(pack);
  for (let at = 100; at < Math.min(bytes.length, 4000); at += 97) bytes[at] = bytes[at]! ^ 0xff;
  fs.chmodSync(pack, 0o644);
  fs.writeFileSync(pack, bytes);
}
