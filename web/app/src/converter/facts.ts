// The words and rows the media info sheet shows for a described file, and the plain text its
// "Copy details" puts on the clipboard. Pure: nothing here reads state or calls the back end.
import type { AudioStream, MediaFile, VideoStream } from './probe';

const CODECS: Readonly<Record<string, string>> = {
  h264: 'H.264', hevc: 'HEVC (H.265)', av1: 'AV1', vp9: 'VP9', vp8: 'VP8', prores: 'Apple ProRes',
  dnxhd: 'Avid DNxHD / DNxHR', cfhd: 'GoPro CineForm', mjpeg: 'Motion JPEG', ffv1: 'FFV1 (lossless)',
  mpeg2video: 'MPEG-2', mpeg4: 'MPEG-4 Part 2', gif: 'GIF', png: 'PNG', apng: 'Animated PNG', webp: 'WebP',
  tiff: 'TIFF', aac: 'AAC', mp3: 'MP3', opus: 'Opus', vorbis: 'Vorbis', flac: 'FLAC', alac: 'Apple Lossless',
  ac3: 'Dolby Digital', eac3: 'Dolby Digital Plus', truehd: 'Dolby TrueHD', dts: 'DTS',
  pcm_s16le: 'PCM 16-bit', pcm_s16be: 'PCM 16-bit', pcm_s24le: 'PCM 24-bit', pcm_s24be: 'PCM 24-bit',
  pcm_s32le: 'PCM 32-bit', pcm_f32le: 'PCM 32-bit float', subrip: 'SubRip (SRT)', ass: 'Advanced SubStation',
  webvtt: 'WebVTT', mov_text: 'MP4 text', hdmv_pgs_subtitle: 'Blu-ray pictures (PGS)', dvd_subtitle: 'DVD pictures',
};

/** A table's own entry only: file tags are outside text, and "constructor" must not find Object's. */
const own = (table: Readonly<Record<string, string>>, key: string): string | undefined =>
  Object.hasOwn(table, key) ? table[key] : undefined;

export function codecLabel(codec: string, profile?: string): string {
  const name = own(CODECS, codec) ?? codec.toUpperCase();
  if (!profile) return name;
  if (codec === 'prores') return `ProRes ${profile}`;
  if (codec === 'dnxhd') return profile.replace(/^DNXHR/, 'DNxHR ').replace(/^DNXHD/, 'DNxHD');
  if (['h264', 'hevc', 'aac', 'av1', 'vp9'].includes(codec)) return `${name} ${profile}`;
  return name;
}

const extension = (name: string) => (/\.([^./\\]+)$/.exec(name)?.[1] ?? '').toLowerCase();

export function formatLabel(format: string, name: string): string {
  const ext = extension(name);
  if (format.startsWith('mov,mp4')) {
    if (ext === 'mov') return 'QuickTime (MOV)';
    if (ext === 'm4a' || ext === 'm4v') return `MPEG-4 (${ext.toUpperCase()})`;
    return 'MPEG-4 (MP4)';
  }
  if (format.startsWith('matroska')) return ext === 'webm' ? 'WebM' : 'Matroska (MKV)';
  if (format.includes('webm')) return 'Matroska / WebM';
  if (format.includes('avi')) return 'AVI';
  if (format.startsWith('mxf')) return 'MXF';
  if (format.includes('mpegts')) return 'MPEG transport stream';
  if (format.includes('mpeg')) return 'MPEG program stream';
  if (format.includes('gif')) return 'GIF';
  if (format.includes('wav')) return 'WAV';
  if (format.includes('aiff')) return 'AIFF';
  if (format.includes('mp3')) return 'MP3';
  if (format.includes('flac')) return 'FLAC';
  if (format.includes('ogg')) return 'Ogg';
  if (format.includes('image2') || format.endsWith('_pipe')) return 'Picture';
  return format.toUpperCase();
}

