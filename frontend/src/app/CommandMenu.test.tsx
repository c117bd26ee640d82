// The command menu's knowledge hits against a fake back end: the hits shown are those of
// the text typed last, whatever order the answers come back in, and "nothing matched" is
// said only when the knowledge base has nothing either.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { stubResizeObserver } from "../chat/testLayout";
import { t } from "../i18n";
import { channelOf, FakeBridge, payloadOf } from "../ipc/fakeBridge";
import { CommandMenu } from "./CommandMenu";

beforeAll(() => {
  stubResizeObserver();
  Element.prototype.scrollIntoView ??= () => {};
  // The test document's dialogs do not open as modals on their own.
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

const hit = (title: string, word: string) => ({ kind: "note", title, path: "content.md", snippet: `a ${word} here`, passage: `a ${word} here` });

describe("the command menu's knowledge hits", () => {
  it("shows the hits of the text typed last, and says nothing matched only when nothing did", async () => {
    // The first text's answer comes back after the second's.
    new FakeBridge(async (_command, args) => {
      if (channelOf(args) !== "knowledge:grep") return {};
      const query = (payloadOf(args) as { query: string }).query;
      if (query === "figs") await new Promise((resolve) => setTimeout(resolve, 600));
      if (query === "nothing-at-all") return { hits: [] };
      return { hits: [hit(query === "figs" ? "Old answer" : "Market day", query)] };
    }).install();
    render(<CommandMenu open onClose={() => {}} onToggleNav={() => {}} onShowShortcuts={() => {}} />);
    const input = screen.getByPlaceholderText(t("shell.commands.placeholder"));
    fireEvent.change(input, { target: { value: "figs" } });
    // Past the pause that sends the first search, then the second text.
    await act(() => new Promise((resolve) => setTimeout(resolve, 300)));
    fireEvent.change(input, { target: { value: "figsword" } });
    await vi.waitFor(() => expect(document.querySelector(".command-menu__hit-name")?.textContent).toBe("Market day"));
    expect(screen.queryByText(t("shell.commands.none"))).toBeNull();
    await act(() => new Promise((resolve) => setTimeout(resolve, 700)));
    expect([...document.querySelectorAll(".command-menu__hit-name")].map((name) => name.textContent)).toEqual(["Market day"]);

    fireEvent.change(input, { target: { value: "nothing-at-all" } });
    await vi.waitFor(() => expect(screen.getByText(t("shell.commands.none"))).toBeTruthy());
    expect(document.querySelectorAll(".command-menu__hit")).toHaveLength(0);
  });
});
