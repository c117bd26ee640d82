// Splits streamed Markdown into pieces that render alike alone and together: cuts fall on
// blank lines outside fenced code, before a line that begins a block of its own (not a list
// item nor an indented line, which may go on the list or code before them), so a long
// answer renders each finished piece once and
// only the growing tail again. A piece without any blank line is cut at a line end once it
// grows past the limit, so no single piece makes a frame long. Fed a text that extends the
// last one, it goes on from where it stopped, so a growing answer is scanned once. The
// pieces are kept as where they end in the text, not as copies of it. Finished pieces are
// joined into pieces of at least 16 KiB as they add up to that: each piece kept on the page
// costs it about the same however long, while the growing tail stays as short as before.
const kMergedPiece = 16 * 1024;

// Only spaces and tabs make a line blank, as Markdown reads it: a line of other white space
// (a no-break space) goes on the paragraph. A carriage return is read as the parser reads
// it, as a line end.
const kBlanks = /[ \t\r]*/y;
const kFence = /`{3,}|~{3,}/y;
// A backtick fence's info holds no backtick: "``` a ``` b" is inline code, not a fence.
const kFenceInfo = /[^`\n]*/y;
const kBacktick = 0x60;
// Where the run of `pattern` (blanks, a fence's info) from `pos` on ends, within its line.
function runUntil(pattern: RegExp, text: string, pos: number): number {
  pattern.lastIndex = pos;
  pattern.test(text);
  return pattern.lastIndex;
}
// Whether the blanks from `pos` to `end` indent a line by four columns or more (a tab goes
// on to the next multiple of four), which makes a fence marker indented code instead.
function indentedAsCode(text: string, pos: number, end: number): boolean {
  let columns = 0;
  for (let at = pos; at < end; at++) {
    const c = text.charCodeAt(at);
    // What follows a carriage return is a line of its own to the parser.
    if (c === 0x0d) columns = 0;
    else columns += c === 0x09 ? 4 - (columns % 4) : 1;
  }
  return columns >= 4;
}

// Whether a list item's marker ("-", "*", "+", "1." or "1)" and a blank or the line's end)
// begins the text at `at`.
const kListMarker = /(?:[*+-]|\d{1,9}[.)])(?:[ \t\r\n]|$)/y;
function startsListItem(text: string, at: number): boolean {
  kListMarker.lastIndex = at;
  return kListMarker.test(text);
}

export class BlockSplitter {
  private source = "";
  private pos = 0;
  private start = 0;
  // Where the pieces not yet merged into one of at least 4 KiB begin.
  private pieceStart = 0;
  // The open fence's marker character and length; 0 outside fenced code.
  private fenceChar = 0;
  private fenceLength = 0;
  // Where a cut after blank lines would go, until the next line that is not blank says
  // whether the block before goes on past them; -1 when there is none.
  private pending = -1;
  private ends: number[] = [];
  // How many of `ends` close joined pieces; the pieces after them are still small.
  private joined = 0;
  // Counts the times the text was not an extension of the last one and cutting began again.
  private generation = 0;

  constructor(private readonly limit = 16 * 1024) {}

  // Where each finished piece ends, and where the tail after them starts.
  cut(source: string): { ends: number[]; tailStart: number; generation: number } {
    if (!(source.length >= this.source.length && source.startsWith(this.source.slice(0, this.pos)))) {
      this.pos = 0;
      this.start = 0;
      this.pieceStart = 0;
      this.fenceChar = 0;
      this.pending = -1;
      this.ends = [];
      this.joined = 0;
      this.generation += 1;
    }
    return this.scan(source);
  }

  // Goes on over `source`, which holds the text last given and what came after it: the
  // caller knows it only grew, so nothing is compared.
  private scan(source: string): { ends: number[]; tailStart: number; generation: number } {
    this.source = source;
    let pos = this.pos;
    while (pos < source.length) {
      const end = source.indexOf("\n", pos);
      // The line is read where it stands: a long answer's lines are not each made into
      // strings of their own.
      const first = runUntil(kBlanks, source, pos);
      if (this.pending >= 0 && first < (end < 0 ? source.length : end)) this.settlePending(source, pos, first, end >= 0);
      if (end < 0) break;
      kFence.lastIndex = first;
      if (kFence.test(source) && !indentedAsCode(source, pos, first)) {
        const char = source.charCodeAt(first);
        const length = kFence.lastIndex - first;
        if (this.fenceChar === 0) {
          if (char !== kBacktick || runUntil(kFenceInfo, source, kFence.lastIndex) === end) {
            this.fenceChar = char;
            this.fenceLength = length;
          }
        } else if (char === this.fenceChar && length >= this.fenceLength && runUntil(kBlanks, source, kFence.lastIndex) === end) {
          // A close is of the fence's character, at least as long, with only blanks after.
          this.fenceChar = 0;
        }
      }
      pos = end + 1;
      if (this.fenceChar === 0 && first === end) {
        this.start = pos;
        if (pos - this.pieceStart >= 4 * 1024) this.pending = pos;
      } else if (this.fenceChar === 0 && pos - this.start > this.limit) {
        this.start = pos;
        this.pending = -1;
        this.cutAt(pos);
      }
    }
    this.pos = pos;
    return { ends: this.ends.slice(), tailStart: this.pieceStart, generation: this.generation };
  }

