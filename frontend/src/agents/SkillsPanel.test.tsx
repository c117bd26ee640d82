// The skills and plugins panels over their stores, against a fake back end.
import { cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { t } from "../i18n";
import { channelOf, FakeBridge, payloadOf } from "../ipc/fakeBridge";
import { SkillsPanel } from "./SkillsPanel";

beforeAll(() => {
  // The test's document has the dialog element without its modal methods.
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
    this.removeAttribute("open");
  };
});
afterEach(() => {
  cleanup();
  delete window.__VANTOR_IPC__;
});

const entry = { id: "title-helper", name: "title-helper", author: "someone", description: "Suggests titles", repo: "someone/title-helper" };

describe("the skills panel", () => {
  it("fetches the marketplace only when asked, says why a fetch failed, and marks an install on the refreshed catalogue", async () => {
    const user = userEvent.setup();
    let marketCalls = 0;
    let installed = false;
    const bridge = new FakeBridge((_command, args) => {
      const channel = channelOf(args);
      if (channel === "skills:list") return installed ? [{ name: "title-helper", description: "", location: "/s", disabled: false, isBuiltin: false, sourceScope: "user" }] : [];
      if (channel === "skills:marketplace") {
        marketCalls += 1;
        if (marketCalls === 1) return { success: false, error: "index unreachable" };
        return { skills: [{ ...entry, installed }] };
      }
      if (channel === "skills:market-install") installed = true;
      return {};
    }).install();
    render(<SkillsPanel />);
    await screen.findByText(t("agents.skills.none"));
    expect(marketCalls).toBe(0);

    await user.click(screen.getByRole("button", { name: t("agents.skills.browse") }));
    expect(await screen.findByText(/index unreachable/)).toBeTruthy();
    await user.click(screen.getByRole("button", { name: t("agents.skills.browse") }));
    const market = await screen.findByRole("list", { name: t("agents.skills.market") });
    expect(screen.queryByText(/index unreachable/)).toBeNull();

    await user.click(within(market).getByRole("button", { name: t("agents.skills.install") }));
    const dialog = await screen.findByRole("dialog");
    expect(bridge.calls.some((call) => channelOf(call.args) === "skills:market-install")).toBe(false);
    await user.click(within(dialog).getByRole("button", { name: t("agents.install.confirm") }));
    expect(await screen.findByText(t("agents.skills.installed", { names: "title-helper" }))).toBeTruthy();
    await within(market).findByText(t("agents.skills.alreadyInstalled"));
    expect(within(screen.getByRole("list", { name: t("agents.skills.list") })).getByText("title-helper")).toBeTruthy();
    expect(payloadOf(bridge.calls.find((call) => channelOf(call.args) === "skills:market-install")!.args)).toEqual({ id: "title-helper" });
  });

  it("follows the plugins' change event, and shows a refused switch on the panel", async () => {
    const user = userEvent.setup();
    let list = [{ id: "p1", name: "Cover pack", version: "1.0", description: null, enabled: true }];
    const bridge = new FakeBridge((_command, args) => {
      const channel = channelOf(args);
      if (channel === "skills:list") return [];
      if (channel === "plugins:list") return { plugins: list };
      if (channel === "plugins:set-enabled") return { success: false, error: "plugin is busy" };
      return {};
    }).install();
    render(<SkillsPanel />);
    const plugins = await screen.findByRole("list", { name: t("agents.plugins.title") });
    expect(within(plugins).getByText("Cover pack")).toBeTruthy();

    list = [...list, { id: "p2", name: "Subtitle pack", version: "2.0", description: null, enabled: false }];
    bridge.emit("plugins:changed", {});
    expect(await within(plugins).findByText("Subtitle pack")).toBeTruthy();

    const first = within(plugins).getAllByRole("listitem")[0]!;
    await user.click(within(first).getByRole("button", { name: t("agents.skills.disable") }));
    expect(await screen.findByText(/plugin is busy/)).toBeTruthy();
    expect(within(first).getByText(t("agents.skills.enabled"))).toBeTruthy();
  });
});