export function rangeLabel(v: VideoStream | undefined): string {
  switch (v?.hdr) {
    case 'hdr10': return 'HDR10';
    case 'hdr10+': return 'HDR10+';
    case 'hlg': return 'HLG';
    case 'dolby-vision': return 'Dolby Vision';
    case undefined: return 'SDR';
  }
}

export function colourLabel(v: VideoStream): string {
  const c = v.primaries ?? v.colourSpace;
  if (!c) return 'Not tagged';
  if (c.startsWith('bt2020')) return 'Rec. 2020';
  if (c === 'bt709') return 'Rec. 709';
  if (c === 'smpte170m' || c === 'bt470bg' || c === 'bt601') return 'Rec. 601';
  if (c === 'smpte432') return 'Display P3';
  return c;
}

const TRANSFERS: Readonly<Record<string, string>> = {
  bt709: 'Rec. 709', smpte2084: 'PQ (HDR10)', 'arib-std-b67': 'HLG', 'iec61966-2-1': 'sRGB', smpte170m: 'Rec. 601',
  bt470bg: 'Rec. 601', linear: 'Linear', 'bt2020-10': 'Rec. 2020', 'bt2020-12': 'Rec. 2020',
};

export function transferLabel(v: VideoStream): string {
  return v.transfer ? (own(TRANSFERS, v.transfer) ?? v.transfer) : 'Not tagged';
}

export function bitrateLabel(bps: number | undefined): string {
  if (bps === undefined || !(bps > 0)) return 'Unknown';
  if (bps >= 100_000_000) return `${Math.round(bps / 1_000_000)} Mb/s`;
  if (bps >= 1_000_000) return `${(Math.round(bps / 100_000) / 10).toFixed(1)} Mb/s`;
  return `${Math.round(bps / 1000)} kb/s`;
}

export function fpsLabel(fps: number | undefined): string {
  if (fps === undefined) return 'Unknown';
  return `${Number.isInteger(fps) ? fps : String(Number(fps.toFixed(3)))} fps`;
}

const CHANNELS: Readonly<Record<string, string>> = {
  mono: 'Mono', stereo: 'Stereo', '5.1': '5.1 surround', '5.1(side)': '5.1 surround', '7.1': '7.1 surround', quad: 'Quad',
};

export function channelsLabel(a: AudioStream): string {
  return own(CHANNELS, a.layout) ?? `${a.channels} channels`;
}

const LANGUAGES: Readonly<Record<string, string>> = {
  eng: 'English', fre: 'French', fra: 'French', ger: 'German', deu: 'German', spa: 'Spanish', ita: 'Italian',
  por: 'Portuguese', jpn: 'Japanese', kor: 'Korean', chi: 'Chinese', zho: 'Chinese', hin: 'Hindi', rus: 'Russian',
  ara: 'Arabic', dut: 'Dutch', nld: 'Dutch',
};

export const languageLabel = (code: string) => own(LANGUAGES, code) ?? code;

export function lengthLabel(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

export function sizeLabel(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes >= 1e6) return `${Math.max(1, Math.round(bytes / 1e6))} MB`;
  return `${Math.max(1, Math.round(bytes / 1e3))} KB`;
}

const british = new Intl.NumberFormat('en-GB');

export function keyframesLabel(interval: number): string {
  const shown = interval < 1 ? interval.toFixed(2) : String(Number(interval.toFixed(1)));
  return `Every ${shown} s`;
}

export type Row = readonly [label: string, value: string];

export interface Card {
  readonly title: string;
  readonly rows: readonly Row[];
}

