// The creator's loop in the real desktop window (vantor-desktop --automation under a
// virtual display, driven through WebKitWebDriver), clicking and typing: a passage found
// in the library is quoted with its citation into the manuscript's file; a chat answer is
// exported and made into a rich post, the post is scheduled as a Kestrix task carrying
// its file, and the run's output opens as a draft; the command menu reaches every screen
// by keyboard; the home screen empty and with work under way, and kept current while it
// stays open.
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { configureStubSource, createTempHome, startBackend, startModelStub, windowSuite, type HeadlessBackend } from "./harness";
import { kHomeWork, kLater, kPassage, seedHandoffs, seedHomeWork } from "./harness/loop-seed";
import { css, openWindow, xpath, xpathLiteral, type WebDriverSession, type WindowRun } from "./harness/webdriver";

const { missing, held } = windowSuite("the real-window loop test");

const kControl = "\uE009";
const kEnter = "\uE007";
const kEnd = "\uE010";
const kRunAnswer = "本周发布清单：周三发布海边图文";
const kTurns = [
  { user: "写三句海边的话", answer: "海边的风很轻。" },
  { user: "再写成一篇图文", answer: "# 窗口图文\n\n海边的三张照片，配一句话。" },
];

const nav = (name: string) => xpath(`//nav//a[normalize-space(.)=${xpathLiteral(name)}]`);
// The control a visible label names.
const field = (label: string) => xpath(`//*[@id=//label[normalize-space(.)=${xpathLiteral(label)}]/@for]`);
const within = (scope: string, role: string, name: string) =>
  xpath(`//*[@aria-label=${xpathLiteral(scope)}]//*[(self::button or @role=${xpathLiteral(role)}) and (@aria-label=${xpathLiteral(name)} or normalize-space(.)=${xpathLiteral(name)})]`);
const hashOf = (session: WebDriverSession) => session.execute<string>("return decodeURIComponent(location.hash);");

// Keys pressed on whatever has the focus, as a user types them (the W3C actions road):
// a chord is one string ("\uE009k" is Ctrl+K).
async function press(session: WebDriverSession, keys: string[]): Promise<void> {
  const actions = keys.flatMap((key) => {
    const chord = [...key];
    return [...chord.map((value) => ({ type: "keyDown", value })), ...chord.reverse().map((value) => ({ type: "keyUp", value }))];
  });
  const answer = await fetch(`${session.base}/session/${session.id}/actions`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ actions: [{ type: "key", id: "keyboard", actions }] }),
  });
  if (!answer.ok) throw new Error(`actions: HTTP ${answer.status} ${await answer.text()}`);
}

async function until(session: WebDriverSession, what: string, check: () => Promise<boolean>, timeoutMs = 30_000): Promise<void> {
  await session.waitFor(async () => (await check()) || undefined, timeoutMs, what);
}

// Runs `steps`, and on a fault leaves a screenshot and the program's log with it.
async function step(win: WindowRun, what: string, steps: () => Promise<void>): Promise<void> {
  try {
    await steps();
  } catch (error) {
    await win.session.screenshot(`window-loop-failed-${what}`).catch(() => "");
    throw new Error(`${what}: ${String(error)}\n${win.log()}`);
  }
}

// Where the dark pixels of the first page's thumbnail lie, as shown; undefined until it is drawn.
const kThumbnailInk = `
  const img = document.querySelector('ol[aria-label="页面预览"] li img');
  if (!img || !img.complete || !img.naturalWidth) return undefined;
  const width = img.clientWidth, height = img.clientHeight;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, width, height);
  context.drawImage(img, 0, 0, width, height);
  const data = context.getImageData(0, 0, width, height).data;
  let left = width, right = -1, top = height, bottom = -1;
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) {
    const at = (y * width + x) * 4;
    if (data[at] + data[at + 1] + data[at + 2] < 300) {
      left = Math.min(left, x); right = Math.max(right, x); top = Math.min(top, y); bottom = Math.max(bottom, y);
    }
  }
  return right < 0 ? undefined : { width, height, left, right, top, bottom };`;

// A window on a home set up with a model source that is never called, after `seed` ran
// there in a program of its own.
async function openSetUp(seed?: (backend: HeadlessBackend) => Promise<void>): Promise<WindowRun> {
  const home = (held.home = createTempHome());
  const setup = await startBackend({ home });
  await configureStubSource(setup, "http://127.0.0.1:9/v1");
  await seed?.(setup);
  await setup.stop();
  return (held.win = await openWindow({ home, waitFor: null }));
}

