// The header's model badge and the action beside it, for each state a model can be in.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../i18n";
import { FakeBridge } from "../ipc/fakeBridge";
import { ReadinessBadge } from "./ReadinessBadge";
import { readiness } from "./stores";

afterEach(() => {
  cleanup();
  setLanguage("zh-CN");
  delete window.__VANTOR_IPC__;
});

const state = (ready: boolean, checked: boolean, reason = ready ? "ready" : "missing_source") => ({
  ready,
  checked,
  reason,
  mode: ready ? "custom" : "none",
  model: ready ? "stub-model" : "",
});

const cases = [
  { name: "no model", language: "zh-CN", value: state(false, false), badge: "还没有配置模型来源", link: "去配置模型" },
  { name: "no model", language: "en", value: state(false, false), badge: "no model source is set up", link: "Set up a model" },
  { name: "untested", language: "zh-CN", value: state(true, false), badge: "尚未测试连接", link: "去测试连接" },
  { name: "untested", language: "en", value: state(true, false), badge: "connection not tested yet", link: "Test the connection" },
  { name: "tested", language: "zh-CN", value: state(true, true), badge: "模型已就绪", link: undefined },
  { name: "tested", language: "en", value: state(true, true), badge: "Model ready", link: undefined },
] as const;

describe("the model badge", () => {
  it.each(cases)("$name ($language): says $badge and offers $link", async ({ language, value, badge, link }) => {
    setLanguage(language);
    new FakeBridge(() => value).install();
    render(<ReadinessBadge offerSetup />);
    await act(() => readiness.reload());
    expect(screen.getByTestId("readiness-badge").textContent).toContain(badge);
    const links = screen.queryAllByRole("link").map((element) => element.textContent);
    expect(links).toEqual(link ? [link] : []);
  });
});