function videoRows(v: VideoStream, file: MediaFile, first: boolean): Row[] {
  const rows: Row[] = [];
  let codec = codecLabel(v.codec, v.profile);
  if (v.level !== undefined && v.codec === 'h264') codec += `, level ${v.level / 10}`;
  if (v.level !== undefined && v.codec === 'hevc') codec += `, level ${v.level / 30}`;
  rows.push(['Codec', codec]);
  const rotated = v.rotation === 90 || v.rotation === 270;
  rows.push(['Frame size', `${v.width} × ${v.height}` + (rotated ? `, shown as ${v.displayWidth} × ${v.displayHeight}` : '')]);
  rows.push(['Frame rate', fpsLabel(v.fps) + (v.variableFps ? ', variable' : '')]);
  rows.push(['Bit depth', `${v.bitDepth}-bit` + (v.chroma !== 'unknown' ? ` ${v.chroma}` : '') + (v.alpha ? ', with transparency' : '')]);
  rows.push(['Pixel format', v.pixFmt]);
  rows.push(['Colour', colourLabel(v) + (v.range === 'pc' ? ', full range' : v.range === 'tv' ? ', limited range' : '')]);
  rows.push(['Transfer', transferLabel(v)]);
  rows.push(['Dynamic range', rangeLabel(v)]);
  if (v.masteringDisplay) rows.push(['Mastering', v.masteringDisplay]);
  if (v.contentLight) rows.push(['Light level', `${v.contentLight.maxCll} nits peak, ${v.contentLight.maxFall} nits average`]);
  rows.push(['Scan', v.fieldOrder === 'progressive' ? 'Progressive' : v.fieldOrder === 'unknown' ? 'Not tagged' : `Interlaced, ${v.fieldOrder}`]);
  if (v.rotation || v.flipped) rows.push(['Rotation', `${v.rotation ?? 0}°` + (v.flipped ? ', mirrored' : '')]);
  if (v.sar) rows.push(['Pixel shape', `${v.sar.num}:${v.sar.den}`]);
  rows.push(['Bit rate', bitrateLabel(v.bitrate)]);
  if (first && file.keyframeInterval !== undefined) rows.push(['Keyframes', keyframesLabel(file.keyframeInterval)]);
  if (v.frames !== undefined) rows.push(['Frames', british.format(v.frames)]);
  return rows;
}

function audioRows(a: AudioStream): Row[] {
  const rows: Row[] = [['Codec', codecLabel(a.codec, a.profile)]];
  const label = channelsLabel(a);
  const layoutShown = /^\d+ channels$/.test(a.layout) || label.toLowerCase().includes(a.layout.toLowerCase());
  rows.push(['Channels', label + (layoutShown ? '' : ` (${a.layout})`)]);
  const khz = a.sampleRate / 1000;
  rows.push(['Sample rate', a.sampleRate > 0 ? `${Number.isInteger(khz) ? khz : khz.toFixed(1)} kHz` : 'Unknown']);
  if (a.bitDepth) rows.push(['Bit depth', `${a.bitDepth}-bit`]);
  rows.push(['Bit rate', bitrateLabel(a.bitrate)]);
  if (a.language) rows.push(['Language', languageLabel(a.language)]);
  if (a.title) rows.push(['Title', a.title]);
  return rows;
}

function fileRows(f: MediaFile): Row[] {
  const rows: Row[] = [['Format', formatLabel(f.format, f.name)], ['Size', sizeLabel(f.size)]];
  if (f.duration > 0) rows.push(['Length', lengthLabel(f.duration)]);
  rows.push(['Overall bit rate', bitrateLabel(f.bitrate)]);
  const streams = [
    f.videos.length ? `${f.videos.length} picture` : '',
    f.audios.length ? `${f.audios.length} sound` : '',
    f.subtitles.length ? `${f.subtitles.length} subtitle${f.subtitles.length === 1 ? '' : 's'}` : '',
    f.otherStreams ? `${f.otherStreams} other` : '',
  ].filter((s) => s !== '');
  rows.push(['Streams', streams.length ? streams.join(', ') : 'None']);
  if (f.chapters > 0) rows.push(['Chapters', String(f.chapters)]);
  if (f.coverArt) rows.push(['Cover art', 'Yes']);
  return rows;
}

