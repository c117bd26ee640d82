// How long a server's form still waits, as the user reads it: counted down from the
// back end's end of the wait, never below zero.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { timeLeftText } from "./elicitations";
import { ElicitationTimeLeft } from "./ElicitationTimeLeft";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the time a form still waits", () => {
  it.each([
    [600_000, "10:00"],
    [59_001, "1:00"],
    [4_200, "0:05"],
    [0, "0:00"],
    [-3_000, "0:00"],
    [3_725_000, "1:02:05"],
  ])("%i ms left reads %s", (left, text) => {
    expect(timeLeftText(1_000_000 + left, 1_000_000)).toBe(text);
  });

  it("counts down while the form is shown", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2027, 0, 1, 12, 0, 0));
    const ask = { id: "e-1", serverId: "s", serverName: "docs", message: "Which?", requestedSchema: {}, content: {}, expiresAt: Date.now() + 65_000 };
    render(<ElicitationTimeLeft ask={ask} />);
    expect(screen.getByText(/1:05/)).toBeTruthy();
    act(() => void vi.advanceTimersByTime(3_000));
    expect(screen.getByText(/1:02/)).toBeTruthy();
  });

  it("says nothing for an ask that names no end", () => {
    const { container } = render(<ElicitationTimeLeft ask={{ id: "e-2", serverId: "s", serverName: "docs", message: "?", requestedSchema: {}, content: {} }} />);
    expect(container.textContent).toBe("");
  });
});