const card = (name: string) => xpath(`//section[@aria-label=${xpathLiteral(name)}]`);

// Channel calls made in the window's own program from beside the screen rather than by
// it, as the browser plug-in, the local listener or a Kestrix run make them. A payload
// text "@name" stands for what an earlier call's answer kept under that name.
function aside(session: WebDriverSession, calls: { channel: string; payload: unknown; keep?: Record<string, string> }[]): Promise<unknown> {
  return session.execute(
    `const calls = arguments[0];
     return (async () => {
       const kept = {};
       for (const call of calls) {
         const payload = JSON.parse(JSON.stringify(call.payload), (key, value) => (typeof value === "string" && value.startsWith("@") ? kept[value.slice(1)] : value));
         const answer = await window.__VANTOR_IPC__.invoke("ipc_invoke", { channel: call.channel, payload });
         for (const [name, key] of Object.entries(call.keep ?? {})) kept[name] = answer[key];
       }
       return true;
     })();`,
    [calls],
  );
}

const readOr = (file: string) => (fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "");
const markdownIn = (folder: string) => (fs.existsSync(folder) ? fs.readdirSync(folder).filter((name) => name.endsWith(".md")) : []);

describe.skipIf(missing !== undefined)("the loop in the real window", () => {
  it("quotes a passage into the manuscript's file, exports the chat, makes its answer a post, schedules it in Kestrix and opens the run's draft", async () => {
    const model = await startModelStub();
    try {
      model.fallback = { text: kRunAnswer };
      const home = (held.home = createTempHome());
      const setup = await startBackend({ home });
      const { manuscripts } = await seedHandoffs(setup, home, model.url);
      await setup.stop();

      // The window's save dialog is the system's zenity, which WebDriver cannot reach:
      // as in the browser suite, a script in its place picks a folder outside the workspace.
      const bin = path.join(home.root, "bin");
      const outside = path.join(home.root, "outside-exports");
      fs.mkdirSync(bin, { recursive: true });
      fs.mkdirSync(outside, { recursive: true });
      fs.writeFileSync(
        path.join(bin, "zenity"),
        `#!/bin/sh\nfor a in "$@"; do case "$a" in --filename=*) name="\${a##*/}";; esac; done\nprintf '%s\\n' "${outside}/$name"\n`,
        { mode: 0o755 },
      );
      const win = (held.win = await openWindow({ home, waitFor: null, env: { PATH: `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}` } }));
      const { session } = win;

      const essay = path.join(manuscripts, "essay.md");
      await step(win, "quote", async () => {
        await session.click(await session.find(nav("稿件"), 60_000));
        await session.click(await session.find(css('button[data-path="essay.md"]'), 30_000));
        const line = await session.find(xpath('//*[contains(@class,"cm-line") and normalize-space(.)="第一段。"]'), 30_000);
        // The caret at the end of the first paragraph: the quote goes there.
        await session.click(line);
        await press(session, [kEnd]);
        await session.click(await session.find(nav("知识库")));
        const query = await session.find(field("搜索内容"));
        await session.click(query);
        await session.typeKeys("大潮");
        await session.click(await session.find(xpath('//*[@role="search"]//button[normalize-space(.)="搜索"]')));
        await session.click(await session.find(xpath('//ol[@aria-label="搜索结果"]/li[1]//button[contains(@class,"knowledge-hit")]')));
        const quote = await session.find(css(".knowledge-citation blockquote"));
        await until(session, "the passage in the citation", async () => (await session.text(quote)).includes(kPassage));
        await session.screenshot("window-loop-citation");
        await session.click(await session.find(xpath('//*[contains(@class,"knowledge-citation")]//button[normalize-space(.)="引用到稿件"]')));
        await until(session, "the manuscript opened again", async () => (await hashOf(session)) === "#/manuscripts?open=essay.md");
        await until(session, "the quote in the file", async () => readOr(essay).includes(kPassage));
        await until(session, "the save confirmed", async () => (await session.text(await session.find(css('[data-testid="save-state"]')))).includes("已保存"));
        await session.screenshot("window-loop-quoted");
      });
      // Between the two paragraphs, on lines of its own: a block quote, then where it came from.
      expect(readOr(essay)).toMatch(new RegExp(`^# 海边\n\n第一段。\n\n> ${kPassage}。\n>\n> — 出处：[^\n]*第 3 行[^\n]*tides\\.md\n\n第二段。$`));

      model.unstreamed = { text: '{"title":"海边图文"}' };
      model.script(...kTurns.map((turn) => ({ text: turn.answer })));
      await step(win, "chat", async () => {
        await session.click(await session.find(nav("对话")));
        for (const [index, turn] of kTurns.entries()) {
          await session.click(await session.find(css("form textarea")));
          await session.typeKeys(`${turn.user}${kEnter}`);
          await until(session, `answer ${index + 1}`, async () => (await session.findAll(xpath('//*[@role="group" and @aria-label="回答操作"]'))).length === index + 1, 60_000);
        }
        await session.find(xpath('//h2[contains(@class,"session-heading") and normalize-space(.)="海边图文"]'), 30_000);
      });

      const exported = async (extension: string) => {
        await until(session, `the ${extension} export`, async () => fs.readdirSync(outside).some((name) => name.endsWith(extension)));
        return fs.readFileSync(path.join(outside, fs.readdirSync(outside).find((name) => name.endsWith(extension))!), "utf8");
      };
      let markdown = "";
      let json = "";
      await step(win, "export", async () => {
        for (const [item, extension] of [["导出为 Markdown", ".md"], ["导出为 JSON", ".json"]] as const) {
          await session.click(await session.find(within("对话工具栏", "button", "导出")));
          await session.click(await session.find(xpath(`//*[@role="menuitem" and normalize-space(.)=${xpathLiteral(item)}]`)));
          if (extension === ".md") markdown = await exported(extension);
          else json = await exported(extension);
          // The page says where the file went, over the toolbar, until the user dismisses it.
          const notice = await session.find(xpath(`//*[contains(normalize-space(.),${xpathLiteral(`对话已导出到 ${outside}/`)})]`));
          expect(await session.text(notice)).toContain(extension);
          await session.click(await session.findByRole("button", "知道了"));
          await until(session, "the notice dismissed", async () => (await session.findAll(css(".ui-toast"))).length === 0);
        }
      });
      expect(markdown).toContain("# 海边图文");
      for (const turn of kTurns) {
        expect(markdown).toContain(`## 你\n\n${turn.user}`);
        expect(markdown).toContain(turn.answer);
      }
      const conversation = JSON.parse(json) as { title: string; messages: { role: string; text: string }[] };
      expect(conversation.title).toBe("海边图文");
      expect(conversation.messages.map((message) => [message.role, message.text])).toEqual(
        kTurns.flatMap((turn) => [["user", turn.user], ["assistant", turn.answer]]),
      );

      const post = path.join(manuscripts, "窗口图文");
      const bodies = () =>
        fs.existsSync(post)
          ? fs.readdirSync(post, { recursive: true, encoding: "utf8" }).filter((name) => name.endsWith(".md")).map((name) => readOr(path.join(post, name)))
          : [];
      await step(win, "post", async () => {
        const groups = await session.findAll(xpath('//*[@role="group" and @aria-label="回答操作"]'));
        const make = await session.waitFor(async () => {
          const buttons = await session.findAll(xpath(`(//*[@role="group" and @aria-label="回答操作"])[${groups.length}]//button[@aria-label="生成图文" or @title="生成图文" or normalize-space(.)="生成图文"]`));
          return buttons[0];
        });
        await session.click(make);
        await until(session, "the post opened", async () => (await hashOf(session)) === "#/manuscripts?open=窗口图文");
        await until(session, "the post's body", async () => bodies().includes(kTurns[1]!.answer));
      });
      expect(fs.existsSync(path.join(post, "manifest.json"))).toBe(true);
      // The page's thumbnail is the whole page made small: its ink (the title and the
      // line under it) lies in the upper left, well inside the picture's edges.
      let ink: { width: number; height: number; left: number; right: number; top: number; bottom: number } | undefined;
      await step(win, "thumbnail", async () => {
        // WebDriver answers a script's undefined as null.
        ink = await session.waitFor(async () => (await session.execute<typeof ink | null>(kThumbnailInk)) ?? undefined, 30_000, "the page's thumbnail drawn");
        await session.screenshot("window-loop-post");
      });
      expect(ink!.right / ink!.width, JSON.stringify(ink)).toBeLessThan(0.8);
      expect(ink!.bottom / ink!.height, JSON.stringify(ink)).toBeLessThan(0.5);

      let runId: string | null = null;
      let before = new Set<string>();
      await step(win, "schedule", async () => {
        await session.click(await session.findByRole("button", "安排发布", 60_000));
        await until(session, "the Kestrix screen", async () => (await hashOf(session)).startsWith("#/kestrix"));
        const name = await session.find(field("任务名称"));
        await until(session, "the task's name", async () => (await session.property(name, "value")) === "发布：窗口图文");
        expect(String(await session.property(await session.find(field("要做什么")), "value"))).toContain("文件：窗口图文");
        await session.screenshot("window-loop-publish-prefilled");
        await session.click(await session.findByRole("button", "启动运行器"));
        await session.click(await session.findByRole("button", "预览"));
        await session.click(await session.find(within("预览结果", "button", "保存为草稿")));
        await session.click(await session.find(within("待你确认的草稿", "button", "确认创建")));
        const task = xpath('//ul[@aria-label="定时任务"]/li[contains(normalize-space(.),"发布：窗口图文")]');
        await session.find(task, 30_000);
        await session.click(await session.find(xpath(`${task.value}//button[normalize-space(.)="立即执行"]`)));
        const run = xpath('//ul[@aria-label="执行记录"]/li[1]');
        await until(session, "the run done", async () =>
          (await session.text(await session.find(xpath(`${run.value}//*[contains(@class,"ui-badge__text")]`)))) === "已完成", 120_000);
        runId = await session.attribute(await session.find(run), "data-run-id");
        before = new Set(markdownIn(manuscripts));
        await session.click(await session.find(xpath(`${run.value}//button[normalize-space(.)="在稿件中打开"]`)));
        await until(session, "the draft opened", async () => /^#\/manuscripts\?open=.+\.md$/.test(await hashOf(session)));
        const content = await session.find(css(".md-editor .cm-content"), 30_000);
        await until(session, "the run's output in the editor", async () => (await session.text(content)).includes(kRunAnswer));
        await session.screenshot("window-loop-run-draft");
      });
      const made = markdownIn(manuscripts).filter((name) => !before.has(name));
      expect(made).toHaveLength(1);
      const draft = readOr(path.join(manuscripts, made[0]!));
      expect(draft).toContain(kRunAnswer);
      // The draft is the creator's text alone, under the task's name: the run's id and its
      // log stay with the run.
      expect(draft.startsWith(`# 发布：窗口图文\n\n${kRunAnswer}`), draft).toBe(true);
      expect(runId).toBeTruthy();
      for (const internal of [runId!, "Kestrix run log", "runs/"]) expect(draft).not.toContain(internal);
      // The run is still reached from its details: back on the Kestrix screen, its row
      // chosen shows its log among the files it made, and that log names what it was asked.
      let runLog = "";
      await step(win, "run-details", async () => {
        await session.click(await session.find(nav("Kestrix"), 30_000));
        const row = xpath(`//ul[@aria-label="执行记录"]/li[@data-run-id=${xpathLiteral(runId!)}]//button[contains(@class,"ui-item-list__open")]`);
        await session.click(await session.find(row, 30_000));
        const log = xpath('//section[contains(@class,"k-detail")]//ul[@aria-label="产出文件"]/li[contains(normalize-space(.),"Kestrix run log")]/code');
        runLog = await session.text(await session.find(log, 30_000));
        await session.screenshot("window-loop-run-details");
      });
      expect(readOr(runLog)).toContain("文件：窗口图文");
      // The run asked the model about the post's file.
      expect(model.chatRequests().some((request) => JSON.stringify(request.body).includes("文件：窗口图文"))).toBe(true);
    } finally {
      await model.close();
    }
  });

  it("reaches every screen from the command menu by keyboard, and shows the home screen empty", async () => {
    const win = await openSetUp();
    const { session } = win;
    await step(win, "home-empty", async () => {
      await session.click(await session.find(nav("工作台"), 60_000));
      await session.find(xpath('//h1[normalize-space(.)="工作台"]'));
      await until(session, "the three first steps", async () => (await session.findAll(css(".home-start__steps > li"))).length === 3);
      await session.screenshot("window-loop-home-empty");
    });
    await step(win, "command-menu", async () => {
      for (const [typed, name, area] of [
        ["知识", "知识库", "knowledge"],
        ["稿件", "稿件", "manuscripts"],
        ["媒体", "媒体", "media"],
        ["kestrix", "Kestrix", "kestrix"],
        ["智能体", "智能体与工具", "agents"],
        ["设置", "设置", "settings"],
        ["对话", "对话", "chat"],
        ["工作台", "工作台", "home"],
      ] as const) {
        await press(session, [`${kControl}k`]);
        await session.find(xpath('//dialog[@aria-label="命令菜单" and @open]'), 15_000);
        // The caret is in the menu's search as it opens.
        await until(session, "the menu's search to have the focus", () => session.execute<boolean>('return document.activeElement?.hasAttribute("cmdk-input") === true;'), 15_000);
        await session.typeKeys(typed);
        await until(session, `${name} chosen`, async () => (await session.execute<string>('return document.querySelector("[cmdk-item][aria-selected=true]")?.textContent ?? "";')).includes(name), 15_000);
        if (area === "knowledge") await session.screenshot("window-loop-command-menu");
        await session.typeKeys(kEnter);
        await until(session, `the ${area} screen`, async () => (await hashOf(session)) === `#/${area}`);
        await session.find(xpath(`//h1[normalize-space(.)=${xpathLiteral(name)}]`));
        await until(session, "the menu closed", async () => (await session.findAll(xpath('//dialog[@aria-label="命令菜单" and @open]'))).length === 0, 15_000);
      }
    });
  });

  it("shows the home screen with work under way, each item one click from its screen", async () => {
    const win = await openSetUp(seedHomeWork);
    const { session } = win;
    await step(win, "home-full", async () => {
      await session.click(await session.find(nav("工作台"), 60_000));
      for (const [name, holds] of [
        ["最近的素材", kHomeWork.material],
        ["在写的稿件", kHomeWork.article],
        ["图文与短视频", kHomeWork.post],
        ["接下来发布", "没有已排期的任务"],
      ] as const) {
        const region = await session.find(card(name));
        await until(session, `${holds} on the home screen`, async () => (await session.text(region)).includes(holds));
      }
      await session.screenshot("window-loop-home-full");
      await session.click(await session.find(xpath(`${card("在写的稿件").value}//button[contains(normalize-space(.),${xpathLiteral(kHomeWork.article)})]`)));
      await until(session, "the article opened", async () => /^#\/manuscripts\?open=/.test(await hashOf(session)));
      await session.find(css(".md-editor .cm-content, .ms-editor textarea, textarea"), 30_000);
    });
  });

  it("opened on an empty library, lists the material and the schedule added meanwhile, with no reload", async () => {
    const win = await openSetUp();
    const { session } = win;
    const holds = (name: string, text: string) =>
      until(session, `${text} on ${name}`, async () => (await session.text(await session.findOne(card(name)))).includes(text));
    await step(win, "home-open", async () => {
      await session.click(await session.find(nav("工作台"), 60_000));
      await until(session, "the three first steps", async () => (await session.findAll(css(".home-start__steps > li"))).length === 3);
      // Set on the page shown now: a reload would lose it.
      await session.execute("window.homeMark = 1; return true;");
    });
    await step(win, "home-material-added", async () => {
      await aside(session, [
        { channel: "knowledge:ingest-entry", payload: { kind: "text-note", source: { appId: "manual" }, content: { title: kLater.material, text: "窗边的位置。" } } },
      ]);
      await holds("最近的素材", kLater.material);
    });
    await step(win, "home-task-scheduled", async () => {
      const intent = { name: kLater.task, prompt: `${kLater.task}的内容`, mode: "interval", intervalMinutes: 600, creatorMode: "ui-manual" };
      await aside(session, [
        { channel: "kestrix:task-preview", payload: { intent }, keep: { token: "previewToken" } },
        { channel: "kestrix:task-create", payload: { intent, previewToken: "@token" }, keep: { draft: "draftId" } },
        { channel: "kestrix:task-confirm", payload: { draftId: "@draft", confirm: true } },
      ]);
      await holds("接下来发布", kLater.task);
    });
    expect(await session.text(await session.findOne(card("在写的稿件")))).toContain("还没有稿件");
    expect(await session.execute<number | undefined>("return window.homeMark;")).toBe(1);
    expect(await hashOf(session)).toBe("#/home");
    await session.screenshot("window-loop-home-kept-current");
  });
});
