// A long answer in the real desktop window (vantor-desktop --automation under a virtual
// display, driven through WebKitWebDriver): what crosses from the back end into the page
// for it, counted where the window hands each event to the page, and what the page shows
// of it. The window sends the page only the events it listens for, so the answer's text
// arrives once as it streams and once whole at its end, and none of the older chat events
// that repeat it.
import { describe, expect, it } from "vitest";
import { configureStubSource, createTempHome, longAnswer, startBackend, startModelStub, windowSuite, type ModelStub } from "./harness";
import { css, openWindow } from "./harness/webdriver";

const { missing, held } = windowSuite("the real-window long answer test");

const kEnter = "\uE007";

// Counts, in the page, every event the window hands it: bytes by event name (a runtime
// envelope by its kind), and the bytes of the texts under "content" they carry.
const kCountScript = `
  const counts = { detail: {}, content: 0, done: false };
  window.__crossed = counts;
  const contentBytes = (value) => {
    if (Array.isArray(value)) return value.reduce((sum, item) => sum + contentBytes(item), 0);
    if (!value || typeof value !== "object") return 0;
    let sum = 0;
    for (const [key, item] of Object.entries(value)) sum += key === "content" && typeof item === "string" ? new TextEncoder().encode(item).length : contentBytes(item);
    return sum;
  };
  document.addEventListener("vantor-ipc-event", (event) => {
    const detail = String(event.detail);
    const message = JSON.parse(detail);
    const name = message.event === "runtime:event" ? "runtime:event " + message.payload.eventType : message.event;
    counts.detail[name] = (counts.detail[name] || 0) + new TextEncoder().encode(detail).length;
    counts.content += contentBytes(message);
    if (name === "runtime:event runtime:done") counts.done = true;
  });`;

interface Crossed {
  detail: Record<string, number>;
  content: number;
  done: boolean;
}

describe.skipIf(missing !== undefined)("a long answer in the real window", () => {
  it("reaches the page once as it streams and once whole at its end, and the page shows all of it", async () => {
    let model: ModelStub | undefined = await startModelStub();
    try {
      model.fallback = { text: '{"title":"长回答"}' };
      held.home = createTempHome();
      const setup = await startBackend({ home: held.home });
      await configureStubSource(setup, model.url);
      await setup.stop();
      const first = "FIRST-WORDS-OF-THE-ANSWER";
      const last = "END-OF-THE-LONG-ANSWER";
      const pieces = longAnswer(1024 * 1024, { first, last });
      const answerBytes = pieces.join("").length;
      model.script({ text: pieces });

      held.win = await openWindow({ home: held.home, waitFor: "textarea" });
      const { session } = held.win;
      const failWith = async (what: string, error: unknown): Promise<never> => {
        await session.screenshot(`window-long-answer-failed-${what}`).catch(() => "");
        throw new Error(`${what}: ${String(error)}\n${held.win!.log()}`);
      };
      const logText = () => session.execute<string>(`return document.querySelector('[role="log"]')?.textContent ?? "";`);

      const box = await session.find(css("textarea"), 30_000);
      await session.execute(kCountScript);
      await session.sendKeys(box, `write me a long answer${kEnter}`);
      const crossed = await session
        .waitFor(async () => {
          const counts = await session.execute<Crossed>("return window.__crossed;");
          return counts.done && (await logText()).includes(last) ? counts : undefined;
        }, 180_000, "the end of the answer on screen")
        .catch((error) => failWith("end", error));
      await session.screenshot("window-long-answer-end");
      // Nobody scrolled: the transcript followed the answer to its end.
      await session
        .waitFor(
          async () => (await session.execute<number>(`const log = document.querySelector('[role="log"]'); return log.scrollHeight - log.scrollTop - log.clientHeight;`)) < 80 || undefined,
          15_000,
          "the transcript at the answer's end",
        )
        .catch((error) => failWith("followed", error));

      const crossedBytes = Object.values(crossed.detail).reduce((sum, bytes) => sum + bytes, 0);
      console.log(
        `1 MiB answer (${answerBytes} bytes): ${crossed.content} bytes of its text and ${crossedBytes} bytes of events reached the page; ` +
          `by event ${JSON.stringify(crossed.detail)}`,
      );
      // The text once streamed and once whole at the end; a third copy would make it 3x.
      expect(crossed.content).toBeGreaterThanOrEqual(answerBytes);
      expect(crossed.content).toBeLessThanOrEqual(2 * answerBytes);
      // Each event's frame is small beside 4 KiB of text.
      expect(crossedBytes).toBeLessThan(2.5 * answerBytes);
      // The older events that repeat the answer go to no page that does not listen for them...
      expect(Object.keys(crossed.detail).filter((name) => name.startsWith("chat:response"))).toEqual([]);
      // ...while one the page listens for still comes: the session's new title.
      await session
        .waitFor(async () => (await session.execute<string>(`return document.querySelector(".session-heading")?.textContent ?? "";`)) === "长回答" || undefined, 30_000, "the new title")
        .catch((error) => failWith("title", error));

      // The whole answer is there: its first words, drawn once the transcript is scrolled
      // back to its top. The page renders again before that scroll is reported to it (a
      // draft typed into the composer here, anything that arrives on a loaded machine),
      // and the transcript stays where the user scrolled.
      await session.execute(`
        document.querySelector('[role="log"]').scrollTop = 0;
        const box = document.querySelector("textarea");
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, "下一个问题");
        box.dispatchEvent(new Event("input", { bubbles: true }));`);
      await session.waitFor(async () => (await logText()).includes(first) || undefined, 30_000, "the first words").catch((error) => failWith("start", error));
      await session.screenshot("window-long-answer-start");
    } finally {
      await model?.close();
      model = undefined;
    }
  });
});
