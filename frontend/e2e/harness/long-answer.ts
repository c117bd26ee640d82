// A long answer for the model stub to stream: Markdown of the usual kinds (paragraphs
// with emphasis, code spans and links, lists, and a fenced block every few pieces) of
// about `bytes`, in deltas of `deltaBytes`, opening with `first` when given and ending
// in "The last words of the answer: " and `last`.
export function longAnswer(bytes: number, options: { last: string; first?: string; deltaBytes?: number }): string[] {
  const deltaBytes = options.deltaBytes ?? 4096;
  const paragraph = "A line of the answer with **bold**, `code` and a [link](https://example.com/page). ".repeat(6) + "\n\n";
  const list = "- first point of a list\n- second point with *emphasis*\n- third point\n\n";
  const code = "```js\nfunction add(a, b) {\n  return a + b;\n}\n```\n\n";
  const pieces: string[] = [];
  let size = 0;
  let piece = options.first === undefined ? "" : `${options.first}\n\n`;
  for (let i = 0; size + piece.length < bytes; i++) {
    piece += i % 9 === 0 ? code : i % 5 === 0 ? list : paragraph;
    while (piece.length >= deltaBytes) {
      pieces.push(piece.slice(0, deltaBytes));
      size += deltaBytes;
      piece = piece.slice(deltaBytes);
    }
  }
  pieces.push(`${piece}The last words of the answer: ${options.last}`);
  return pieces;
}
