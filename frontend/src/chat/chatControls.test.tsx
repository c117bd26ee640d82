// The chat's own controls as a keyboard and pointer user meets them: the composer, the
// approval bar and the session menu.
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { SessionSummary } from "../ipc/chat";
import { AnswerActions, codeBlocks, draftName } from "./AnswerActions";
import { ApprovalBar } from "./ApprovalBar";
import { Composer } from "./Composer";
import { SessionHeader, type SessionActions } from "./SessionHeader";
import { Starters } from "./Starters";
import { stubResizeObserver } from "./testLayout";
import type { Approval } from "./turn";

beforeAll(() => {
  // The menu's positioning watches sizes; the test's document has no layout.
  stubResizeObserver();
  // The test's document has the dialog element without its modal methods.
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
    this.removeAttribute("open");
  };
});
afterEach(cleanup);

describe("the composer", () => {
  function Harness({ onSend, running = false }: { onSend: (text: string) => void; running?: boolean }) {
    const [draft, setDraft] = useState("");
    return (
      <>
        <Starters onPick={setDraft} />
        <Composer
          draft={draft}
          onDraft={setDraft}
          attachments={[]}
          onAttachments={() => {}}
          running={running}
          disabled={false}
          onSend={() => onSend(draft)}
          onCancel={() => {}}
          onError={() => {}}
          extras={<span>extra control</span>}
        />
      </>
    );
  }

  it("sends on Enter, breaks the line on Shift+Enter, sends nothing empty, and takes a starter's text", async () => {
    const user = userEvent.setup();
    const onSend = vi.fn();
    render(<Harness onSend={onSend} />);
    const box = screen.getByRole("textbox", { name: "消息" });
    const send = screen.getByRole("button", { name: "发送" });
    expect(send).toHaveProperty("disabled", true);
    await user.click(box);
    await user.keyboard("{Enter}");
    expect(onSend).not.toHaveBeenCalled();

    await user.type(box, "第一行{Shift>}{Enter}{/Shift}第二行");
    expect(onSend).not.toHaveBeenCalled();
    await user.keyboard("{Enter}");
    expect(onSend).toHaveBeenCalledWith("第一行\n第二行");

    await user.click(within(screen.getByRole("list", { name: "开始方式" })).getByRole("button", { name: "列一份文章大纲" }));
    expect((box as HTMLTextAreaElement).value).toContain("文章大纲");
    expect(screen.getByText("extra control")).toBeTruthy();
  });

  it("offers Stop instead of Send while a turn runs, and Enter sends nothing then", async () => {
    const user = userEvent.setup();
    const onSend = vi.fn();
    render(<Harness onSend={onSend} running />);
    expect(screen.queryByRole("button", { name: "发送" })).toBeNull();
    expect(screen.getByRole("button", { name: "停止" })).toBeTruthy();
    await user.type(screen.getByRole("textbox", { name: "消息" }), "again{Enter}");
    expect(onSend).not.toHaveBeenCalled();
  });
});

const shell: Approval = {
  kind: "cli",
  id: "esc-1",
  title: "CLI 需要额外权限",
  description: "将写入工作区外路径",
  detail: "touch /tmp/outside/made.txt",
  scopes: ["once", "session", "always"],
  state: "pending",
};
const mcp: Approval = { kind: "mcp", id: "call-2", title: "echo", description: "everything", detail: "", scopes: [], state: "pending" };

describe("the approval bar", () => {
  it("says what will run and where, and answers by button and by key", async () => {
    const user = userEvent.setup();
    const onAnswer = vi.fn();
    render(<ApprovalBar approvals={[shell, mcp]} onAnswer={onAnswer} />);
    const bar = screen.getByRole("group", { name: "命令需要批准：命令需要额外权限" });
    expect(bar.textContent).toContain("将写入工作区外路径");
    expect(bar.textContent).toContain("touch /tmp/outside/made.txt");
    expect(bar.textContent).toContain("还有 1 个请求等你回答");

    await user.click(within(bar).getByRole("button", { name: "批准" }));
    await user.keyboard("{Alt>}n{/Alt}");
    await user.keyboard("{Alt>}a{/Alt}");
    // A plain letter is typing, not an answer.
    await user.keyboard("y");
    expect(onAnswer.mock.calls.map(([approval, answer]) => [approval.id, answer])).toEqual([
      ["esc-1", "approve"],
      ["esc-1", "deny"],
      ["esc-1", "always"],
    ]);
    expect(within(bar).getByRole("button", { name: "总是允许" }).getAttribute("aria-keyshortcuts")).toBe("Alt+A");
  });

  it("offers Always allow only where the request has that scope, and ignores keys while an answer is on its way", async () => {
    const user = userEvent.setup();
    const onAnswer = vi.fn();
    const { rerender } = render(<ApprovalBar approvals={[mcp]} onAnswer={onAnswer} />);
    const bar = screen.getByRole("group", { name: "MCP 工具请求批准：echo" });
    expect(within(bar).queryByRole("button", { name: "总是允许" })).toBeNull();
    await user.keyboard("{Alt>}a{/Alt}");
    expect(onAnswer).not.toHaveBeenCalled();

    rerender(<ApprovalBar approvals={[{ ...mcp, state: "answering" }]} onAnswer={onAnswer} />);
    await user.keyboard("{Alt>}y{/Alt}");
    await user.click(screen.getByRole("button", { name: "批准" }));
    expect(onAnswer).not.toHaveBeenCalled();

    rerender(<ApprovalBar approvals={[{ ...mcp, error: { reason: "连接断开" } }]} onAnswer={onAnswer} />);
    expect(screen.getByRole("alert").textContent).toBe("连接断开");
    rerender(<ApprovalBar approvals={[]} onAnswer={onAnswer} />);
    expect(screen.queryByRole("group")).toBeNull();
  });
});