  // Whether the blank lines before the line at `pos` (its first character not blank at
  // `first`) end the block before them. An indented line (a list item's or indented code's)
  // or a list item can go on that block; only a plain line begins a block of its own. Of a
  // line not yet ended, only what its first character already settles is decided.
  private settlePending(source: string, pos: number, first: number, whole: boolean): void {
    if (first === pos && !startsListItem(source, first)) {
      const c = source.charCodeAt(first);
      const mayBeMarker = c === 0x2a || c === 0x2b || c === 0x2d || (c >= 0x30 && c <= 0x39);
      if (!whole && mayBeMarker) return;
      this.cutAt(this.pending);
    }
    this.pending = -1;
  }

  // Ends a piece at `pos`, once the pieces since the last cut add up to 4 KiB: small pieces
  // are merged so the number of pieces stays low.
  private cutAt(pos: number): void {
    if (pos - this.pieceStart < 4 * 1024) return;
    this.pieceStart = pos;
    this.joinSmallPieces();
    this.ends.push(pos);
  }

  // The small pieces before the one about to be cut, once they add up to a joined piece's
  // length, become one: the newest finished piece stays small, as it is drawn while it is
  // the last one.
  private joinSmallPieces(): void {
    const from = this.joined > 0 ? this.ends[this.joined - 1]! : 0;
    const last = this.ends.at(-1) ?? 0;
    if (this.ends.length === this.joined || last - from < kMergedPiece) return;
    this.ends.length = this.joined;
    this.ends.push(last);
    this.joined += 1;
  }

  // Goes on over the text held and `content` after it, then lets go of the joined pieces,
  // which no longer change: they are returned, each a text of its own, and the text held
  // from then on begins where the last of them ended. A streaming answer is thus held as
  // its joined pieces and a short text after them, and a delta costs the splitter what
  // that short text and the delta are, not the whole answer.
  extend(content: string): { joined: string[]; held: string; ends: number[]; tailStart: number } {
    this.scan(this.source + content);
    const joined: string[] = [];
    if (this.joined > 0) {
      const cut = this.ends[this.joined - 1]!;
      for (let index = 0; index < this.joined; index++) joined.push(this.source.slice(index > 0 ? this.ends[index - 1]! : 0, this.ends[index]!));
      this.source = this.source.slice(cut);
      this.ends = this.ends.slice(this.joined).map((end) => end - cut);
      this.joined = 0;
      this.pos -= cut;
      this.start -= cut;
      this.pieceStart -= cut;
      if (this.pending >= 0) this.pending -= cut;
    }
    return { joined, held: this.source, ends: this.ends.slice(), tailStart: this.pieceStart };
  }

  // The text held since the last `extend`.
  get held(): string {
    return this.source;
  }

  feed(source: string): { done: string[]; tail: string } {
    const { ends, tailStart } = this.cut(source);
    return { done: ends.map((end, index) => source.slice(index > 0 ? ends[index - 1] : 0, end)), tail: source.slice(tailStart) };
  }
}

export function splitBlocks(source: string, limit = 16 * 1024): { done: string[]; tail: string } {
  return new BlockSplitter(limit).feed(source);
}

// A streaming answer as the splitter cuts it: its joined pieces, each a text of its own,
// and the text after them (`held`), whose small finished pieces end at `ends` and whose
// tail starts at `tailStart`. The joined pieces and `held` together are the whole text.
export interface StreamedText {
  readonly joined: readonly string[];
  readonly held: string;
  readonly ends: readonly number[];
  readonly tailStart: number;
  readonly splitter: BlockSplitter;
}

// `stream` with `content` after it. A stream whose splitter has since gone on (an older
// view extended again) is cut again from its held text, which begins outside any fence
// where a joined piece ended, so it cuts as it did.
export function extendStream(stream: StreamedText | undefined, content: string): StreamedText {
  let splitter = stream?.splitter;
  if (!splitter || splitter.held !== stream!.held) {
    splitter = new BlockSplitter();
    if (stream) splitter.extend(stream.held);
  }
  const { joined, held, ends, tailStart } = splitter.extend(content);
  const pieces = joined.length === 0 ? (stream?.joined ?? []) : [...(stream?.joined ?? []), ...joined];
  return { joined: pieces, held, ends, tailStart, splitter };
}
