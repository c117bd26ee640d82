import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { licenceNotices } from "./tools/licence-notices";

const here = fileURLToPath(new URL(".", import.meta.url));

// React is compiled by esbuild's own JSX transform: no plugin is needed for a bundle that
// is built once and embedded in the program.
export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic" },
  plugins: [licenceNotices({
      outDir: `${here}dist`,
      packageDir: `${here}dist-package`,
      componentsList: `${here}../packaging/components.json`,
    }),
  ],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // The window's content-security policy allows no inline script, so nothing is inlined.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // The CommonJS packages (React's, highlight.js's core) are not wrapped each in a function
    // of its own: a module's code then stands at the top of its chunk, compiled off the main
    // thread as the chunk arrives. Wrapped, React DOM's whole body was compiled on the main
    // thread when first called, the longest task of a page load. None of them relies on
    // being required lazily.
    commonjsOptions: { strictRequires: false },
  },
});
