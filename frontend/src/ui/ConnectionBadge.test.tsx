// The header's connection badge and the connection banner as the user sees them: both
// read one state, so a page without a back end never says "connected" beside a banner
// that says it is not.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { connection } from "../ipc/connection";
import { FakeBridge } from "../ipc/fakeBridge";
import { ConnectionBadge, ConnectionBanner } from "./ConnectionBadge";

afterEach(() => {
  cleanup();
  connection.reached();
  delete window.__VANTOR_IPC__;
});

function renderBoth() {
  render(
    <>
      <ConnectionBadge />
      <ConnectionBanner />
    </>,
  );
  return {
    badge: () => screen.getByTestId("connection"),
    banner: () => screen.queryByTestId("connection-banner"),
  };
}

describe("the connection badge and banner", () => {
  it("without a bridge both say the page is not connected", () => {
    const { badge, banner } = renderBoth();
    expect(badge().getAttribute("data-state")).toBe("lost");
    expect(badge().textContent).toContain("连接已断开");
    expect(badge().textContent).not.toContain("已连接");
    expect(banner()?.textContent).toContain("页面没有连上 Vantor 服务");
  });

  it("with a bridge they follow the same state: a doubt stays in the header, a loss shows both, the way back clears both", () => {
    new FakeBridge(() => "2.2.0").install();
    const { badge, banner } = renderBoth();
    expect(badge().getAttribute("data-state")).toBe("connected");
    expect(banner()).toBeNull();

    act(() => connection.unreachable());
    expect(badge().getAttribute("data-state")).toBe("reconnecting");
    expect(banner()).toBeNull();

    act(() => connection.unreachable());
    expect(badge().textContent).toContain("连接已断开");
    expect(banner()?.textContent).toContain("连不上 Vantor 服务");

    act(() => connection.reached());
    expect(badge().textContent).toContain("已连接");
    expect(banner()).toBeNull();
  });
});
