// The memory form's own check: an empty memory is refused at its field, tied to it for a
// screen reader, with the focus moved there and nothing sent.
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { t } from "../i18n";
import { MemoryForm } from "./MemoryForm";

afterEach(cleanup);

describe("the memory form", () => {
  it("says at the content field that a memory needs words, and sends once it has them", async () => {
    const user = userEvent.setup();
    const onSubmit = vi.fn(() => Promise.resolve());
    render(<MemoryForm submitLabel="save" onSubmit={onSubmit} />);
    await user.click(screen.getByRole("button", { name: "save" }));
    const content = screen.getByRole("textbox", { name: t("agents.memory.content") });
    expect(content.getAttribute("aria-invalid")).toBe("true");
    const described = (content.getAttribute("aria-describedby") ?? "").split(" ").map((id) => document.getElementById(id)?.textContent);
    expect(described).toContain(t("agents.memory.contentRequired"));
    expect(document.activeElement).toBe(content);
    expect(onSubmit).not.toHaveBeenCalled();

    await user.type(content, "likes short titles");
    expect(content.getAttribute("aria-invalid")).toBeNull();
    await user.click(screen.getByRole("button", { name: "save" }));
    expect(onSubmit).toHaveBeenCalledWith({ content: "likes short titles", type: "general", tags: [] });
  });
});
