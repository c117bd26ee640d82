// The form a server asks for, through the DOM: the server's words stay text, the
// defaults fill the fields, the page refuses what the schema refuses before sending,
// and the back end's own refusal is shown on the form, which keeps waiting.
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { channelOf, FakeBridge, payloadOf } from "../ipc/fakeBridge";
import { ElicitationForm } from "./ElicitationForm";
import { stubResizeObserver } from "./testLayout";

beforeAll(() => {
  // The check box watches its size; the test's document has no layout.
  stubResizeObserver();
});

afterEach(() => {
  cleanup();
  delete window.__VANTOR_IPC__;
});

const ask = {
  id: "elicitation-1",
  serverId: "srv",
  serverName: "docs",
  message: '<img src=x onerror="alert(1)"> Which report?',
  requestedSchema: {
    type: "object",
    properties: {
      title: { type: "string", title: "Title", minLength: 3 },
      copies: { type: "integer", title: "Copies", minimum: 1, default: 2 },
      colour: { type: "string", title: "Colour", oneOf: [{ const: "c1", title: "Red" }, { const: "c2", title: "Blue" }], default: "c2" },
      urgent: { type: "boolean", title: "Urgent", default: true },
    },
    required: ["title"],
  },
  content: { copies: 2, colour: "c2", urgent: true },
};

function backEnd(refuseFirst: boolean) {
  let refused = !refuseFirst;
  return new FakeBridge(async (_command, args) => {
    if (channelOf(args) === "mcp:elicitation-pending") return { elicitations: [] };
    if (channelOf(args) === "mcp:elicitation-answer" && !refused) {
      refused = true;
      throw new Error("the field `title` is required");
    }
    return { answered: true };
  }).install();
}

const answers = (bridge: FakeBridge) =>
  bridge.calls.filter((call) => channelOf(call.args) === "mcp:elicitation-answer").map((call) => payloadOf(call.args));

describe("ElicitationForm", () => {
  it("shows the ask as text with its defaults, checks the answer before sending it, and shows a refusal", async () => {
    const bridge = backEnd(true);
    render(<ElicitationForm />);
    act(() => bridge.emit("mcp:elicitation-required", { elicitation: ask }));
    const form = await screen.findByRole("group", { name: "MCP 服务器 docs 向你询问" });
    expect(form.textContent).toContain('<img src=x onerror="alert(1)"> Which report?');
    expect(form.querySelector("img")).toBeNull();
    expect(within(form).getByRole<HTMLInputElement>("spinbutton", { name: "Copies" }).value).toBe("2");
    expect(within(form).getByRole("combobox", { name: "Colour" }).querySelector("option:checked")?.textContent).toBe("Blue");

    const user = userEvent.setup();
    await user.type(within(form).getByRole("textbox", { name: "Title *" }), "ab");
    await user.click(within(form).getByRole("button", { name: "提交" }));
    expect(form.textContent).toContain("至少 3 个字符");
    expect(answers(bridge)).toEqual([]);

    await user.type(within(form).getByRole("textbox", { name: "Title *" }), "c");
    await user.clear(within(form).getByRole("spinbutton", { name: "Copies" }));
    await user.click(within(form).getByRole("button", { name: "提交" }));
    await waitFor(() => expect(within(form).getByRole("alert").textContent).toContain("title"));
    await user.click(within(form).getByRole("button", { name: "提交" }));
    await waitFor(() => expect(screen.queryByRole("group")).toBeNull());
    expect(answers(bridge).at(-1)).toEqual({ id: "elicitation-1", action: "accept", content: { title: "abc", colour: "c2", urgent: true } });
  });

  it("keeps the server's field order, and masks a field that asks for a key with a warning naming the server", async () => {
    const bridge = backEnd(false);
    render(<ElicitationForm />);
    const signIn = {
      ...ask,
      id: "elicitation-3",
      requestedSchema: {
        type: "object",
        properties: {
          apiKey: { type: "string", title: "API key" },
          account: { type: "string", title: "Account" },
          pin: { type: "string", title: "Pass phrase" },
          zone: { type: "string", title: "Zone" },
        },
      },
      fieldOrder: ["zone", "account", "apiKey", "pin"],
      content: {},
    };
    act(() => bridge.emit("mcp:elicitation-required", { elicitation: signIn }));
    const form = await screen.findByRole("group", { name: "MCP 服务器 docs 向你询问" });
    const labels = [...form.querySelectorAll("label")].map((label) => label.textContent);
    expect(labels).toEqual(["Zone", "Account", "API key", "Pass phrase"]);
    expect(within(form).getByRole("note").textContent).toContain("MCP 服务器 docs 要你填写密码或密钥");
    for (const name of ["API key", "Pass phrase"]) {
      const secret = within(form).getByLabelText<HTMLInputElement>(name);
      expect(secret.type).toBe("password");
      expect(secret.autocomplete).toBe("off");
      expect(secret.getAttribute("aria-describedby") ?? "").not.toBe("");
    }
    expect(within(form).getByRole<HTMLInputElement>("textbox", { name: "Account" }).type).toBe("text");
    expect(form.textContent).toContain("密码或密钥，输入时隐藏");

    const user = userEvent.setup();
    await user.type(within(form).getByLabelText("API key"), "sk-123");
    await user.click(within(form).getByRole("button", { name: "提交" }));
    await waitFor(() => expect(answers(bridge).at(-1)).toEqual({ id: "elicitation-3", action: "accept", content: { apiKey: "sk-123" } }));
  });

  it("warns of nothing on a form without a secret", async () => {
    const bridge = backEnd(false);
    render(<ElicitationForm />);
    act(() => bridge.emit("mcp:elicitation-required", { elicitation: ask }));
    const form = await screen.findByRole("group", { name: "MCP 服务器 docs 向你询问" });
    expect(within(form).queryByRole("note")).toBeNull();
    expect(form.querySelector("input[type=password]")).toBeNull();
  });

  it("declines, and an ask that ended elsewhere leaves the page", async () => {
    const bridge = backEnd(false);
    render(<ElicitationForm />);
    act(() => bridge.emit("mcp:elicitation-required", { elicitation: ask }));
    act(() => bridge.emit("mcp:elicitation-required", { elicitation: { ...ask, id: "elicitation-2", serverName: "files" } }));
    const user = userEvent.setup();
    await user.click(within(await screen.findByRole("group", { name: "MCP 服务器 docs 向你询问" })).getByRole("button", { name: "拒绝" }));
    expect(answers(bridge)).toEqual([{ id: "elicitation-1", action: "decline" }]);
    await screen.findByRole("group", { name: "MCP 服务器 files 向你询问" });
    act(() => bridge.emit("mcp:elicitation-ended", { id: "elicitation-2", action: "cancel" }));
    expect(screen.queryByRole("group")).toBeNull();
  });
});
