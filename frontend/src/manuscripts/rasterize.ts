// Rich-post pages are HTML files the back end writes; the page shows them, and exports
// them, as images. A page is drawn as an SVG image holding its document: an image runs no
// script and loads nothing from outside, so whatever the manuscript put into the page
// cannot act in this window. The markup is turned into XHTML as text, never parsed into
// this window's DOM: parsing it here would run the window's content-security checks on
// the page's own styles, and gives hostile markup no foothold in the live document.
export const kPageWidth = 1080;
export const kPageHeight = 1440;

const kVoid = "area|base|br|col|embed|hr|img|input|link|meta|param|source|track|wbr";
const kXmlEntities = new Set(["amp", "lt", "gt", "quot", "apos"]);
const kNamedEntities: Record<string, string> = { nbsp: "#160", copy: "#169", reg: "#174", hellip: "#8230", mdash: "#8212", ndash: "#8211", middot: "#183", times: "#215" };

// Inside an image the page has no window to size viewport units by, so they become
// pixels of the page's own size.
function fixedUnits(css: string): string {
  return css.replace(/(-?\d*\.?\d+)v(w|h|min|max)\b/g, (_whole, amount: string, unit: string) => {
    const base = unit === "w" ? kPageWidth : unit === "h" ? kPageHeight : unit === "min" ? kPageWidth : kPageHeight;
    return `${((Number(amount) * base) / 100).toFixed(2)}px`;
  });
}

function styleBlock(open: string, body: string): string {
  return `${open}<![CDATA[${fixedUnits(body).replace(/]]>/g, "]]]]><![CDATA[>")}]]></style>`;
}

// The page's HTML as well-formed XHTML with nothing active left in it.
export function pageXhtml(html: string): string {
  let text = html
    .replace(/<!doctype[^>]*>/gi, "")
    .replace(/<!--[\s\S]*?(-->|$)/g, "")
    .replace(/<(script|iframe|object|embed|template|noscript|textarea|title)\b[\s\S]*?<\/\1\s*>/gi, "")
    .replace(/<(script|iframe|object|embed|link|meta|base|input|button|form|select)\b[^>]*>/gi, "")
    .replace(/<\/(form|button|select)\s*>/gi, "");
  // Styles keep their text whole inside CDATA; everything else is handled per tag.
  const styles: string[] = [];
  text = text.replace(/(<style\b[^>]*>)([\s\S]*?)<\/style\s*>/gi, (_whole, open: string, body: string) => {
    styles.push(styleBlock(open, body));
    return `\u0000${styles.length - 1}\u0000`;
  });
  text = text.replace(/<([a-zA-Z][\w:-]*)(\s[^<>]*?)?(\/?)>/g, (_whole, name: string, attributes: string | undefined, closed: string) => {
    const kept: string[] = [];
    const pattern = /([^\s=/"'<>]+)(?:\s*=\s*("[^"]*"|'[^']*'|[^\s"'=<>`]+))?/g;
    for (const match of (attributes ?? "").matchAll(pattern)) {
      const key = match[1]!.toLowerCase();
      let value = match[2] ?? '""';
      if (!value.startsWith('"') && !value.startsWith("'")) value = `"${value}"`;
      const inner = value.slice(1, -1);
      if (key.startsWith("on") || key === "xmlns" || kept.some((entry) => entry.startsWith(`${key}=`))) continue;
      if ((key === "href" || key === "src" || key === "srcset" || key.endsWith(":href")) && !/^\s*data:image\//i.test(inner)) continue;
      const shown = key === "style" ? fixedUnits(inner) : inner;
      kept.push(`${key}="${shown.replace(/"/g, "&quot;").replace(/</g, "&lt;")}"`);
    }
    const lower = name.toLowerCase();
    if (lower === "html") kept.unshift('xmlns="http://www.w3.org/1999/xhtml"');
    const selfClose = closed === "/" || new RegExp(`^(${kVoid})$`).test(lower);
    return `<${lower}${kept.length ? ` ${kept.join(" ")}` : ""}${selfClose ? "/" : ""}>`;
  });
  text = text.replace(/<\/([a-zA-Z][\w:-]*)\s*>/g, (_whole, name: string) =>
    new RegExp(`^(${kVoid})$`).test(name.toLowerCase()) ? "" : `</${name.toLowerCase()}>`,
  );
  // Entities XML does not know, and bare ampersands, become character references.
  text = text.replace(/&(#?[\w]+);|&/g, (whole, name: string | undefined) => {
    if (!name) return "&amp;";
    if (name.startsWith("#") || kXmlEntities.has(name)) return whole;
    const known = kNamedEntities[name];
    return known ? `&${known};` : `&amp;${name};`;
  });
  text = text.replace(/\u0000(\d+)\u0000/g, (_whole, index: string) => styles[Number(index)] ?? "");
  if (!/<html\b/.test(text)) text = `<html xmlns="http://www.w3.org/1999/xhtml"><body>${text}</body></html>`;
  return text.trim();
}

export function pageSvg(html: string): string {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${kPageWidth}" height="${kPageHeight}" viewBox="0 0 ${kPageWidth} ${kPageHeight}">` +
    `<foreignObject x="0" y="0" width="${kPageWidth}" height="${kPageHeight}">${pageXhtml(html)}</foreignObject></svg>`
  );
}

export function pageImageUrl(html: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(pageSvg(html))}`;
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.decoding = "async";
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("page image failed to load"));
    image.src = url;
  });
}

// The page as a PNG, in Base64 without the data-URL prefix (what the export channels take).
export async function pagePngBase64(html: string): Promise<string> {
  const image = await loadImage(pageImageUrl(html));
  const canvas = document.createElement("canvas");
  canvas.width = kPageWidth;
  canvas.height = kPageHeight;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("no canvas");
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, kPageWidth, kPageHeight);
  context.drawImage(image, 0, 0, kPageWidth, kPageHeight);
  const url = canvas.toDataURL("image/png");
  const comma = url.indexOf(",");
  return comma < 0 ? "" : url.slice(comma + 1);
}