describe("the session menu", () => {
  const session: SessionSummary = { id: "s1", title: "春日穿搭", updatedAt: "2026-12-01T00:00:00Z" } as SessionSummary;
  const actions = (): SessionActions & { [K in keyof SessionActions]-?: ReturnType<typeof vi.fn> } => ({
    onRename: vi.fn(async () => true),
    onFork: vi.fn(),
    onArchive: vi.fn(),
    onDelete: vi.fn(),
    onExport: vi.fn(),
  });

  it("holds every session action, renames from the keyboard and deletes only after the confirmation", async () => {
    const user = userEvent.setup();
    const done = actions();
    render(<SessionHeader active={session} usage={null} running={false} actions={done} />);
    expect(screen.getByRole("heading", { name: "春日穿搭" })).toBeTruthy();
    // The header holds the title, the context use and one toolbar of two menus: the export
    // and everything else done to the session; the toolbar's arrow keys move between them.
    const toolbar = screen.getByRole("toolbar", { name: "对话工具栏" });
    expect(within(toolbar).getAllByRole("button").map((button) => button.getAttribute("aria-label"))).toEqual(["导出", "对话操作"]);
    expect(screen.getAllByRole("button")).toHaveLength(2);
    screen.getByRole("button", { name: "导出" }).focus();
    await user.keyboard("{Enter}");
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["导出为 Markdown", "导出为 JSON"]);
    await user.keyboard("{ArrowDown}{Enter}");
    expect(done.onExport).toHaveBeenCalledWith("json");
    await waitFor(() => expect(document.activeElement?.getAttribute("aria-label")).toBe("导出"));
    await user.keyboard("{ArrowRight}");
    await waitFor(() => expect(document.activeElement?.getAttribute("aria-label")).toBe("对话操作"));

    // Opened from the keyboard, the focus on its first item.
    await user.keyboard("{Enter}");
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["重命名", "复制为新对话", "归档", "删除"]);
    await user.keyboard("{Enter}");
    const field = screen.getByRole("textbox", { name: "新标题" });
    await user.clear(field);
    await user.type(field, "夏日穿搭{Enter}");
    expect(done.onRename).toHaveBeenCalledWith("夏日穿搭");

    await user.click(await screen.findByRole("button", { name: "对话操作" }));
    await user.click(screen.getByRole("menuitem", { name: "删除" }));
    expect(done.onDelete).not.toHaveBeenCalled();
    await user.click(screen.getByRole("button", { name: "确认删除" }));
    expect(done.onDelete).toHaveBeenCalledTimes(1);
  });

  it("keeps what would race a running turn out of reach", async () => {
    const user = userEvent.setup();
    render(<SessionHeader active={session} usage={null} running actions={actions()} />);
    await user.click(screen.getByRole("button", { name: "对话操作" }));
    const disabled = screen
      .getAllByRole("menuitem")
      .filter((item) => item.getAttribute("aria-disabled") === "true")
      .map((item) => item.textContent);
    expect(disabled).toEqual(["复制为新对话", "归档", "删除"]);
  });
});

describe("a saved answer's file name", () => {
  it.each([
    ["# 春日穿搭\n\n正文", "春日穿搭"],
    ["../../etc/passwd", "etc passwd"],
    ["> **引用** 开头", "引用 开头"],
    ["C:\\Windows\\x:y*?\"<>|", "C Windows x y"],
    ["\u0000\u0007", "对话稿件"],
    ["", "对话稿件"],
    ["长".repeat(80), "长".repeat(40)],
  ])("%j becomes %j", (text, name) => {
    expect(draftName(text, "对话稿件")).toBe(name);
  });
});

describe("an answer's copy buttons", () => {
  it.each([
    ["no code", "just text", []],
    ["one block with its language", "a\n```python\nprint(1)\n```\nb", [{ lang: "python", code: "print(1)" }]],
    ["tildes, and a shorter fence inside", "~~~~\n```\nx\n~~~~", [{ lang: "", code: "```\nx" }]],
    ["a block never closed runs to the end", "```sh\nls\npwd", [{ lang: "sh", code: "ls\npwd" }]],
    ["two blocks", "```js\n1\n```\n\n```\n2\n```", [{ lang: "js", code: "1" }, { lang: "", code: "2" }]],
  ])("finds the code blocks: %s", (_name, text, blocks) => {
    expect(codeBlocks(text)).toEqual(blocks);
  });

  it("copies the answer, and each code block from its own item", async () => {
    const user = userEvent.setup();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const answer = "两段：\n```js\nconsole.log(1)\n```\n```sh\nls -la\n```";
    render(<AnswerActions text={answer} onError={() => {}} />);
    const actions = screen.getByRole("group", { name: "回答操作" });
    await user.click(within(actions).getByRole("button", { name: "复制回答" }));
    expect(writeText).toHaveBeenLastCalledWith(answer);
    await user.click(within(actions).getByRole("button", { name: "复制代码" }));
    await user.click(screen.getByRole("menuitem", { name: "复制代码块 2（sh）" }));
    expect(writeText).toHaveBeenLastCalledWith("ls -la");
    cleanup();
    // One block is copied by the button itself, no menu.
    render(<AnswerActions text={"一段：\n```py\nprint(2)\n```"} onError={() => {}} />);
    await user.click(within(screen.getByRole("group", { name: "回答操作" })).getByRole("button", { name: "复制代码" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(writeText).toHaveBeenLastCalledWith("print(2)");
  });
});
