// The list/detail pattern and the toolbar as a keyboard and screen-reader user meets them.
import { cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AddIcon, DeleteIcon, EmptyIcon, RenameIcon } from "./icons";
import { DetailPane, EmptyState, ItemList, ListDetail } from "./ListDetail";
import { Toolbar, ToolbarButton } from "./Toolbar";

afterEach(cleanup);

interface Note {
  id: string;
  title: string;
}

const kNotes: Note[] = ["海边", "山里", "城市", "森林"].map((title, index) => ({ id: `n${index}`, title }));

// A small screen on the pattern: the notes on the left, the chosen one on the right with
// a toolbar that removes it, and an empty state with one action when nothing is chosen.
function Notes({ onAdd = () => {} }: { onAdd?: () => void }) {
  const [notes, setNotes] = useState(kNotes);
  const [chosen, setChosen] = useState<string | null>(null);
  const note = notes.find((entry) => entry.id === chosen);
  return (
    <ListDetail
      label="笔记"
      list={
        <ItemList
          items={notes}
          keyOf={(entry) => entry.id}
          label="笔记列表"
          selectedKey={chosen}
          onSelect={(entry) => setChosen(entry.id)}
          row={(entry) => entry.title}
          actions={(entry) => <button className="ui-button" aria-label={`删除“${entry.title}”`} onClick={() => setNotes(notes.filter((n) => n !== entry))} />}
        />
      }
      detail={
        note ? (
          <DetailPane
            title={note.title}
            onClose={() => setChosen(null)}
            closeLabel="关闭"
            toolbar={
              <Toolbar label="这条笔记">
                <ToolbarButton icon={RenameIcon}>重命名</ToolbarButton>
                <ToolbarButton
                  icon={DeleteIcon}
                  onClick={() => {
                    setNotes(notes.filter((entry) => entry.id !== note.id));
                    setChosen(null);
                  }}
                >
                  删除
                </ToolbarButton>
              </Toolbar>
            }
          >
            <p>{`${note.title}的正文`}</p>
          </DetailPane>
        ) : (
          <EmptyState icon={EmptyIcon} title="选一条笔记" text="它的正文会显示在这里。" action={{ label: "新建笔记", icon: AddIcon, onClick: onAdd }} />
        )
      }
    />
  );
}

const rows = () => within(screen.getByRole("list", { name: "笔记列表" })).getAllByRole("button", { name: /^(海边|山里|城市|森林)$/ });

describe("the list/detail pattern", () => {
  it("is one Tab stop in the list; the arrow keys, Home and End move, Enter shows the row's detail", async () => {
    const user = userEvent.setup();
    render(<Notes />);
    expect(screen.getByRole("group", { name: "笔记" })).toBeTruthy();
    expect(rows().map((row) => row.tabIndex)).toEqual([0, -1, -1, -1]);
    await user.tab();
    expect(document.activeElement).toBe(rows()[0]);
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(document.activeElement).toBe(rows()[2]);
    // The row moved to is the list's stop for Tab now.
    expect(rows().map((row) => row.tabIndex)).toEqual([-1, -1, 0, -1]);
    await user.keyboard("{End}");
    expect(document.activeElement).toBe(rows()[3]);
    await user.keyboard("{ArrowDown}");
    expect(document.activeElement).toBe(rows()[3]);
    await user.keyboard("{Home}{ArrowDown}{Enter}");
    const detail = screen.getByRole("region", { name: "山里" });
    expect(detail.textContent).toContain("山里的正文");
    expect(rows()[1]!.getAttribute("aria-current")).toBe("true");
    expect(rows().filter((row) => row.hasAttribute("aria-current"))).toHaveLength(1);
    // An arrow key from a row's own action moves to the next row too.
    screen.getByRole("button", { name: "删除“海边”" }).focus();
    await user.keyboard("{ArrowDown}");
    expect(document.activeElement).toBe(rows()[1]);
  });

  it("says what to do when nothing is chosen, with its one action", async () => {
    const user = userEvent.setup();
    const onAdd = vi.fn();
    render(<Notes onAdd={onAdd} />);
    expect(screen.getByText("选一条笔记")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "新建笔记" }));
    expect(onAdd).toHaveBeenCalledOnce();
    await user.click(rows()[0]!);
    expect(screen.queryByText("选一条笔记")).toBeNull();
    await user.click(screen.getByRole("button", { name: "关闭" }));
    expect(screen.getByText("选一条笔记")).toBeTruthy();
  });

  it("reaches the toolbar with one Tab, moves through it with the arrow keys, and its action acts on the chosen row", async () => {
    const user = userEvent.setup();
    render(<Notes />);
    await user.click(rows()[2]!);
    const toolbar = screen.getByRole("toolbar", { name: "这条笔记" });
    const [rename, remove] = within(toolbar).getAllByRole("button");
    // From the close button one Tab reaches the toolbar, and one more leaves it.
    screen.getByRole("button", { name: "关闭" }).focus();
    await user.tab();
    expect(document.activeElement).toBe(rename);
    await user.tab();
    expect(toolbar.contains(document.activeElement)).toBe(false);
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(rename);
    await user.keyboard("{ArrowRight}");
    expect(document.activeElement).toBe(remove);
    await user.keyboard("{ArrowRight}");
    expect(document.activeElement).toBe(rename);
    await user.keyboard("{ArrowLeft}{Enter}");
    expect(rows().map((row) => row.textContent)).toEqual(["海边", "山里", "森林"]);
    expect(screen.getByText("选一条笔记")).toBeTruthy();
  });

  it("asks for more again when a page comes in that added no row while its end is in view", () => {
    const onMore = vi.fn();
    const list = (items: Note[]) => (
      <ItemList items={items} keyOf={(note) => note.id} label="笔记" row={(note) => note.title} rowHeight={40} total={10} onMore={onMore} />
    );
    const { rerender } = render(list(kNotes));
    const asked = onMore.mock.calls.length;
    expect(asked).toBeGreaterThan(0);
    // The next page held only rows already listed: the same rows, in a list of its own.
    const page = [...kNotes];
    rerender(list(page));
    expect(onMore.mock.calls.length).toBe(asked + 1);
    // A render that brings no new page asks nothing.
    rerender(list(page));
    expect(onMore.mock.calls.length).toBe(asked + 1);
  });
});
