// Splits streamed Markdown into pieces that render alike alone and together: cuts fall on
// blank lines outside fenced code, so a long answer renders each finished piece once and
// only the growing tail again. A piece without any blank line is cut at a line end once it
// grows past the limit, so no single piece makes a frame long. Fed a text that extends the
// last one, it goes on from where it stopped, so a growing answer is scanned once.
export class BlockSplitter {
  private source = "";
  private pos = 0;
  private start = 0;
  private fence: string | null = null;
  private cuts: string[] = [];
  private merged: string[] = [];
  private pending = "";

  constructor(private readonly limit = 16 * 1024) {}

  feed(source: string): { done: string[]; tail: string } {
    if (!(source.length >= this.source.length && source.startsWith(this.source.slice(0, this.pos)))) {
      this.pos = 0;
      this.start = 0;
      this.fence = null;
      this.cuts = [];
      this.merged = [];
      this.pending = "";
    }
    this.source = source;
    let pos = this.pos;
    while (pos < source.length) {
      const end = source.indexOf("\n", pos);
      if (end < 0) break;
      const line = source.slice(pos, end);
      const trimmed = line.trimStart();
      const marker = /^(`{3,}|~{3,})/.exec(trimmed);
      if (marker) {
        if (this.fence === null) this.fence = marker[1]!;
        else if (trimmed.startsWith(this.fence) && trimmed.slice(this.fence.length).trim() === "") this.fence = null;
      }
      pos = end + 1;
      if (this.fence === null && (line.trim() === "" || pos - this.start > this.limit)) {
        // Small pieces are merged so the number of pieces stays low.
        this.pending += source.slice(this.start, pos);
        this.start = pos;
        if (this.pending.length >= 4 * 1024) {
          this.merged.push(this.pending);
          this.pending = "";
        }
      }
    }
    this.pos = pos;
    return { done: this.merged.slice(), tail: this.pending + source.slice(this.start) };
  }
}

export function splitBlocks(source: string, limit = 16 * 1024): { done: string[]; tail: string } {
  return new BlockSplitter(limit).feed(source);
}
