// The backups', restores' and moves' failures as the back end words them, read from its own
// sources so a sentence added there without the page's words is caught here.
import fs from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../i18n";
import { backupFailureText } from "../settings/backupText";

afterEach(() => setLanguage("zh-CN"));

// Every source whose sentences reach the page (the home switch's are said at start, before
// there is one).
const kSources = ["restore.cpp", "restore_items.cpp", "restart.cpp", "move.cpp", "move_archive.cpp", "operations.cpp", "staging.cpp", "settings.cpp", "service.cpp"];

// Pieces the back end puts inside a sentence or names a thing with, never a failure of
// their own: the kinds and the restored names, a plan's names, a reason of a longer text.
const kPieces = new Set([
  "已存在",
  "稿件",
  "对话",
  "笔记文件夹",
  "Kestrix 任务",
  "（恢复于 {}）",
  "（恢复于 {}，{}）",
  "全部数据（当前的数据会保留在旁边）",
  "工作区",
  "“{}”在导出时变短了，请重新导出",
]);

// Each `{}` filled as the back end fills it: an item's kind, a count, else a name or a path.
function filled(text: string): string {
  return text.replace(/\{\}/g, (_, at: number) =>
    text.slice(0, at).endsWith("要恢复的") ? "稿件" : text.slice(at + 2).startsWith(" 个") ? "2" : text.slice(0, at).endsWith("快照 ") ? "1a2b3c4d" : "/home/me/x",
  );
}

function failureTexts(): string[] {
  const texts = new Set<string>();
  for (const file of kSources) {
    const source = fs.readFileSync(path.join(__dirname, "../../../src/backup", file), "utf8").replace(/^\s*\/\/.*$/gm, "");
    for (const [, text] of source.matchAll(/"((?:[^"\\\n]|\\.)*)"/g)) {
      if (/[\u4e00-\u9fff]/.test(text!) && !kPieces.has(text!)) texts.add(filled(text!));
    }
  }
  return [...texts];
}

describe("a restore's or a move's failure in the page's words", () => {
  it("words every sentence of the back end in English, keeping the names and paths it carries", () => {
    const texts = failureTexts();
    expect(texts.length).toBeGreaterThanOrEqual(50);
    setLanguage("en");
    for (const text of texts) {
      const told = backupFailureText(text, "restore");
      expect(told, text).not.toMatch(/[\u4e00-\u9fff]/);
      expect(told, text).not.toMatch(/\{\w+\}/);
    }
    setLanguage("zh-CN");
    for (const text of texts) expect(backupFailureText(text, "restore"), text).toMatch(/^[^{}]*[\u4e00-\u9fff][^{}]*$/s);
  });

  it.each([
    ["快照 1a2b3c4d 已损坏，恢复没有开始，当前的数据没有改动。请选择另一个快照，或在 备份 中运行检查。", "Snapshot 1a2b3c4d is damaged"],
    ["这个快照里没有找到要恢复的 Kestrix 任务“周报”。请刷新列表后重试。", "This snapshot holds no Kestrix task “周报”"],
    ["无法打开导入文件“/home/me/搬家.tar.zst”（No such file or directory）。请确认文件还在并且可以读取。", "“/home/me/搬家.tar.zst” cannot be opened (No such file or directory)"],
    ["备份密码不正确：请在备份设置中填写这个备份库的密码。", "under Backup, in “Backup location”"],
  ])("keeps what the sentence names: %s", (text, shown) => {
    setLanguage("en");
    expect(backupFailureText(text, "restore")).toContain(shown);
  });
});
