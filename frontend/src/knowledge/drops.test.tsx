// Files dropped and pasted on the knowledge and media lists, against a fake back end:
// what each list sends, and the report of every file that the screen reader hears.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { t } from "../i18n";
import { channelOf, FakeBridge, payloadOf } from "../ipc/fakeBridge";
import { importDroppedPictures } from "../library/drops";
import { DropZone, droppedFiles } from "../ui";
import { importDroppedDocuments } from "./drops";

afterEach(() => {
  cleanup();
  delete window.__VANTOR_IPC__;
});

const file = (name: string, type = "") => new File(name.startsWith("blank") ? [] : [`bytes of ${name}`], name, { type });

function dropOn(target: Element, files: File[]) {
  const dataTransfer = { types: ["Files"], files, items: [], dropEffect: "none" };
  fireEvent.dragEnter(target, { dataTransfer });
  fireEvent.dragOver(target, { dataTransfer });
  fireEvent.drop(target, { dataTransfer });
}

const report = () => screen.getByRole("status");

// A directory as the engines hand it out: entries in batches, the last one empty.
function folder(name: string, fullPath: string, children: FileSystemEntry[]): FileSystemEntry {
  return {
    name, fullPath, isFile: false, isDirectory: true,
    createReader: () => {
      let given = false;
      return { readEntries: (done: (entries: FileSystemEntry[]) => void) => done(given ? [] : ((given = true), children)) };
    },
  } as unknown as FileSystemEntry;
}
const entry = (fullPath: string) => {
  const name = fullPath.split("/").pop()!;
  return { name, fullPath, isFile: true, isDirectory: false, file: (done: (f: File) => void) => done(file(name)) } as unknown as FileSystemEntry;
};

describe("what a drop holds", () => {
  it("walks a dropped folder into its files, leaving hidden ones, beside the loose files", async () => {
    const tree = folder("trip", "/trip", [entry("/trip/a.md"), entry("/trip/.DS_Store"), folder("days", "/trip/days", [entry("/trip/days/b.pdf")])]);
    const loose = file("c.txt");
    const items = [
      { kind: "file", webkitGetAsEntry: () => tree, getAsFile: () => null },
      { kind: "file", webkitGetAsEntry: () => entry("/c.txt"), getAsFile: () => loose },
      { kind: "string", webkitGetAsEntry: () => null, getAsFile: () => null },
    ];
    const found = await droppedFiles({ items, files: [loose] } as unknown as DataTransfer);
    expect(found.map(({ file: f, folder: dir, path }) => [f.name, dir, path])).toEqual([
      ["a.md", "trip", "trip/a.md"],
      ["b.pdf", "trip", "trip/days/b.pdf"],
      ["c.txt", undefined, undefined],
    ]);
  });
});

