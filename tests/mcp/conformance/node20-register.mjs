// Loaded with `node --import` before the conformance suite, where Node.js lacks fs.globSync.
import { register } from "node:module";
import fs from "node:fs";

if (typeof fs.globSync !== "function") register("./node20-hooks.mjs", import.meta.url);
