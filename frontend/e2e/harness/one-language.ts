// What tells a screen in one language from one that mixes two: in English no Chinese
// character, in Chinese no English phrase, once the names that are the same in every
// language (and addresses, paths, file names and identifiers) are set aside. Shared by the
// walks in Chromium and in the real window.
export type Language = "en" | "zh-CN";

// Words that are the same in every language: product, protocol and format names.
export const kNames = [
  "Vantor",
  "Kestrix",
  "MCP",
  "API",
  "URL",
  "JSON",
  "OpenAI",
  "Anthropic",
  "Gemini",
  "Markdown",
  "HTTP",
  "HTTPS",
  // The name this test gives its model source.
  "Stub",
];

// Texts the walk lets pass, each with its reason.
const kAllowed: Record<Language, RegExp[]> = {
  en: [],
  "zh-CN": [
    // The split button's name quotes the paragraph it splits at: the catalog's words are
    // Chinese, the quoted paragraph is the user's.
    /^从这里另起一页：/,
    // The copyright line names its holder as the licence does, in every language.
    /^Vantor 本身：© \d{4} The Vantor developers，/,
  ],
};

export const kCjk = /[\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef]/;

// Two or more Latin words in a row, once addresses, paths, file names, identifiers and
// the names above are taken out, is an English phrase.
export function englishPhrase(text: string): string | undefined {
  let rest = text
    .replace(/\b[a-z][a-z0-9+.-]*:\/\/\S+/gi, " ")
    .replace(/(?:~|\.{1,2})?\/[\w./-]+/g, " ")
    .replace(/\b[\w-]+\.[a-z0-9]{1,5}\b/gi, " ")
    .replace(/\b\w*[_\d]\w*\b/g, " ")
    .replace(/\b[\w]+(?:-[\w]+)+\b/g, " ");
  for (const name of kNames) rest = rest.replace(new RegExp(`\\b${name}\\b`, "g"), " ");
  const phrase = /\b[A-Za-z]{2,}(?:[ ,'’:]+[A-Za-z]{2,})+\b/.exec(rest);
  return phrase?.[0];
}

// A moment as the program stores it rather than as the page's language writes it.
const kRawMoment = /\b\d{4}-\d{2}-\d{2}T\d{2}:\d{2}|\b1[6-9]\d{11}\b/;

export function offending(language: Language, texts: { where: string; text: string }[]): string[] {
  const found: string[] = [];
  for (const { where, text } of texts) {
    if (kRawMoment.test(text)) found.push(`${where}: raw moment ${JSON.stringify(text)}`);
    if (kAllowed[language].some((allowed) => allowed.test(text))) continue;
    if (language === "en" ? kCjk.test(text) : englishPhrase(text) !== undefined) found.push(`${where}: ${JSON.stringify(text)}`);
  }
  return [...new Set(found)];
}
