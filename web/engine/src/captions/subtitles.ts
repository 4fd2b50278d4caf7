// SubRip (.srt) and WebVTT (.vtt) text to captions and back. Reading never fails: blocks it cannot
// read are skipped.
//
// The reader is a scanner that uses no regular expressions: it moves forward through the text and
// reads each character a bounded number of times, so its time is linear in the length of the text
// (files come from the user and from other programs, up to 5 MiB).
import { DecodingMode, decodeHTML } from 'entities';
import { systemEnv, type EngineEnv } from '../ids';
import type { Caption } from '../project/types';

const TAB = 0x09;
const LF = 0x0a;
const FF = 0x0c;
const CR = 0x0d;
const SPACE = 0x20;
const COMMA = 0x2c;
const DOT = 0x2e;
const ZERO = 0x30;
const NINE = 0x39;
const COLON = 0x3a;
const NO_CHARACTER = '\ufffd';

/** The spaces within a caption line: space, tab and form feed. */
function isSpace(c: number): boolean {
  return c === SPACE || c === TAB || c === FF;
}

function isDigit(c: number): boolean {
  return c >= ZERO && c <= NINE;
}

function skipSpaces(s: string, i: number): number {
  while (i < s.length && isSpace(s.charCodeAt(i))) i++;
  return i;
}

function digitsEnd(s: string, i: number): number {
  while (i < s.length && isDigit(s.charCodeAt(i))) i++;
  return i;
}

/** The value of a run of at most three digits. */
function digitValue(s: string, from: number, to: number): number {
  let n = 0;
  for (let i = from; i < to; i++) n = n * 10 + (s.charCodeAt(i) - ZERO);
  return n;
}

/**
 * Finds one character forward through the text, keeping what it found: asked with positions that
 * never go back, it reads each character at most once over the whole text.
 */
class Finder {
  private found = -1;

  constructor(
    private readonly s: string,
    private readonly ch: string,
  ) {}

  /** The first index at or after `from` that holds the character, or the text's length. */
  next(from: number): number {
    if (this.found < from) {
      const i = this.s.indexOf(this.ch, from);
      this.found = i < 0 ? this.s.length : i;
    }
    return this.found;
  }
}

/** Reads one text forward: its lines, timing lines and cue text. */
class Scanner {
  private readonly lfs: Finder;
  private readonly crs: Finder;
  private readonly lts: Finder;
  private readonly gts: Finder;
  /** The last time read, in whole milliseconds. */
  private ms = 0;
  /** The last timing line read, in whole milliseconds. */
  start = 0;
  end = 0;
  // The cue text being gathered: `out`, then the text's characters from `keptFrom` to `keptTo`.
  private out = '';
  private keptFrom = 0;
  private keptTo = 0;
  /** The lines of cue text gathered so far. */
  private lines = 0;

  constructor(private readonly s: string) {
    this.lfs = new Finder(s, '\n');
    this.crs = new Finder(s, '\r');
    this.lts = new Finder(s, '<');
    this.gts = new Finder(s, '>');
  }

  /** Where the line starting at `from` ends: at "\r\n", "\r", "\n" or the end of the text. */
  lineEnd(from: number): number {
    return Math.min(this.lfs.next(from), this.crs.next(from));
  }

  /** Where the next line starts after a line ending at `to`. */
  nextLine(to: number): number {
    return to + (this.s.charCodeAt(to) === CR && this.s.charCodeAt(to + 1) === LF ? 2 : 1);
  }

  /** An empty line or one of only spaces, tabs and form feeds: it ends a block. */
  isBlank(from: number, to: number): boolean {
    return skipSpaces(this.s, from) === to;
  }

  /**
   * Reads a time at `at` into `ms` and gives the index after it, or -1: an optional hours part of 1
   * to 3 digits and ":", 1 or 2 digits of minutes, ":", exactly 2 digits of seconds, "." or ",", and
   * 1 to 3 digits of fraction, with minutes and seconds below 60. What may follow the time is for
   * the caller to judge.
   */
  private time(at: number): number {
    const s = this.s;
    const a = digitsEnd(s, at);
    if (a - at < 1 || a - at > 3 || s.charCodeAt(a) !== COLON) return -1;
    const b = digitsEnd(s, a + 1);
    if (b - (a + 1) < 1 || b - (a + 1) > 2) return -1;
    let hours = 0;
    let minutes: number;
    let seconds: number;
    let end: number;
    if (s.charCodeAt(b) === COLON) {
      end = digitsEnd(s, b + 1);
      if (end - (b + 1) !== 2) return -1;
      hours = digitValue(s, at, a);
      minutes = digitValue(s, a + 1, b);
      seconds = digitValue(s, b + 1, end);
    } else {
      if (a - at > 2 || b - (a + 1) !== 2) return -1;
      minutes = digitValue(s, at, a);
      seconds = digitValue(s, a + 1, b);
      end = b;
    }
    const separator = s.charCodeAt(end);
    if (separator !== DOT && separator !== COMMA) return -1;
    const f = digitsEnd(s, end + 1);
    const places = f - (end + 1);
    if (places < 1 || places > 3 || minutes > 59 || seconds > 59) return -1;
    // The fraction is padded on the right to three digits: "5" is 500 ms and "05" is 50 ms.
    const fraction = digitValue(s, end + 1, f) * (places === 1 ? 100 : places === 2 ? 10 : 1);
    this.ms = hours * 3_600_000 + minutes * 60_000 + seconds * 1000 + fraction;
    return f;
  }

