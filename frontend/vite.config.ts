import { defineConfig } from "vite";

// React is compiled by esbuild's own JSX transform: no plugin is needed for a bundle that
// is built once and embedded in the program.
export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // The window's content-security policy allows no inline script, so nothing is inlined.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
