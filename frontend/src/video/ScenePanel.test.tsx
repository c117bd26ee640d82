// The scene's save against a scene another writer saved since, through the DOM: the
// refusal shows both versions and holds the fields until the user picks; keeping theirs
// saves over the version shown, taking the stored one reads it again, and merging by
// hand keeps the user's fields editable and saves them over the stored version.
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../i18n";
import { ManuscriptConflict } from "../ipc/manuscripts";
import type { JsonObject } from "./project";
import { ScenePanel, type SceneSave } from "./ScenePanel";

beforeAll(() => setLanguage("en"));
afterEach(cleanup);

const sceneOf = (title: string, overlay: string): JsonObject => ({
  title,
  width: 1920,
  height: 1080,
  fps: 30,
  backgroundColor: "#000000",
  scenes: [{ id: "s1", overlayTitle: overlay, overlayBody: "" }],
  clips: [{ id: "c1" }],
});

const theirs = sceneOf("Theirs", "Their opening");
const refusal = () => new ManuscriptConflict("changed elsewhere", JSON.stringify(theirs), "v2");

function setup(answers: Awaited<ReturnType<SceneSave>>[]) {
  const onSave = vi.fn<SceneSave>(async () => answers.shift() ?? true);
  const onReload = vi.fn(async () => {
    view.rerender(<ScenePanel scene={theirs} version="v2" busy={false} onSave={onSave} onReload={onReload} />);
  });
  const view = render(<ScenePanel scene={sceneOf("Mine", "Opening")} version="v1" busy={false} onSave={onSave} onReload={onReload} />);
  return { onSave, onReload, view };
}

async function saveWithTitle(title: string) {
  const field = screen.getByRole("textbox", { name: "Title" });
  await userEvent.clear(field);
  await userEvent.type(field, title);
  await userEvent.click(screen.getByRole("button", { name: "Save scene" }));
}

const conflict = () => screen.getByRole("alert");
const valueOf = (element: HTMLElement) => (element as HTMLInputElement).value;

describe("a scene save refused because another writer saved the scene", () => {
  it("shows both versions as text, holds the fields, and keeping mine saves over the version shown", async () => {
    const { onSave, view } = setup([refusal(), true]);
    await saveWithTitle("My title");
    await waitFor(() => expect(screen.getByTestId("conflict-theirs").textContent).toContain('"title": "Theirs"'));
    expect(onSave.mock.calls[0]![1]).toBe("v1");
    expect(screen.getByTestId("conflict-mine").textContent).toContain('"title": "My title"');
    // Only the fields this panel edits are compared: nothing of the clips.
    expect(screen.getByTestId("conflict-theirs").textContent).not.toContain("clips");
    expect(screen.getByRole("textbox", { name: "Title" }).matches(":disabled")).toBe(true);
    // A state read meanwhile does not replace the user's fields.
    view.rerender(<ScenePanel scene={theirs} version="v2" busy={false} onSave={onSave} onReload={vi.fn()} />);
    expect(valueOf(screen.getByRole("textbox", { name: "Title" }))).toBe("My title");

    await userEvent.click(within(conflict()).getByRole("button", { name: "Keep my version" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(onSave).toHaveBeenCalledTimes(2);
    expect(onSave.mock.calls[1]).toEqual([onSave.mock.calls[0]![0], "v2"]);
    expect(screen.getByRole("status").textContent).toBe("Scene saved");
  });

  it("taking the stored scene reads it again and fills the fields from it", async () => {
    const { onSave, onReload } = setup([refusal()]);
    await saveWithTitle("My title");
    await userEvent.click(within(await screen.findByRole("alert")).getByRole("button", { name: "Use the file's version" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(onReload).toHaveBeenCalledTimes(1);
    // The stored scene arrives after the choice closes: the fields are filled once it has.
    await waitFor(() => expect(valueOf(screen.getByRole("textbox", { name: "Title" }))).toBe("Theirs"));
    expect(valueOf(screen.getByRole("textbox", { name: "Overlay title" }))).toBe("Their opening");
    expect(onSave).toHaveBeenCalledTimes(1);
  });

  it("merging by hand keeps the other version in view and saves the edited fields over it", async () => {
    const { onSave } = setup([refusal(), true]);
    await saveWithTitle("My title");
    await userEvent.click(within(await screen.findByRole("alert")).getByRole("button", { name: "Merge by hand" }));
    expect(screen.getByRole("heading", { name: "Merging by hand" })).toBeTruthy();
    expect(screen.getByTestId("conflict-theirs").textContent).toContain("Their opening");
    expect(screen.queryByTestId("conflict-mine")).toBeNull();
    const overlay = screen.getByRole("textbox", { name: "Overlay title" });
    expect(overlay.matches(":disabled")).toBe(false);
    await userEvent.clear(overlay);
    await userEvent.type(overlay, "Their opening, and mine");
    await userEvent.click(screen.getByRole("button", { name: "Save scene" }));
    await waitFor(() => expect(screen.queryByRole("heading", { name: "Merging by hand" })).toBeNull());
    const [patch, version] = onSave.mock.calls[1]!;
    expect(version).toBe("v2");
    expect(patch).toMatchObject({ title: "My title", scenes: [{ id: "s1", overlayTitle: "Their opening, and mine" }] });
  });
});
