// A form's typed text as the user meets it when its screen closes and opens again.
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { useDraft } from "./drafts";

afterEach(cleanup);

function Form({ draftKey, stored }: { draftKey: string; stored: string }) {
  const [text, setText] = useDraft(draftKey, stored);
  return (
    <form
      onSubmit={(event) => {
        event.preventDefault();
        setText(stored);
      }}
    >
      <label>
        Text
        <input value={text} onChange={(event) => setText(event.target.value)} />
      </label>
      <button type="submit">Send</button>
    </form>
  );
}

const field = () => screen.getByRole<HTMLInputElement>("textbox", { name: "Text" });

function reopen(draftKey: string, stored: string) {
  cleanup();
  render(<Form draftKey={draftKey} stored={stored} />);
}

describe("a draft", () => {
  it("comes back when the form opens again, and is gone once sent", async () => {
    const user = userEvent.setup();
    render(<Form draftKey="empty" stored="" />);
    await user.type(field(), "a long prompt");
    reopen("empty", "");
    expect(field().value).toBe("a long prompt");
    // Another form's draft is its own.
    reopen("other", "");
    expect(field().value).toBe("");
    reopen("empty", "");
    await user.click(screen.getByRole("button", { name: "Send" }));
    reopen("empty", "");
    expect(field().value).toBe("");
  });

  it("typed over a stored value gives way to a value saved since", async () => {
    const user = userEvent.setup();
    render(<Form draftKey="stored" stored="old" />);
    await user.clear(field());
    await user.type(field(), "typed");
    reopen("stored", "old");
    expect(field().value).toBe("typed");
    reopen("stored", "saved elsewhere");
    expect(field().value).toBe("saved elsewhere");
    await user.clear(field());
    await user.type(field(), "typed again");
    reopen("stored", "saved elsewhere");
    expect(field().value).toBe("typed again");
  });
});
