// Rich-post pages are HTML files the back end writes; the page shows them, and exports
// them, as images. A page is drawn as an SVG image holding its document: an image runs no
// script and loads nothing from outside, so whatever the manuscript put into the page
// cannot act in this window. What reaches the image is still cleaned first.
export const kPageWidth = 1080;
export const kPageHeight = 1440;

const kDropped = "script, iframe, frame, object, embed, link, meta, base, form, input, button, textarea, select, audio, video, template";

function cleanDocument(doc: Document): void {
  for (const node of Array.from(doc.querySelectorAll(kDropped))) node.remove();
  for (const element of Array.from(doc.querySelectorAll("*"))) {
    for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name.toLowerCase();
      const value = attribute.value.trim().toLowerCase();
      if (name.startsWith("on")) element.removeAttribute(attribute.name);
      else if ((name === "href" || name === "src" || name === "xlink:href" || name === "srcset") && !value.startsWith("data:image/")) {
        // Nothing outside the image is reachable from inside it anyway; a dead reference
        // is dropped so the image does not wait on it.
        element.removeAttribute(attribute.name);
      }
    }
  }
}

// The page's document as an SVG image's markup, of the page's size.
export function pageSvg(html: string): string {
  const doc = new DOMParser().parseFromString(html, "text/html");
  cleanDocument(doc);
  const markup = new XMLSerializer().serializeToString(doc.documentElement);
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${kPageWidth}" height="${kPageHeight}" viewBox="0 0 ${kPageWidth} ${kPageHeight}">` +
    `<foreignObject x="0" y="0" width="${kPageWidth}" height="${kPageHeight}">${markup}</foreignObject></svg>`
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
