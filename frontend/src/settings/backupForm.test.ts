// What the backup panel sends for each kind of target, and how it words the back end's
// backup failures.
import fs from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../i18n";
import type { BackupTarget } from "../ipc/backup";
import { formOf, keysOf, targetOf, type TargetForm } from "./backupStore";
import { backupFailureText } from "./backupText";

afterEach(() => setLanguage("zh-CN"));

const form = (fields: Partial<TargetForm>): TargetForm => ({ ...formOf(null), ...fields });

describe("the target the form describes", () => {
  it.each<[string, Partial<TargetForm>, unknown]>([
    ["a folder", { kind: "folder", folder: " /media/drive/backups " }, { target: { kind: "folder", location: "/media/drive/backups" } }],
    ["a relative folder", { kind: "folder", folder: "backups" }, { field: "folder", problem: "backup.folder.notAbsolute" }],
    ["an empty folder", { kind: "folder", folder: "  " }, { field: "folder", problem: "backup.required" }],
    [
      "SFTP with its port",
      { kind: "sftp", sftp: "me@nas:/b", port: "2222" },
      { target: { kind: "sftp", location: "me@nas:/b", port: 2222 } },
    ],
    ["SFTP with a port out of range", { kind: "sftp", sftp: "me@nas:/b", port: "70000" }, { field: "port", problem: "backup.keepInvalid" }],
    [
      "WebDAV",
      { kind: "rclone", davUrl: "http://127.0.0.1:8080/", davUser: "me", davFolder: "/vantor", davVendor: "nextcloud" },
      {
        target: {
          kind: "rclone",
          location: "rclone:vantor:vantor",
          rclone: { type: "webdav", url: "http://127.0.0.1:8080/", vendor: "nextcloud", user: "me" },
        },
      },
    ],
    ["WebDAV without its folder", { kind: "rclone", davUrl: "http://h/" }, { field: "davFolder", problem: "backup.required" }],
  ])("%s", (_name, fields, expected) => {
    expect(targetOf(form(fields), null)).toEqual(expected);
  });

  it("keeps a stored rclone remote's name and its other options, and reads the stored target back", () => {
    const stored: BackupTarget = {
      kind: "rclone",
      location: "rclone:nas:backups/vantor",
      rclone: { type: "webdav", url: "http://old/", vendor: "other", user: "me", pacer_min_sleep: "10ms" },
    };
    const shown = formOf(stored);
    expect(shown).toMatchObject({ kind: "rclone", davUrl: "http://old/", davUser: "me", davFolder: "backups/vantor", davPass: "" });
    expect(targetOf({ ...shown, davUrl: "http://new/" }, stored)).toEqual({
      target: { ...stored, rclone: { ...stored.rclone, url: "http://new/" } },
    });
  });

  it("sends storage keys only when typed, and drops the old kind's keys when the kind changes", () => {
    const s3: BackupTarget = { kind: "s3", location: "s3:host/bucket" };
    expect(keysOf(form({ kind: "s3", accessKeyId: " id ", secretAccessKey: "secret" }), s3)).toEqual({ accessKeyId: "id", secretAccessKey: "secret" });
    expect(keysOf(form({ kind: "s3" }), s3)).toBeUndefined();
    expect(keysOf(form({ kind: "rclone", davPass: "p w" }), s3)).toEqual({ pass: "p w" });
    expect(keysOf(form({ kind: "folder" }), s3)).toBeNull();
    expect(keysOf(form({ kind: "folder" }), null)).toBeUndefined();
  });
});

// The fixed sentences the back end's restic runner and settings answer with.
function backendFailureTexts(): string[] {
  const source = ["restic.cpp", "settings.h"].map((file) => fs.readFileSync(path.join(__dirname, "../../../src/backup", file), "utf8")).join("\n");
  const texts = [...source.matchAll(/(?:return|kNo\w+Text =) "([^"]+：[^"]+)";/g)].map((match) => match[1]!);
  return [...new Set(texts)];
}

describe("a backup failure in the page's words", () => {
  it("words every fixed failure of the back end in English, and in Chinese with what to do", () => {
    const texts = backendFailureTexts();
    expect(texts.length).toBeGreaterThanOrEqual(10);
    setLanguage("en");
    for (const text of texts) expect(backupFailureText(text), text).toMatch(/^[\x20-\x7e“”’…]+$/);
    setLanguage("zh-CN");
    for (const text of texts) expect(backupFailureText(text), text).toMatch(/[：:]/);
  });

  it("counts damaged backups, and tells any other text as it came", () => {
    setLanguage("en");
    expect(backupFailureText("备份库中有 2 个快照已损坏：请不要用它们恢复，并尽快重新备份。")).toBe(
      "2 backups in the repository are damaged: do not restore from them, and back up again soon.",
    );
    expect(backupFailureText(new Error("something the back end said"))).toContain("something the back end said");
  });
});