describe("a drop on the knowledge list", () => {
  it("writes each file, registers the written copies as one source, lets the copies go, and reports each file", async () => {
    const bridge = new FakeBridge((_command, args) => {
      const payload = payloadOf(args) as Record<string, unknown>;
      switch (channelOf(args)) {
        case "chat:create-inline-attachment":
          if (payload.fileName === "huge.mov") throw new Error("文件太大，无法添加");
          return { success: true, attachment: { id: `att-${String(payload.fileName)}`, absolutePath: `/ws/tmp/${String(payload.fileName)}` } };
        case "knowledge:ingest-document-source":
          return { success: true, source: { id: "s1", kind: "copied-file", name: "Imported Files" } };
        default:
          return { success: true };
      }
    }).install();
    render(
      <DropZone hint={t("knowledge.drop.hint")} importFiles={importDroppedDocuments}>
        <p>list</p>
      </DropZone>,
    );
    const zone = screen.getByText("list").parentElement!;
    fireEvent.dragEnter(zone, { dataTransfer: { types: ["Files"] } });
    expect(screen.getByText(t("knowledge.drop.hint"))).toBeTruthy();
    dropOn(zone, [file("guide.pdf", "application/pdf"), file("huge.mov", "video/quicktime"), file("notes.md")]);
    expect(screen.queryByText(t("knowledge.drop.hint"))).toBeNull();

    await waitFor(() => expect(report().textContent).toContain(t("ui.drop.summary", { imported: 2, skipped: 1 })));
    const lines = screen.getByRole("list", { name: t("ui.drop.files") }).querySelectorAll("li");
    expect(Array.from(lines, (line) => line.textContent)).toEqual([
      t("ui.drop.skipped", { name: "huge.mov", reason: "文件太大，无法添加" }),
      t("ui.drop.imported", { name: "guide.pdf" }),
      t("ui.drop.imported", { name: "notes.md" }),
    ]);
    const sent = bridge.calls.map((call) => [channelOf(call.args), payloadOf(call.args)]);
    expect(sent.filter(([channel]) => channel === "knowledge:ingest-document-source").map(([, payload]) => payload)).toEqual([
      { kind: "copied-file", paths: ["/ws/tmp/guide.pdf", "/ws/tmp/notes.md"] },
    ]);
    expect(sent.find(([channel]) => channel === "chat:discard-attachments")?.[1]).toEqual({
      attachments: [
        { id: "att-guide.pdf", absolutePath: "/ws/tmp/guide.pdf" },
        { id: "att-notes.md", absolutePath: "/ws/tmp/notes.md" },
      ],
    });

    fireEvent.click(screen.getByRole("button", { name: t("ui.dismiss") }));
    expect(report().textContent).toBe("");

    // A second drop while the first is imported is imported after it, and both are reported.
    dropOn(zone, [file("one.md")]);
    dropOn(zone, [file("two.md"), file("blank.md")]);
    await waitFor(() => expect(report().textContent).toContain(t("ui.drop.summary", { imported: 2, skipped: 1 })));
    expect(Array.from(screen.getByRole("list", { name: t("ui.drop.files") }).querySelectorAll("li"), (line) => line.textContent)).toEqual([
      t("ui.drop.imported", { name: "one.md" }),
      t("ui.drop.skipped", { name: "blank.md", reason: t("ui.drop.empty") }),
      t("ui.drop.imported", { name: "two.md" }),
    ]);
  });
});

describe("a drop or a paste on the media list", () => {
  it("imports each picture by its bytes under its own name, and skips what is no picture or the back end refuses", async () => {
    const bridge = new FakeBridge((_command, args) => {
      if (channelOf(args) !== "knowledge:ingest-media-assets") return { success: true, assets: [], total: 0 };
      const [item] = (payloadOf(args) as { items: { source: string; title: string }[] }).items;
      if (item!.title === "broken") return { success: false, error: "未找到可用的图片源" };
      return { success: true, assets: [{ id: item!.title }], imported: item!.title === "again" ? 0 : 1, reused: item!.title === "again" ? 1 : 0 };
    }).install();
    render(
      <DropZone hint={t("knowledge.library.drop.hint")} importFiles={importDroppedPictures} pastePictures>
        <p>media</p>
      </DropZone>,
    );
    dropOn(screen.getByText("media"), [file("holiday.png", "image/png"), file("again.jpg", "image/jpeg"), file("script.txt", "text/plain"), file("broken.png", "image/png")]);
    await waitFor(() => expect(report().textContent).toContain(t("ui.drop.summary", { imported: 2, skipped: 2 })));
    const lines = Array.from(screen.getByRole("list", { name: t("ui.drop.files") }).querySelectorAll("li"), (line) => line.textContent);
    expect(lines[0]).toBe(t("ui.drop.imported", { name: "holiday.png" }));
    expect(lines[1]).toBe(t("ui.drop.importedNote", { name: "again.jpg", note: t("knowledge.library.drop.reused") }));
    expect(lines[2]).toBe(t("ui.drop.skipped", { name: "script.txt", reason: t("knowledge.library.drop.notPicture") }));
    expect(lines[3]).toMatch(/^broken\.png/);
    const sources = bridge.calls
      .filter((call) => channelOf(call.args) === "knowledge:ingest-media-assets")
      .map((call) => (payloadOf(call.args) as { items: { source: string; title: string }[] }).items[0]!);
    expect(sources.map((item) => item.title)).toEqual(["holiday", "again", "broken"]);
    expect(sources[0]!.source).toBe(`data:image/png;base64,${btoa("bytes of holiday.png")}`);

    // A picture pasted outside a text field goes the same road; one pasted into a field is the field's.
    const calls = bridge.calls.length;
    const input = document.body.appendChild(document.createElement("input"));
    fireEvent.paste(input, { clipboardData: { files: [file("image.png", "image/png")] } });
    expect(bridge.calls.length).toBe(calls);
    fireEvent.paste(document.body, { clipboardData: { files: [file("image.png", "image/png")] } });
    await waitFor(() => expect(report().textContent).toContain(t("ui.drop.imported", { name: "image.png" })));
    input.remove();
  });
});