const DETAILS: readonly (readonly [tag: string, label: string])[] = [
  ['title', 'Title'], ['artist', 'Artist'], ['album', 'Album'], ['comment', 'Comment'], ['creation_time', 'Recorded'],
  ['com.apple.quicktime.make', 'Camera make'], ['com.apple.quicktime.model', 'Camera model'], ['location', 'Place'],
  ['com.apple.quicktime.location.iso6709', 'Place'], ['encoder', 'Made with'],
];

const recorded = new Intl.DateTimeFormat('en-GB', { dateStyle: 'medium', timeStyle: 'short' });

function detailValue(tag: string, value: string): string {
  if (tag === 'creation_time') {
    const at = Date.parse(value);
    return Number.isFinite(at) ? recorded.format(at) : value;
  }
  if (tag === 'com.apple.quicktime.location.iso6709') {
    const m = /^([+-]\d+(?:\.\d+)?)([+-]\d+(?:\.\d+)?)/.exec(value);
    return m ? `${Number(m[1])}, ${Number(m[2])}` : value;
  }
  return value;
}

/** The sheet's cards, in the order it shows them. */
export function infoCards(f: MediaFile): Card[] {
  const cards: Card[] = [];
  const several = (n: number, word: string, i: number) => (n > 1 ? `${word} ${i + 1}` : word);
  f.videos.forEach((v, i) => cards.push({ title: several(f.videos.length, 'Picture', i), rows: videoRows(v, f, i === 0) }));
  f.audios.forEach((a, i) => cards.push({ title: several(f.audios.length, 'Sound', i), rows: audioRows(a) }));
  cards.push({ title: 'File', rows: fileRows(f) });
  if (f.subtitles.length) {
    cards.push({
      title: 'Subtitles',
      rows: f.subtitles.map((s, i) => [
        `Track ${i + 1}`,
        codecLabel(s.codec) + (s.language ? `, ${languageLabel(s.language)}` : '') + (s.forced ? ', forced' : ''),
      ]),
    });
  }
  const details: Row[] = DETAILS.flatMap(([tag, label]) => {
    const value = Object.hasOwn(f.tags, tag) ? f.tags[tag] : undefined;
    return value ? [[label, detailValue(tag, value)] as Row] : [];
  });
  if (details.length) cards.push({ title: 'Details', rows: details });
  return cards;
}

/** The header's badges; the HDR ones are highlighted. */
export function infoBadges(f: MediaFile): { readonly text: string; readonly hot: boolean }[] {
  const v = f.video;
  if (!v) return [];
  const badges: { text: string; hot: boolean }[] = [];
  if (Math.max(v.displayWidth, v.displayHeight) >= 3840) badges.push({ text: '4K', hot: false });
  if (v.hdr) badges.push({ text: rangeLabel(v), hot: true });
  if (v.bitDepth > 8) badges.push({ text: `${v.bitDepth}-bit`, hot: false });
  if (v.alpha) badges.push({ text: 'Transparent', hot: false });
  if (v.variableFps) badges.push({ text: 'Variable frame rate', hot: false });
  if (v.fieldOrder !== 'progressive' && v.fieldOrder !== 'unknown') badges.push({ text: 'Interlaced', hot: false });
  return badges;
}

export function infoSubtitle(f: MediaFile): string {
  return [formatLabel(f.format, f.name), sizeLabel(f.size), ...(f.duration > 0 ? [lengthLabel(f.duration)] : [])].join(' · ');
}

/** The plain text of "Copy details": the name, the file's rows, then each picture and sound stream. */
export function detailsText(f: MediaFile): string {
  const block = (title: string, rows: readonly Row[]) => [title, ...rows.map(([l, v]) => `  ${l}: ${v}`)].join('\n');
  const blocks = [block(f.name, fileRows(f))];
  f.videos.forEach((v, i) => blocks.push(block(`Picture ${i + 1}`, videoRows(v, f, i === 0))));
  f.audios.forEach((a, i) => blocks.push(block(`Sound ${i + 1}`, audioRows(a))));
  return blocks.join('\n\n');
}
