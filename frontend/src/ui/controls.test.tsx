// The system's controls as a keyboard and screen-reader user meets them.
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { Checkbox, IconButton, Switch, Tabs, ToggleGroup } from "./controls";
import { Menu } from "./Menu";
import { ChatIcon, SettingsIcon } from "./icons";

beforeAll(() => {
  // The menu's positioning watches sizes; the test's document has no layout.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});
afterEach(cleanup);

describe("the system's controls", () => {
  it("a switch and a checkbox are named by their label and flip with Space", async () => {
    const user = userEvent.setup();
    function Both() {
      const [on, setOn] = useState(false);
      const [ticked, setTicked] = useState(true);
      return (
        <>
          <Switch label="自动保存" hint="每次修改后保存" checked={on} onChange={setOn} />
          <Checkbox label="包含引用" checked={ticked} onChange={setTicked} />
        </>
      );
    }
    render(<Both />);
    const toggle = screen.getByRole("switch", { name: "自动保存" });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    expect(toggle.getAttribute("aria-describedby")).toBeTruthy();
    await user.tab();
    expect(document.activeElement).toBe(toggle);
    await user.keyboard(" ");
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    const box = screen.getByRole("checkbox", { name: "包含引用" });
    expect(box.getAttribute("aria-checked")).toBe("true");
    await user.click(screen.getByText("包含引用"));
    expect(box.getAttribute("aria-checked")).toBe("false");
  });

  it("tabs move with the arrow keys and show only the open panel", async () => {
    const user = userEvent.setup();
    function Three() {
      const [open, setOpen] = useState("a");
      return (
        <Tabs
          label="素材"
          value={open}
          onChange={setOpen}
          tabs={[
            { id: "a", label: "图片", content: <p>图片面板</p> },
            { id: "b", label: "视频", content: <p>视频面板</p> },
          ]}
        />
      );
    }
    render(<Three />);
    expect(screen.getByRole("tablist", { name: "素材" })).toBeTruthy();
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole("tab", { name: "图片" }));
    await user.keyboard("{ArrowRight}");
    expect(screen.getByRole("tab", { name: "视频" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByRole("tabpanel").textContent).toBe("视频面板");
  });

  it("a menu opens from its button with the keyboard, runs the chosen item and skips a disabled one", async () => {
    const user = userEvent.setup();
    const rename = vi.fn();
    const remove = vi.fn();
    render(
      <Menu
        label="对话操作"
        icon={SettingsIcon}
        items={[
          { label: "重命名", onSelect: rename },
          { label: "导出", disabled: true, onSelect: vi.fn() },
          { label: "删除", danger: true, onSelect: remove },
        ]}
      />,
    );
    const trigger = screen.getByRole("button", { name: "对话操作" });
    trigger.focus();
    await user.keyboard("{Enter}");
    const items = await screen.findAllByRole("menuitem");
    expect(items.map((item) => item.textContent)).toEqual(["重命名", "导出", "删除"]);
    await user.keyboard("{ArrowDown}{ArrowDown}{Enter}");
    expect(remove).toHaveBeenCalledTimes(1);
    expect(rename).not.toHaveBeenCalled();
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("a menu given its items as a function makes them only while it is open", async () => {
    const user = userEvent.setup();
    const chosen = vi.fn();
    const items = vi.fn(() => [
      { label: "第一段", onSelect: () => chosen(1) },
      { label: "第二段", onSelect: () => chosen(2) },
    ]);
    const { rerender } = render(<Menu label="复制代码" icon={SettingsIcon} items={items} />);
    rerender(<Menu label="复制代码" icon={SettingsIcon} items={items} />);
    expect(items).not.toHaveBeenCalled();
    await user.click(screen.getByRole("button", { name: "复制代码" }));
    await user.click(await screen.findByRole("menuitem", { name: "第二段" }));
    expect(chosen).toHaveBeenCalledWith(2);
    expect(screen.queryByRole("menu")).toBeNull();
    const made = items.mock.calls.length;
    rerender(<Menu label="复制代码" icon={SettingsIcon} items={items} />);
    expect(items).toHaveBeenCalledTimes(made);
  });

  it("an icon button carries its name for screen readers, and the state its caller gives it", async () => {
    const click = vi.fn();
    render(<IconButton icon={ChatIcon} label="收起导航" aria-expanded={true} onClick={click} />);
    const button = screen.getByRole("button", { name: "收起导航" });
    expect(button.getAttribute("aria-expanded")).toBe("true");
    await userEvent.setup().click(button);
    expect(click).toHaveBeenCalledTimes(1);
  });

  it("a toggle group is one named group where only the chosen button reads as pressed", async () => {
    const user = userEvent.setup();
    function Kinds() {
      const [kind, setKind] = useState("image");
      return (
        <ToggleGroup
          label="类型"
          value={kind}
          onChange={setKind}
          choices={[
            { value: "image", label: "图片" },
            { value: "video", label: "视频" },
          ]}
        />
      );
    }
    render(<Kinds />);
    const group = screen.getByRole("group", { name: "类型" });
    const pressed = () => Array.from(group.querySelectorAll("button"), (button) => `${button.textContent}:${button.getAttribute("aria-pressed")}`);
    expect(pressed()).toEqual(["图片:true", "视频:false"]);
    await user.tab();
    await user.tab();
    await user.keyboard(" ");
    expect(pressed()).toEqual(["图片:false", "视频:true"]);
  });
});
