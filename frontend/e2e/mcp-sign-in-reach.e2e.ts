// A sign-in to an MCP server elsewhere on the network that names addresses on the
// user's own machine and network for it: the user chooses Sign in in the MCP panel, the
// sign-in stops before any connection to them, and the row says which address it
// refused and why. The back end runs in a network namespace of its own with only
// loopback up (tests/mcp/fixtures/sign_in_netns.sh), where the hostile server and the
// addresses it names live, so a failed check could not reach another machine.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { expect, it } from "vitest";
import { closedAfterEach, createTempHome, openApp, repoDir, vantorBinary } from "./harness";

const opened = closedAfterEach();
const kFixtures = path.join(repoDir, "tests", "mcp", "fixtures");

const namespacePossible =
  spawnSync("unshare", ["--user", "--map-root-user", "--net", "--mount", "ip", "link", "set", "lo", "up"]).status === 0;
if (!namespacePossible) {
  console.warn(
    "mcp-sign-in-reach: this machine does not let a test make a network namespace of its own (unshare -rnm), " +
      "so the sign-in's address checks are not tried from the page here",
  );
}

it.skipIf(!namespacePossible)(
  "refuses a server elsewhere that sends the sign-in to cloud metadata or this machine, and says why",
  async () => {
    const home = (opened.home = createTempHome());
    const state = path.join(home.root, "netns");
    fs.mkdirSync(state, { recursive: true });
    fs.writeFileSync(
      path.join(state, "hosts"),
      "127.0.0.1 localhost loop.example\n::1 localhost\n11.22.33.44 mcp.example auth.example\n" +
        "169.254.169.254 metadata.example\n10.0.0.5 intranet.example\n",
    );
    const made = spawnSync("openssl", [
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
      "-subj", "/CN=mcp.example", "-keyout", path.join(state, "key.pem"), "-out", path.join(state, "cert.pem"),
      "-addext", "subjectAltName=DNS:mcp.example,DNS:auth.example,DNS:metadata.example,DNS:intranet.example,DNS:loop.example",
    ]);
    expect(made.status, made.stderr?.toString()).toBe(0);

    const app = (opened.run = await openApp({
      home,
      binary: path.join(kFixtures, "sign_in_netns.sh"),
      env: { VANTOR_NETNS_STATE: state, VANTOR_NETNS_PROGRAM: vantorBinary(), VANTOR_BROWSER: "false" },
      path: "/#/agents?group=mcp",
    }));
    const { page, backend } = app;
    for (const [name, scenario] of [["cloud-notes", "link"], ["moved-notes", "redirect"]]) {
      await backend.invoke("mcp:add", { name, transport: "streamable-http", url: `https://mcp.example:8443/${scenario}/mcp`, enabled: true });
    }
    await page.reload();

    const signInOf = (name: string) =>
      page.getByRole("listitem").filter({ has: page.getByRole("heading", { name }) }).getByRole("group", { name: `登录 ${name}` });
    const cloud = signInOf("cloud-notes");
    await cloud.getByRole("button", { name: "登录", exact: true }).click();
    await expect.poll(() => cloud.textContent(), { timeout: 60_000 }).toContain("169.254.169.254");
    expect(await cloud.textContent()).toContain("link-local, where cloud metadata services answer");

    const moved = signInOf("moved-notes");
    await moved.getByRole("button", { name: "登录", exact: true }).click();
    await expect.poll(() => moved.textContent(), { timeout: 60_000 }).toContain("127.0.0.1 (loopback, this machine)");
    expect(await moved.textContent()).toContain("was redirected");
    await moved.scrollIntoViewIfNeeded();
    await app.screenshot("mcp-sign-in-reach-refused");

    // Only the server elsewhere was reached.
    const reached = fs.readFileSync(path.join(state, "connections.log"), "utf8").split("\n").filter(Boolean);
    expect(reached.length).toBeGreaterThan(0);
    expect(new Set(reached)).toEqual(new Set(["11.22.33.44"]));
    expect(app.describeAxe(await app.axe())).toEqual([]);
  },
);
