// Code highlighting for rendered Markdown. The languages are those of highlight.js's
// common set, registered when first needed (or a few at a time in idle moments) rather
// than all while the bundle starts, which would lengthen the page's first task.
import hljs from "highlight.js/lib/core";
import type { LanguageFn } from "highlight.js";
import xmlLanguage from "highlight.js/lib/languages/xml";
import bashLanguage from "highlight.js/lib/languages/bash";
import cLanguage from "highlight.js/lib/languages/c";
import cppLanguage from "highlight.js/lib/languages/cpp";
import csharpLanguage from "highlight.js/lib/languages/csharp";
import cssLanguage from "highlight.js/lib/languages/css";
import markdownLanguage from "highlight.js/lib/languages/markdown";
import diffLanguage from "highlight.js/lib/languages/diff";
import rubyLanguage from "highlight.js/lib/languages/ruby";
import goLanguage from "highlight.js/lib/languages/go";
import graphqlLanguage from "highlight.js/lib/languages/graphql";
import iniLanguage from "highlight.js/lib/languages/ini";
import javaLanguage from "highlight.js/lib/languages/java";
import javascriptLanguage from "highlight.js/lib/languages/javascript";
import jsonLanguage from "highlight.js/lib/languages/json";
import kotlinLanguage from "highlight.js/lib/languages/kotlin";
import lessLanguage from "highlight.js/lib/languages/less";
import luaLanguage from "highlight.js/lib/languages/lua";
import makefileLanguage from "highlight.js/lib/languages/makefile";
import perlLanguage from "highlight.js/lib/languages/perl";
import objectivecLanguage from "highlight.js/lib/languages/objectivec";
import phpLanguage from "highlight.js/lib/languages/php";
import php_templateLanguage from "highlight.js/lib/languages/php-template";
import plaintextLanguage from "highlight.js/lib/languages/plaintext";
import pythonLanguage from "highlight.js/lib/languages/python";
import python_replLanguage from "highlight.js/lib/languages/python-repl";
import rLanguage from "highlight.js/lib/languages/r";
import rustLanguage from "highlight.js/lib/languages/rust";
import scssLanguage from "highlight.js/lib/languages/scss";
import shellLanguage from "highlight.js/lib/languages/shell";
import sqlLanguage from "highlight.js/lib/languages/sql";
import swiftLanguage from "highlight.js/lib/languages/swift";
import yamlLanguage from "highlight.js/lib/languages/yaml";
import typescriptLanguage from "highlight.js/lib/languages/typescript";
import vbnetLanguage from "highlight.js/lib/languages/vbnet";
import wasmLanguage from "highlight.js/lib/languages/wasm";

const kLanguages: [string, LanguageFn][] = [
  ["xml", xmlLanguage],
  ["bash", bashLanguage],
  ["c", cLanguage],
  ["cpp", cppLanguage],
  ["csharp", csharpLanguage],
  ["css", cssLanguage],
  ["markdown", markdownLanguage],
  ["diff", diffLanguage],
  ["ruby", rubyLanguage],
  ["go", goLanguage],
  ["graphql", graphqlLanguage],
  ["ini", iniLanguage],
  ["java", javaLanguage],
  ["javascript", javascriptLanguage],
  ["json", jsonLanguage],
  ["kotlin", kotlinLanguage],
  ["less", lessLanguage],
  ["lua", luaLanguage],
  ["makefile", makefileLanguage],
  ["perl", perlLanguage],
  ["objectivec", objectivecLanguage],
  ["php", phpLanguage],
  ["php-template", php_templateLanguage],
  ["plaintext", plaintextLanguage],
  ["python", pythonLanguage],
  ["python-repl", python_replLanguage],
  ["r", rLanguage],
  ["rust", rustLanguage],
  ["scss", scssLanguage],
  ["shell", shellLanguage],
  ["sql", sqlLanguage],
  ["swift", swiftLanguage],
  ["yaml", yamlLanguage],
  ["typescript", typescriptLanguage],
  ["vbnet", vbnetLanguage],
  ["wasm", wasmLanguage],
];

let registered = 0;

// Registers up to `count` more languages; answers whether any are left.
export function registerLanguages(count = kLanguages.length): boolean {
  for (const end = Math.min(kLanguages.length, registered + count); registered < end; registered++) {
    const [name, language] = kLanguages[registered]!;
    hljs.registerLanguage(name, language);
  }
  return registered < kLanguages.length;
}

// The highlighted HTML of `code` in the named language (or one of its aliases); undefined
// for a language not known.
export function highlightCode(code: string, name: string): string | undefined {
  registerLanguages();
  if (!hljs.getLanguage(name)) return undefined;
  return hljs.highlight(code, { language: name, ignoreIllegals: true }).value;
}
