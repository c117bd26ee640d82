// Splits streamed Markdown into pieces that render alike alone and together: cuts fall on
// blank lines outside fenced code, before a line that begins a block of its own (not a list
// item nor an indented line, which may go on the list or code before them), so a long
// answer renders each finished piece once and
// only the growing tail again. A piece without any blank line is cut at a line end once it
// grows past the limit, so no single piece makes a frame long. Fed a text that extends the
// last one, it goes on from where it stopped, so a growing answer is scanned once. The
// pieces are kept as where they end in the text, not as copies of it. Finished pieces are
// joined into pieces of at least 16 KiB as they add up to that: each piece kept on the page
// costs it about the same however long, while the growing tail stays short. A streaming
// answer draws its tail again on every delta, so the tail is cut off as soon as 2 KiB of
// finished blocks is in it.
const kMergedPiece = 16 * 1024;
const kSmallPiece = 2048;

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
  // Where the text after the last cut begins.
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
  // A stream's small pieces let go by `extend` and not joined yet, and their length; and
  // those of them the joined piece being made takes.
  private small: string[] = [];
  private smallChars = 0;
  private taken: string[] = [];
  private version = 0;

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
      this.small = [];
      this.smallChars = 0;
      this.taken = [];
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
        if (pos - this.pieceStart >= kSmallPiece) this.pending = pos;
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

  // Ends a piece at `pos`, once the blocks since the last cut add up to 2 KiB: smaller ones
  // stay together so the number of pieces stays low.
  private cutAt(pos: number): void {
    if (pos - this.pieceStart < kSmallPiece) return;
    this.pieceStart = pos;
    this.joinSmallPieces();
    this.ends.push(pos);
  }

  // The small pieces before the one about to be cut, once they add up to a joined piece's
  // length, become one: the newest finished piece stays small, as it is drawn while it is
  // the last one. A stream's small pieces already let go (`small`) come first in it.
  private joinSmallPieces(): void {
    const from = this.joined > 0 ? this.ends[this.joined - 1]! : 0;
    const last = this.ends.at(-1) ?? 0;
    const count = this.small.length + this.ends.length - this.joined;
    if (count === 0 || this.smallChars + last - from < kMergedPiece) return;
    this.ends.length = this.joined;
    this.ends.push(last);
    this.joined += 1;
    if (this.small.length > 0) {
      this.taken = this.small;
      this.small = [];
      this.smallChars = 0;
    }
  }

  // The small pieces a stream's earlier splitter let go and had not joined yet, for one
  // that goes on from the same point.
  adopt(small: readonly string[]): void {
    this.small = [...small];
    this.smallChars = small.reduce((sum, piece) => sum + piece.length, 0);
  }

  // Goes on over the text held and `content` after it, then lets go of every finished piece:
  // they are returned, each a text of its own (the joined ones, which no longer change, and
  // the small ones still to be joined), and the text held from then on begins where the last
  // of them ended. A streaming answer is thus held as its pieces and the short text after
  // them, and a delta costs the splitter what that short text and the delta are, not the
  // whole answer.
  extend(content: string): { joined: string[]; small: readonly string[]; held: string } {
    this.scan(this.source + content);
    this.version += 1;
    const joined: string[] = [];
    let at = 0;
    for (let index = 0; index < this.ends.length; index++) {
      const piece = this.source.slice(at, this.ends[index]!);
      at = this.ends[index]!;
      if (index >= this.joined) {
        this.small.push(piece);
        this.smallChars += piece.length;
      } else if (index === 0 && this.taken.length > 0) {
        // Made flat at once: drawn, a joined text would be flattened anyway.
        this.taken.push(piece);
        joined.push(this.taken.join(""));
        this.taken = [];
      } else {
        joined.push(piece);
      }
    }
    if (at > 0) {
      this.source = this.source.slice(at);
      this.pos -= at;
      this.start -= at;
      this.pieceStart -= at;
      if (this.pending >= 0) this.pending -= at;
    }
    this.ends = [];
    this.joined = 0;
    return { joined, small: this.small.slice(), held: this.source };
  }

  // Counts the calls of `extend`: a stream knows by it whether this splitter has gone on
  // since it was made.
  get extended(): number {
    return this.version;
  }

  feed(source: string): { done: string[]; tail: string } {
    const { ends, tailStart } = this.cut(source);
    return { done: ends.map((end, index) => source.slice(index > 0 ? ends[index - 1] : 0, end)), tail: source.slice(tailStart) };
  }
}

export function splitBlocks(source: string, limit = 16 * 1024): { done: string[]; tail: string } {
  return new BlockSplitter(limit).feed(source);
}

// A streaming answer as the splitter cuts it: its finished pieces, each a text of its own
// (the `joined` ones, then the `small` ones still to be joined; each list a new one only when
// it changed), and the text after them (`held`), the tail that grows. The pieces and `held`
// together are the whole text.
export interface StreamedText {
  readonly joined: readonly string[];
  readonly small: readonly string[];
  readonly held: string;
  readonly splitter: BlockSplitter;
  // The splitter's count of extends when this was made.
  readonly extended: number;
}

// `stream` with `content` after it. A stream whose splitter has since gone on (an older
// view extended again) is cut again from its held text, which begins outside any fence
// where its last piece ended, so it cuts as it did.
export function extendStream(stream: StreamedText | undefined, content: string): StreamedText {
  let splitter = stream?.splitter;
  let text = content;
  if (!splitter || splitter.extended !== stream!.extended) {
    splitter = new BlockSplitter();
    if (stream) {
      splitter.adopt(stream.small);
      text = stream.held + content;
    }
  }
  const { joined, small, held } = splitter.extend(text);
  const before = stream?.joined ?? [];
  // Unchanged lists stay the same lists, for the page to tell at a glance.
  const same = stream !== undefined && joined.length === 0 && small.length === stream.small.length;
  return {
    joined: joined.length > 0 ? [...before, ...joined] : before,
    small: same ? stream.small : small,
    held,
    splitter,
    extended: splitter.extended,
  };
}
