import os from "node:os";
import { defineConfig } from "vitest/config";

export default defineConfig({
  esbuild: { jsx: "automatic" },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "tools/**/*.test.ts"],
    environment: "jsdom",
    setupFiles: ["src/testSetup.ts"],
    // Typing through user-event takes many event-loop turns: on a loaded machine a test
    // of a few keystrokes can take several seconds, which is not a fault of the screen.
    testTimeout: 60_000,
    // The suite runs beside the back end's tests: half the cores keeps each worker
    // answering its runner in time.
    maxWorkers: Math.max(2, Math.floor(os.availableParallelism() / 2)),
    minWorkers: 1,
  },
});
