// The conformance suite's entry imports `globSync` from "fs", which Node.js 20 lacks
// (it came in 22). Only its SDK tier check calls it, which these tests never run, so
// the suite is given "fs" with a `globSync` that says so instead of failing to load.
import fs from "node:fs";

export * from "node:fs";
export default fs;

export function globSync() {
  throw new Error("globSync needs Node.js 22; the conformance suite's tier check is not run here");
}
