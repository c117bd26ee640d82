import { defineConfig } from "vitest/config";

// End-to-end specs: each starts a real back end, a bridge server and a browser page, so
// they get long timeouts, and run in a few worker processes at most so a loaded machine
// is not swamped. VANTOR_E2E_WORKERS overrides the number.
const workers = Math.max(1, Number(process.env.VANTOR_E2E_WORKERS) || 2);

export default defineConfig({
  esbuild: { jsx: "automatic" },
  test: {
    include: ["e2e/**/*.e2e.ts"],
    setupFiles: ["e2e/harness/on-failure.ts"],
    environment: "node",
    testTimeout: 180_000,
    hookTimeout: 180_000,
    teardownTimeout: 60_000,
    pool: "forks",
    poolOptions: { forks: { minForks: 1, maxForks: workers } },
    maxConcurrency: 1,
    // A screen answers within a frame or two on a quiet machine, but a loaded one can take
    // seconds: a check of what the page shows waits that long before it fails.
    expect: { poll: { timeout: 15_000 } },
    reporters: ["default"],
  },
});