  /**
   * Reads the line from `from` to `to` as a timing line into `start` and `end`: optional spaces, a
   * time, optional spaces, "-->", optional spaces, a time, then the end of the line or a space (cue
   * settings may follow; they are not kept).
   */
  timing(from: number, to: number): boolean {
    const s = this.s;
    let i = this.time(skipSpaces(s, from));
    if (i < 0) return false;
    this.start = this.ms;
    i = skipSpaces(s, i);
    if (!s.startsWith('-->', i)) return false;
    i = this.time(skipSpaces(s, i + 3));
    if (i < 0 || (i !== to && !isSpace(s.charCodeAt(i)))) return false;
    this.end = this.ms;
    return true;
  }

  /** A time tag left open at the end of its line ("<00:00.500"): after the "<" at `lt`, a time, then only spaces to `to`. */
  private isOpenTimeTag(lt: number, to: number): boolean {
    const i = this.time(lt + 1);
    return i >= 0 && skipSpaces(this.s, i) === to;
  }

  /** Adds the characters from `from` to `to` to the cue text. */
  private keep(from: number, to: number): void {
    if (from === to) return;
    if (this.keptTo !== from) {
      this.out += this.s.slice(this.keptFrom, this.keptTo);
      this.keptFrom = from;
    }
    this.keptTo = to;
  }

  /**
   * Adds the line from `from` to `to` to the cue text without its tags. A tag is "<", anything but
   * ">", then ">", all on this line; a "<" with no ">" after it on its line is text, except a time
   * tag left open at the end of the line, which is removed.
   */
  addLine(from: number, to: number): void {
    if (this.lines++ > 0) {
      // After a line kept to its end and a "\n", the "\n" is kept with the text; else one is added.
      if (this.keptTo === from - 1 && this.s.charCodeAt(from - 1) === LF) this.keptTo = from;
      else {
        this.out += this.s.slice(this.keptFrom, this.keptTo) + '\n';
        this.keptFrom = this.keptTo = from;
      }
    }
    let at = from;
    let lt = this.lts.next(from);
    while (lt < to) {
      const gt = this.gts.next(lt + 1);
      if (gt >= to) {
        // No ">" follows on this line, so no later "<" on it closes either.
        const last = this.s.lastIndexOf('<', to - 1);
        this.keep(at, this.isOpenTimeTag(last, to) ? last : to);
        return;
      }
      this.keep(at, lt);
      at = gt + 1;
      lt = this.lts.next(at);
    }
    this.keep(at, to);
  }

  /** The cue text gathered since the last call, tags removed but references not yet decoded. */
  takeText(): string {
    const text = this.out + this.s.slice(this.keptFrom, this.keptTo);
    this.out = '';
    this.keptFrom = this.keptTo = this.lines = 0;
    return text;
  }
}

/**
 * Decodes the character references of cue text as HTML does in text: every named reference of
 * HTML's table, the legacy ones that may go without their ";" ("&amp", "&not"), and numeric ones,
 * an invalid code point becoming U+FFFD. An "&" that starts none stays as written.
 */
function decodeReferences(s: string): string {
  return s.includes('&') ? decodeHTML(s, DecodingMode.Legacy) : s;
}

/** Reads SubRip or WebVTT text; the same reader serves both. */
export function readSubtitles(source: string, env: EngineEnv = systemEnv): Caption[] {
  let text = source.charCodeAt(0) === 0xfeff ? source.slice(1) : source;
  if (text.includes('\0')) text = text.replaceAll('\0', NO_CHARACTER);
  const scan = new Scanner(text);
  const captions: Caption[] = [];
  // A block is a run of lines that are not blank. Its timing line is its first or second line (a
  // cue number or identifier may stand before it); a block without one there (a WebVTT header, a
  // note, a style) is skipped. The lines after the timing line are the cue text.
  let line = 0;
  let timed = false;
  const endBlock = () => {
    if (timed) {
      const { start, end } = scan;
      // Trimmed after decoding, so that a space written as "&nbsp;" at either end goes like any other.
      const cue = decodeReferences(scan.takeText()).trim();
      // Whole milliseconds first, then one division, so that a written time reads back as the same number.
      if (end > start && cue !== '') captions.push({ id: env.newId('cap'), start: start / 1000, end: end / 1000, text: cue });
    }
    line = 0;
    timed = false;
  };
  for (let from = 0; ; ) {
    const to = scan.lineEnd(from);
    if (scan.isBlank(from, to)) endBlock();
    else {
      if (timed) scan.addLine(from, to);
      else if (line < 2) timed = scan.timing(from, to);
      line++;
    }
    if (to >= text.length) break;
    from = scan.nextLine(to);
  }
  endBlock();
  return captions.sort((a, b) => a.start - b.start);
}

function stamp(t: number, separator: ',' | '.'): string {
  const ms = Math.max(0, Math.round(t * 1000));
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor(ms / 60_000) % 60;
  const s = Math.floor(ms / 1000) % 60;
  const pad = (n: number, w = 2) => String(n).padStart(w, '0');
  return `${pad(h)}:${pad(m)}:${pad(s)}${separator}${pad(ms % 1000, 3)}`;
}

function cueText(text: string): string {
  return text.replace(/\n{2,}/g, '\n').trim();
}

export function writeSrt(captions: readonly Caption[]): string {
  return captions.map((c, i) => `${i + 1}\n${stamp(c.start, ',')} --> ${stamp(c.end, ',')}\n${cueText(c.text)}\n`).join('\n');
}

export function writeVtt(captions: readonly Caption[]): string {
  return ['WEBVTT\n', ...captions.map((c) => `${stamp(c.start, '.')} --> ${stamp(c.end, '.')}\n${cueText(c.text)}\n`)].join('\n');
}
