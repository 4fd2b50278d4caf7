import { describe, expect, it } from 'vitest';
import { createPictureEffect } from '../effects/chain';
import { addText } from '../edit/graphics';
import { createClip, createProject } from '../project/model';
import type { Asset, Clip, ColourAdjust, Credit, Project } from '../project/types';
import { creditsText, frameName, framePattern, sizeEstimate, sizeText, timeLeftText } from './driver';
import { atempo, buildExportJob, colourHex, printScript, newGraph, rgbSpans, tableHash, useInput, addLine } from './graph';
import { workingCopy } from './working-copy';
import { type ExportSettings, burntCaptionTracks, checkSettings, exportWarnings, even, settingsFromPreset, soundCodecArgs, videoCodecArgs } from './presets';

let n = 0;
const env = { now: () => 0, newId: (p: string) => `${p}${++n}` };

function project(width = 1920, height = 1080): Project {
  return createProject('P', { width, height, fps: { num: 30, den: 1 } }, env as never);
}

function withClip(p: Project, duration: number): Project {
  const asset: Asset = { id: 'a', kind: 'video', name: 'a', path: '/m/a.mp4', hash: 'h', size: 1, duration, hasAudio: true };
  const clip = createClip({ start: 0, duration, assetId: 'a' }, env as never);
  const [main, ...rest] = p.tracks;
  return { ...p, assets: [asset], tracks: [{ ...main!, clips: [clip] }, ...rest] };
}

const ALL = ['libx264', 'libx265', 'aac', 'png', 'tiff', 'prores_ks', 'dnxhd', 'libvpx-vp9', 'libaom-av1', 'libopus', 'libmp3lame', 'flac', 'alac'];

describe('export presets and checks', () => {
  it('makes sizes even', () => {
    expect([even(1081), even(0.6), even(1080)]).toEqual([1082, 2, 1080]);
  });

  it('derives settings from presets', () => {
    const p = project();
    const gif = settingsFromPreset('gif', p);
    expect([gif.width, gif.height, gif.fps]).toEqual([480, 270, { num: 15, den: 1 }]);
    const master = settingsFromPreset('master', p);
    expect([master.width, master.height, master.proresProfile, master.fps]).toEqual([1920, 1080, 'hq', { num: 30, den: 1 }]);
    expect(() => settingsFromPreset('nope', p)).toThrow('That export preset does not exist.');
  });

  it.each([
    [{ container: 'mp4', audioCodec: 'opus' }, 'MP4 takes H.264, HEVC or AV1 with AAC, MP3, ALAC or FLAC sound.'],
    [{ container: 'webm', videoCodec: 'vp9', audioCodec: 'opus', alpha: true }, undefined],
    [{ alpha: true }, 'A transparent background needs ProRes 4444, VP9, PNG or TIFF frames.'],
    [{ tenBit: true }, '10-bit works with HEVC and AV1.'],
    [{ container: 'mov', videoCodec: 'prores', audioCodec: 'pcm', alpha: true, proresProfile: 'hq' }, 'A transparent background needs ProRes 4444.'],
    [{ container: 'xyz' }, 'That file type is not supported.'],
  ] as const)('checks %o', (change, message) => {
    const s = { ...settingsFromPreset('custom', project()), ...change } as ExportSettings;
    expect(checkSettings(s)[0]).toBe(message);
  });

  it('warns about limits, shapes and rates', () => {
    const tiktok = withClip(project(1080, 1920), 660);
    expect(exportWarnings(settingsFromPreset('tiktok', tiktok), tiktok)).toContain('TikTok keeps videos up to 10 minutes.');
    const wa = withClip(project(720, 1280), 60);
    expect(exportWarnings(settingsFromPreset('whatsapp', wa), wa)).toContain('WhatsApp status works best under 16 MB. This may be bigger.');
    const wide = withClip(project(), 10);
    expect(exportWarnings(settingsFromPreset('tiktok', wide), wide)).toContain(
      'This is a different shape from your project, so there will be bars. Change the project format to fill it.',
    );
  });

  it('writes encoder arguments and refuses missing encoders', () => {
    const base = settingsFromPreset('custom', project());
    expect(videoCodecArgs({ ...base, hardware: 'nvenc' }, ALL).slice(0, 2)).toEqual(['-c:v', 'libx264']);
    expect(() => videoCodecArgs(base, ['aac'])).toThrow('This copy of ffmpeg cannot write H.264.');
    const prores = videoCodecArgs({ ...base, videoCodec: 'prores', container: 'mov', proresProfile: '4444', alpha: true }, ALL);
    expect(prores).toContain('-alpha_bits');
    expect(prores).toContain('yuva444p10le');
    expect(soundCodecArgs({ ...base, audioCodec: 'flac' }, ALL)).toEqual(['-c:a', 'flac', '-compression_level', '8', '-strict', '-2']);
    expect(soundCodecArgs({ ...base, audioCodec: 'pcm', container: 'mxf' }, ALL)).toEqual(['-c:a', 'pcm_s24le', '-ar', '48000']);
  });
});

describe('export graph builder', () => {
  it('shares one input between two uses of a file and splits its stream', () => {
    const g = newGraph();
    const a = useInput(g, 'media:/x.mp4', ['-i', '/x.mp4'], 'v');
    const b = useInput(g, 'media:/x.mp4', ['-i', '/x.mp4'], 'v');
    addLine(g, [a, b], 'overlay');
    expect(printScript(g)).toBe('[0:v]split=2[s0][s1];[s0][s1]overlay[n0]');
  });

  it('refuses empty projects and ranges', () => {
    const p = project();
    const s = settingsFromPreset('custom', p);
    expect(() => buildExportJob(p, s, { text: {} }, { output: '/o.mp4', encoders: ALL, filters: [], tempDir: '/t' })).toThrow('There is nothing to export yet.');
    const q = withClip(p, 2);
    expect(() => buildExportJob(q, { ...s, range: { start: 1, end: 1.01 } }, { text: {} }, { output: '/o.mp4', encoders: ALL, filters: [], tempDir: '/t' })).toThrow(
      'The range to export is empty.',
    );
    expect(() => buildExportJob(q, { ...s, range: { start: Number.NaN, end: 2 } }, { text: {} }, { output: '/o.mp4', encoders: ALL, filters: [], tempDir: '/t' })).toThrow(
      'The range to export is empty.',
    );
  });

  it('builds the argument list in order and keeps the last frame', () => {
    const p = withClip(project(), 2);
    const job = buildExportJob(p, settingsFromPreset('custom', p), { text: {} }, { output: '/o.mp4', encoders: ALL, filters: [], tempDir: '/t/' });
    expect(job.args.slice(0, 7)).toEqual(['-hide_banner', '-loglevel', 'error', '-progress', 'pipe:1', '-nostats', '-y']);
    expect(job.args).toContain('/t/filter.txt');
    expect(job.args.slice(-5)).toEqual(['-t', '2', '-f', 'mp4', '/o.mp4']);
    // The main track fills the frame from start to end: no canvas under it, and the picture is cut
    // at its frame count.
    expect(job.filterScript).toContain('tpad=stop_mode=clone:stop=1,fps=30/1[n3];[n3]trim=end_frame=60,format=yuv420p');
    expect(job.filterScript.match(/color=c=/g)).toHaveLength(1);
    expect(job.duration).toBe(2);
  });

  it('cuts a range from the project, reading only the media inside it', () => {
    const p = withClip(project(), 4);
    const job = buildExportJob(p, { ...settingsFromPreset('custom', p), range: { start: 1, end: 2.5 } }, { text: {} }, { output: '/o.mp4', encoders: ALL, filters: [], tempDir: '/t' });
    expect(job.duration).toBe(1.5);
    expect(job.filterScript).toContain('[s0]trim=start=1:end=2.5,setpts=PTS-STARTPTS');
    expect(job.filterScript).toContain('[s1]atrim=start=1:end=2.5,asetpts=PTS-STARTPTS');
    expect(job.filterScript).toContain('anullsrc=r=48000:cl=stereo:d=1.5');
    expect(job.filterScript).not.toMatch(/trim=start=1:duration/);
    expect(job.args.slice(-5, -3)).toEqual(['-t', '1.5']);
  });

  it('maps only the palette output for a GIF and marks PNG jobs as sequences', () => {
    const p = withClip(project(), 2);
    const gif = buildExportJob(p, settingsFromPreset('gif', p), { text: {} }, { output: '/o.gif', encoders: ALL, filters: [], tempDir: '/t' });
    expect(gif.args.join(' ')).toContain('-map [gout] -fps_mode cfr -loop 0 -an');
    expect(gif.args).not.toContain('-movflags');
    const png = buildExportJob(p, { ...settingsFromPreset('custom', p), container: 'png', videoCodec: 'png', audioCodec: 'none' }, { text: {} }, { output: '/o.png', encoders: ALL, filters: [], tempDir: '/t' });
    expect(png.sequence).toBe(true);
    expect(png.args.slice(-3, -1)).toEqual(['-f', 'image2']);
  });

  it('writes a grade as side files named by their content', () => {
    const p = withClip(project(), 2);
    const clip = p.tracks[0]!.clips[0]!;
    const grade = { lift: { r: 0, g: 0, b: 0, y: 0.1 }, gamma: { r: 0, g: 0, b: 0, y: 0 }, gain: { r: 0, g: 0, b: 0, y: 0 }, hsl: { red: { hue: 10, saturation: 0, lightness: 0 } }, curves: {} };
    const graded = { ...p, tracks: [{ ...p.tracks[0]!, clips: [{ ...clip, grade }] }, ...p.tracks.slice(1)] };
    const job = buildExportJob(graded, settingsFromPreset('custom', p), { text: {} }, { output: '/o.mp4', encoders: ALL, filters: [], tempDir: "/t/it's:x" });
    expect(job.files?.map((f) => f.name)).toEqual([expect.stringMatching(/^grade-[0-9a-f]{16}-1d\.cube$/), expect.stringMatching(/^grade-[0-9a-f]{16}-3d\.cube$/)]);
    // The graph level closes its quote around an escaped apostrophe; the option level escapes its own.
    expect(job.filterScript).toContain(`lut1d=file='/t/it\\'\\''s\\:x/${job.files![0]!.name}':interp=linear,lut3d=file=`);
    expect(tableHash('')).toBe('811c9dc51b873593');
  });

  it('hears only unmuted tracks, the solo one alone, with the pan applied', () => {
    const base = withClip(project(), 2);
    const clip = { ...base.tracks[0]!.clips[0]!, pan: -1 };
    const music = { ...base.tracks[1]!, clips: [createClip({ start: 0, duration: 2, assetId: 'a' }, env as never)] };
    const opts = { output: '/o.mp4', encoders: ALL, filters: [], tempDir: '/t' };
    const both = { ...base, tracks: [{ ...base.tracks[0]!, clips: [clip] }, music] };
    const s = settingsFromPreset('custom', base);
    const script = buildExportJob(both, s, { text: {} }, opts).filterScript;
    expect(script).toContain('pan=stereo|c0=1*c0|c1=0*c1');
    expect(script).toContain('amix=inputs=3');
    const muted = { ...both, tracks: [both.tracks[0]!, { ...music, muted: true }] };
    expect(buildExportJob(muted, s, { text: {} }, opts).filterScript).toContain('amix=inputs=2');
    const solo = { ...both, tracks: [both.tracks[0]!, { ...music, solo: true as const }] };
    expect(buildExportJob(solo, s, { text: {} }, opts).filterScript).not.toContain('pan=stereo');
  });

  it('burns in drawn caption cues only when asked', () => {
    const base = withClip(project(), 4);
    const captions = [{ id: 'ct', name: 'C', language: 'en', burnIn: true, style: {} as never, position: 0.9, captions: [{ id: 'q1', start: 1, end: 2, text: 'hi' }, { id: 'q2', start: 2, end: 3, text: 'no picture' }] }];
    const p = { ...base, captions };
    const opts = { output: '/o.mp4', encoders: ALL, filters: [], tempDir: '/t' };
    const on = buildExportJob(p, { ...settingsFromPreset('custom', p), burnInCaptions: true }, { text: {}, captions: { q1: '/t/cap-q1.png' } }, opts);
    // The cue is one picture read once, shown from its first frame to the last before its end.
    const at = on.args.indexOf('/t/cap-q1.png');
    expect(on.args.slice(at - 3, at + 1)).toEqual(['-framerate', '30/1', '-i', '/t/cap-q1.png']);
    expect(on.args).not.toContain('-loop');
    expect(on.filterScript).toContain("overlay=x=0:y=0:eof_action=repeat:shortest=0:format=rgb:enable='between(t,0.983333,1.983333)'");
    const off = buildExportJob(p, { ...settingsFromPreset('custom', p), burnInCaptions: false }, { text: {}, captions: { q1: '/t/cap-q1.png' } }, opts);
    expect(off.args).not.toContain('/t/cap-q1.png');
  });

  it('burns the marked caption tracks, or every track when none is marked and the export asks for captions', () => {
    const track = (id: string, burnIn: boolean) => ({ id, name: id, language: 'en', burnIn, style: {} as never, position: 0.9, captions: [] });
    const cases: [boolean[], boolean, string[]][] = [
      [[false, false], true, ['t0', 't1']],
      [[false, true], true, ['t1']],
      [[true, true], false, []],
      [[], true, []],
    ];
    for (const [marks, on, ids] of cases) {
      const p = { ...project(), captions: marks.map((m, i) => track(`t${i}`, m)) };
      expect(burntCaptionTracks(p, { burnInCaptions: on }).map((t) => t.id), `${marks} ${on}`).toEqual(ids);
    }
    const unmarked = { ...withClip(project(), 4), captions: [{ ...track('t0', false), captions: [{ id: 'q1', start: 1, end: 2, text: 'hi' }] }] };
    const job = buildExportJob(unmarked, { ...settingsFromPreset('custom', unmarked), burnInCaptions: true }, { text: {}, captions: { q1: '/t/cap-q1.png' } }, { output: '/o.mp4', encoders: ALL, filters: [], tempDir: '/t' });
    expect(job.args).toContain('/t/cap-q1.png');
    // The switch's default follows the marks, so an unmarked project exports without burning.
    expect(settingsFromPreset('custom', { ...project(), captions: [track('t0', false)] }).burnInCaptions).toBe(false);
  });

  it('lays an adjustment clip over the picture while it lasts, and passes the picture on without one', () => {
    const base = withClip(project(), 4);
    const adjust = { ...createClip({ start: 1, duration: 2, adjustment: true }, env as never), colourAdjust: { ...base.tracks[0]!.clips[0]!.colourAdjust, saturation: -1 } };
    const track = { id: 'fx', kind: 'video' as const, name: 'FX', main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips: [adjust] };
    const p = { ...base, tracks: [...base.tracks, track] };
    const opts = { output: '/o.mp4', encoders: ALL, filters: [], tempDir: '/t' };
    const script = buildExportJob(p, settingsFromPreset('custom', p), { text: {} }, opts).filterScript;
    expect(script).toMatch(/split\[x\d+\]\[x\d+\];\[x\d+\]eq=saturation=0,scale=in_color_matrix/);
    expect(script).toContain("enable='between(t,1,3)'");
    const plain = { ...p, tracks: [...base.tracks, { ...track, clips: [{ ...adjust, colourAdjust: base.tracks[0]!.clips[0]!.colourAdjust }] }] };
    expect(buildExportJob(plain, settingsFromPreset('custom', p), { text: {} }, opts).filterScript).not.toContain('split[x');
  });

  it('writes keyframes as expressions of the clip time', () => {
    const base = withClip(project(), 4);
    const keys = [{ t: 0, v: 0, ease: 'linear' as const }, { t: 1, v: 1, ease: 'easeIn' as const }, { t: 2, v: 0.5, ease: 'hold' as const }];
    const clip = { ...base.tracks[0]!.clips[0]!, keyframes: { opacity: keys, x: [{ t: 0, v: 100, ease: 'linear' as const }, { t: 1, v: 200, ease: 'linear' as const }] } };
    const p = { ...base, tracks: [{ ...base.tracks[0]!, clips: [clip] }, ...base.tracks.slice(1)] };
    const script = buildExportJob(p, settingsFromPreset('custom', p), { text: {} }, { output: '/o.mp4', encoders: ALL, filters: [], tempDir: '/t' }).filterScript;
    expect(script).toContain("a='alpha(X,Y)*clip(if(lt((T-0),0),0,if(lt((T-0),1),0+(1)*(((T-0)-0)/1),if(lt((T-0),2),1+(-0.5)*pow((((T-0)-1)/1),3),0.5))),0,1)'");
    expect(script).toContain("x='(W-w)/2+if(lt((t-0),0),100,if(lt((t-0),1),100+(100)*(((t-0)-0)/1),200))'");
  });

  it('animates brightness, contrast and saturation per frame', () => {
    const base = withClip(project(), 4);
    const clip = { ...base.tracks[0]!.clips[0]!, keyframes: { saturation: [{ t: 0, v: -1, ease: 'linear' as const }, { t: 2, v: 0, ease: 'linear' as const }] } };
    const p = { ...base, tracks: [{ ...base.tracks[0]!, clips: [clip] }, ...base.tracks.slice(1)] };
    const script = buildExportJob(p, settingsFromPreset('custom', p), { text: {} }, { output: '/o.mp4', encoders: ALL, filters: [], tempDir: '/t' }).filterScript;
    expect(script).toContain("eq=saturation='if(lt((t-0),0),0,if(lt((t-0),2),0+(1)*(((t-0)-0)/2),1))':eval=frame");
  });

  it('splits speeds into atempo factors', () => {
    expect(atempo(5)).toEqual([2, 2, 1.25]);
    expect(atempo(0.2).map((x) => Math.round(x * 1e6) / 1e6)).toEqual([0.5, 0.5, 0.8]);
  });

  it('lets only checked colours into the graph', () => {
    expect(colourHex('#a0b1c2')).toBe('A0B1C2');
    expect(colourHex("red';movie=x")).toBe('000000');
  });
});

describe('export graph builder: what a hand-written command would not do', () => {
  const opts = { output: '/o.mp4', encoders: ALL, filters: [], tempDir: '/t' };
  /** Three cuts of one file of the given size on a 1920 x 1080 timeline. */
  function cuts(width: number, height: number): Project {
    const asset: Asset = { id: 'a', kind: 'video', name: 'a', path: '/m/a.mp4', hash: 'h', size: 1, duration: 10, hasAudio: true, width, height };
    const clips = [0, 1, 2].map((i) => createClip({ start: 2 * i, duration: 2, assetId: 'a', in: 3 * i, out: 3 * i + 2 }, env as never));
    const [main, ...rest] = project().tracks;
    return { ...project(), assets: [asset], tracks: [{ ...main!, clips }, ...rest] };
  }
  const videoLines = (script: string) => script.split(';').filter((l) => !/^\[\d+:a\]|atrim|anullsrc|amix/.test(l));

  it.each([
    ['media at the frame size is the frame: no canvas, no scaling', 1920, 1080, 0, 0],
    ['smaller media is fitted on a canvas of its own', 1280, 720, 3, 3],
  ] as const)('%s', (_, width, height, canvases, scales) => {
    const script = buildExportJob(cuts(width, height), settingsFromPreset('custom', cuts(width, height)), { text: {} }, opts).filterScript;
    expect(script.match(/color=c=/g) ?? []).toHaveLength(canvases);
    expect(script.match(/scale=w=/g) ?? []).toHaveLength(scales);
    expect(script.match(/overlay=/g) ?? []).toHaveLength(canvases);
    // The cuts fill the timeline: no canvas under all of it, one fps step keeping the last frame,
    // and the picture is cut at its frame count.
    expect(script.match(/fps=30\/1\[/g)).toHaveLength(1);
    expect(script).toMatch(/tpad=stop_mode=clone:stop=1,fps=30\/1\[n\d+\]/);
    expect(videoLines(script).at(-1)).toMatch(/^\[n\d+\]trim=end_frame=180,format=yuv420p\[n\d+\]$/);
  });

  function titled(fields: Partial<Clip>): { project: Project; id: string } {
    const p = addText(cuts(1920, 1080), { time: 1, duration: 2, text: 'Hello' }, env as never) as Project;
    const title = p.tracks.flatMap((t) => t.clips).find((c) => c.text)!;
    const tracks = p.tracks.map((t) => ({ ...t, clips: t.clips.map((c) => (c.id === title.id ? { ...c, ...fields } : c)) }));
    return { project: { ...p, tracks }, id: title.id };
  }

  it('reads a still title once, overlays it in RGB while it shows and converts the frame back once', () => {
    const { project: p, id } = titled({});
    const job = buildExportJob(p, settingsFromPreset('custom', p), { text: { [id]: { kind: 'still', path: '/t/title.png' } } }, opts);
    const at = job.args.indexOf('/t/title.png');
    expect(job.args.slice(at - 3, at + 1)).toEqual(['-framerate', '30/1', '-i', '/t/title.png']);
    expect(job.args).not.toContain('-loop');
    const lines = videoLines(job.filterScript);
    // Nothing in the title's own chain runs per frame: no fps, no trim.
    const own = lines.find((l) => /^\[s\d+\]format=rgba/.test(l))!;
    expect(own).not.toMatch(/fps=|trim=/);
    expect(job.filterScript).toContain("eof_action=repeat:shortest=0:format=rgb:enable='between(t,0.983333,2.983333)'");
    expect(job.filterScript.match(/format=rgba\[/g)?.length).toBeGreaterThanOrEqual(1);
    expect(job.filterScript.match(/accurate_rnd\+full_chroma_int,format=rgba/g)).toHaveLength(1);
    // Only the frames where it shows (1 to 3 s, a frame to spare either side) go into RGB and back;
    // the parts are joined again and keep the frame rate's time base.
    const split = lines.findIndex((l) => /split=3\[x\d+\]\[x\d+\]\[x\d+\]$/.test(l));
    expect(lines.slice(split + 1, split + 3).map((l) => l.replace(/\[\w+\]/g, ''))).toEqual(['trim=end_frame=29', 'trim=start_frame=29:end_frame=91']);
    expect(job.filterScript).toMatch(/accurate_rnd\+full_chroma_int,format=rgba\[n\d+\];\[n\d+\]\[n\d+\]overlay=/);
    expect(job.filterScript).toMatch(/format=rgb24,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,setpts=PTS-STARTPTS\[/);
    expect(job.filterScript).toContain('trim=start_frame=91,setpts=PTS-STARTPTS[');
    expect(job.filterScript).toMatch(/concat=n=3:v=1:a=0,tpad=stop_mode=clone:stop=1,fps=30\/1\[n\d+\];\[n\d+\]trim=end_frame=180,format=yuv420p\[/);
  });

  it.each([
    ['one picture has its frames and one to spare on either side', [['a', 1, 2]], [[29, 61, 'a']]],
    ['pictures with a pause between them have a span each', [['a', 0.5, 3], ['b', 5, 7.5]], [[14, 91, 'a'], [149, 226, 'b']]],
    ['pictures whose spare frames meet share a span', [['a', 1, 2], ['b', 2.05, 3]], [[29, 91, 'ab']]],
    ['a single frame between two spans joins them', [['a', 1, 2], ['b', 2.1, 3]], [[29, 91, 'ab']]],
    ['a single frame before the first span or after the last is taken into it', [['a', 0.07, 1], ['b', 14, 14.92]], [[0, 31, 'a'], [419, 450, 'b']]],
    ['a span keeps the order the pictures are stacked in, not their order in time', [['b', 2, 3], ['a', 1, 2.5]], [[29, 91, 'ba']]],
    ['spans stop at the first and the last frame', [['a', 0, 0.5], ['b', 14.5, 15]], [[0, 16, 'a'], [434, 450, 'b']]],
  ] as const)('%s', (_name, pictures, expected) => {
    const run = pictures.map(([id, start, end]) => ({ id, start, end }));
    const spans = rgbSpans(run, 30, 450).map((s) => [s.from, s.to, s.members.map((m) => m.id).join('')]);
    expect(spans).toEqual(expected);
  });

  it('draws a fading title on every frame', () => {
    const { project: p, id } = titled({ fadeIn: 0.5 });
    const job = buildExportJob(p, settingsFromPreset('custom', p), { text: { [id]: { kind: 'still', path: '/t/title.png' } } }, opts);
    const at = job.args.indexOf('/t/title.png');
    expect(job.args.slice(at - 5, at + 1)).toEqual(['-loop', '1', '-framerate', '30/1', '-i', '/t/title.png']);
    expect(job.filterScript).toContain('eof_action=pass:shortest=0:format=rgb');
    expect(job.filterScript).toContain('fade=t=in:st=0:d=0.5:alpha=1');
  });
});

describe('export driver helpers', () => {
  const credit = (itemId: string, commercial = true): Credit => ({
    provider: 'stock', providerName: 'Stock', itemId, licence: 'CC BY 4.0', attribution: 'Photo by A.', attributionRequired: true, commercial,
    licenceUrl: 'https://l', sourceUrl: 'https://s',
  });

  it('credits a stock item once, in order of first use', () => {
    let p = withClip(project(), 2);
    const a2: Asset = { ...p.assets[0]!, id: 'a2', credit: credit('1') };
    p = { ...p, assets: [{ ...p.assets[0]!, credit: credit('1') }, a2], tracks: [{ ...p.tracks[0]!, clips: [...p.tracks[0]!.clips, createClip({ start: 2, duration: 1, assetId: 'a2' }, env as never)] }, ...p.tracks.slice(1)] };
    expect(creditsText(p)).toBe('Photo by A. CC BY 4.0 (https://l). https://s');
  });

  it('estimates sizes and writes them short', () => {
    const s = { ...settingsFromPreset('custom', project()), audioKbps: 192 };
    const expected = ((0.1 * 2 ** (1 / 6) * 2073600 * 30) / 1000 + 192) * 1000 * 600 / 8;
    expect(sizeEstimate(s, 600)).toBeCloseTo(expected, 3);
    expect([sizeText(2.5e9), sizeText(3.4e6), sizeText(10)]).toEqual(['2.5 GB', '3 MB', '1 KB']);
  });

  it.each([
    [null, 'Working out the time left'],
    [3, 'Almost done'],
    [23, 'About 25 seconds left'],
    [61, 'About 1 minute left'],
    [600, 'About 10 minutes left'],
  ])('says %s seconds left as %s', (eta, text) => {
    expect(timeLeftText(eta)).toBe(text);
  });

  it('names animated frames with five digits', () => {
    expect(frameName('t1', 59)).toBe('t1__00059.png');
    expect(framePattern('/x/', 't1')).toBe('/x/t1/%05d.png');
  });
});

describe('the back end accepts every filter the builder writes', () => {
  it('names only filters on the back end list, with every picture effect on a clip', async () => {
    const { readFileSync } = await import('node:fs');
    const { fileURLToPath } = await import('node:url');
    const { PICTURE_EFFECTS } = await import('../effects/catalogue');
    const { createPictureEffect } = await import('../effects/chain');
    const { SOUND_EFFECTS, createSoundEffect } = await import('../sound/catalogue');
    const source = readFileSync(fileURLToPath(new URL('../../../../src/ffmpeg_args/filter_table.cpp', import.meta.url)), 'utf8');
    const block = /rows\[\] = \{([\s\S]*?)\n\};/.exec(source)![1]!;
    const allowed = new Set([...block.matchAll(/\{"([a-z0-9_]+)",/g)].map((m) => m[1]));
    let p = withClip(project(), 4);
    const clip = p.tracks[0]!.clips[0]!;
    const effects = PICTURE_EFFECTS.map((def) => createPictureEffect(def.kind, {}, `fx-${def.kind}`));
    const second = { ...createClip({ start: 4, duration: 2, assetId: 'a' }, env as never), transitionIn: { kind: 'cross-dissolve', duration: 1 } };
    const audioEffects = SOUND_EFFECTS.map((def) => createSoundEffect(def.kind, {}, `sfx-${def.kind}`));
    p = { ...p, tracks: [{ ...p.tracks[0]!, clips: [{ ...clip, effects, audioEffects }, second] }, ...p.tracks.slice(1)] };
    const filters = ['afir', 'rubberband', 'afftdn', 'deesser', 'apulsator', 'aphaser', 'acrusher', 'asoftclip', 'loudnorm'];
    const job = buildExportJob(p, { ...settingsFromPreset('custom', p), loudness: -14 }, { text: {} }, { output: '/o.mp4', encoders: ALL, filters, tempDir: '/t' });
    const names = new Set<string>();
    const unquoted = job.filterScript.replace(/'[^']*'/g, "''");
    for (const m of unquoted.matchAll(/(?:^|[;,\]])\s*([a-z][a-z0-9_]*)(?=[=,;[]|$)/g)) names.add(m[1]!);
    const missing = [...names].filter((n) => !allowed.has(n));
    expect(missing).toEqual([]);
  });
});

describe('export graph builder: looks, layer sizes, keyframed blur and hostile values', () => {
  const opts = { output: '/o.mp4', encoders: ALL, filters: [], tempDir: '/t' };
  /** The script of a one-clip project whose clip is changed by `change`, its asset by `media`. */
  function scriptOf(change: (c: Clip) => Clip, media: Partial<Asset> = {}): string {
    const base = withClip(project(), 4);
    const clip = change(base.tracks[0]!.clips[0]!);
    const p = { ...base, assets: [{ ...base.assets[0]!, ...media }], tracks: [{ ...base.tracks[0]!, clips: [clip] }, ...base.tracks.slice(1)] };
    return buildExportJob(p, settingsFromPreset('custom', p), { text: {} }, opts).filterScript;
  }
  const adjust = (extra: Partial<ColourAdjust>) => (c: Clip): Clip => ({ ...c, colourAdjust: { ...c.colourAdjust, ...extra } });

  it.each([
    ['mono at full amount over saturation 0.2', { look: { id: 'mono', amount: 1 }, saturation: 0.2 }, ['eq=contrast=1.048:saturation=0.2'], ['curves=']],
    [
      'film with its curve',
      { look: { id: 'film', amount: 1 } },
      ["curves=r='0/0.02 0.25/0.26 0.5/0.52 0.75/0.77 1/0.98':g='0/0 0.25/0.25 0.5/0.5 0.75/0.75 1/1':b='0/0.04 0.25/0.24 0.5/0.48 0.75/0.72 1/0.94'", 'vignette=angle=0.235619'],
      [],
    ],
    ['film at amount 0', { look: { id: 'film', amount: 0 } }, [], ['curves=', 'vignette=', 'eq=']],
    ['a look this version does not know', { look: { id: 'nope', amount: 1 } }, [], ['curves=', 'eq=']],
    ['fade with its own shadows curve', { look: { id: 'fade', amount: 1 } }, ["curves=master='0/0 0.25/0.286 0.5/0.5 0.75/0.75 1/1':r='0/0.08"], []],
  ] as const)('folds the filter look %s into the colour filters', (_name, extra, present, absent) => {
    const script = scriptOf(adjust(extra as Partial<ColourAdjust>));
    for (const text of present) expect(script).toContain(text);
    for (const text of absent) expect(script).not.toContain(text);
  });

  it('adds the look to every key of a keyframed value', () => {
    const keys = [{ t: 0, v: 0, ease: 'linear' as const }, { t: 2, v: 1, ease: 'linear' as const }];
    const script = scriptOf((c) => ({ ...adjust({ look: { id: 'mono', amount: 1 } })(c), keyframes: { saturation: keys } }));
    expect(script).toContain("saturation='if(lt((t-0),0),0,if(lt((t-0),2),0+(1)*(((t-0)-0)/2),1))'");
  });

  const invert = [createPictureEffect('invert', { amount: 1 }, 'fx-i')];
  const withTransform = (t: Partial<Clip['transform']>) => (c: Clip): Clip => ({ ...c, effects: invert, transform: { ...c.transform, ...t } });
  it.each([
    ['a crop of a quarter', { width: 1920, height: 1080 }, { crop: { left: 0.25, right: 0, top: 0, bottom: 0 } }, "crop=w=1440:h=1080:x='iw*0.25'", undefined],
    ['half scale', { width: 1280, height: 720 }, { scale: 0.5 }, 'setsar=1', 'scale=w=960:h=540'],
    ['a video turned a quarter', { width: 1080, height: 1920, rotation: 90 as const }, {}, 'setsar=1', undefined],
    ['stretching', { width: 640, height: 480 }, { fit: 'stretch' as const }, 'setsar=1', 'scale=w=1920:h=1080'],
    ['filling a taller picture', { width: 640, height: 480 }, { fit: 'fill' as const }, 'setsar=1', 'scale=w=1920:h=1440'],
  ])('sizes the layer of a clip with an effect exactly: %s', (_name, media, transform, present, scale) => {
    const script = scriptOf(withTransform(transform), media);
    expect(script).toContain(present);
    expect(script).not.toContain('force_original_aspect_ratio');
    expect(script).not.toMatch(/[,\]]pad=/);
    if (scale) expect(script).toContain(scale);
    else expect(script).not.toMatch(/scale=w=\d/);
  });

  it('fits a clip with an effect on a frame-sized canvas when its size is not known', () => {
    const script = scriptOf(withTransform({}), { width: undefined, height: undefined });
    expect(script).toContain('scale=w=1920:h=1080:force_original_aspect_ratio=decrease,format=gbrap,pad=1920:1080');
    // The canvas is transparent around the picture, so the layer keeps its alpha.
    expect(script).toMatch(/format=yuva444p,format=yuva420p\[n\d+\]/);
  });

  it('keeps the transparency an effect makes', () => {
    const shadow = [createPictureEffect('drop-shadow', {}, 'fx-s')];
    expect(scriptOf((c) => ({ ...c, effects: shadow }))).toMatch(/format=yuva444p,format=yuva420p\[n\d+\]/);
  });

  /** Every gblur of a script with its sigma and enabled window. */
  const blurs = (script: string) =>
    [...script.matchAll(/gblur=sigma=([\d.]+)(?::enable='between\(t,(-?[\d.]+),([\d.]+)\)')?/g)].map((m) => ({
      sigma: Number(m[1]),
      from: m[2] === undefined ? undefined : Number(m[2]),
      to: m[3] === undefined ? undefined : Number(m[3]),
    }));

  it('blurs by keyframes from the frame the blur begins', () => {
    const keys = [{ t: 0, v: 0, ease: 'hold' as const }, { t: 1, v: 0.5, ease: 'linear' as const }];
    // Frames 30 to 119 of the four-second clip at 30 frames a second have sigma 20.
    expect(blurs(scriptOf((c) => ({ ...c, keyframes: { blur: keys } })))).toEqual([{ sigma: 20, from: 0.983333, to: 3.983333 }]);
  });

  it('blurs a steady keyframed value with one plain filter', () => {
    const keys = [{ t: 0, v: 0.25, ease: 'linear' as const }];
    expect(blurs(scriptOf((c) => ({ ...c, keyframes: { blur: keys } })))).toEqual([{ sigma: 10, from: undefined, to: undefined }]);
  });

  it('follows a blur ramp with a bounded number of runs that never overlap', () => {
    const keys = [{ t: 0, v: 0, ease: 'linear' as const }, { t: 4, v: 1, ease: 'linear' as const }];
    const runs = blurs(scriptOf((c) => ({ ...c, keyframes: { blur: keys } })));
    expect(runs.length).toBeGreaterThan(5);
    expect(runs.length).toBeLessThanOrEqual(24);
    for (let i = 1; i < runs.length; i++) {
      expect(runs[i]!.sigma).toBeGreaterThan(runs[i - 1]!.sigma);
      expect(runs[i]!.from).toBeCloseTo(runs[i - 1]!.to!, 6);
    }
    // The first frame has no blur at all; the last is close to the full 40 pixels.
    expect(runs[0]!.from).toBeGreaterThan(0);
    expect(runs[runs.length - 1]!.sigma).toBeGreaterThan(30);
  });

  it('blurs a flickering keyframed value with few filters, each enabled over all its frames', () => {
    // On every other frame: 60 separate runs that must not each become a filter.
    const keys = Array.from({ length: 120 }, (_, i) => ({ t: i / 30, v: i % 2 === 0 ? 0 : 0.1 + (i % 7) / 10, ease: 'hold' as const }));
    const script = scriptOf((c) => ({ ...c, keyframes: { blur: keys } }));
    const filters = [...script.matchAll(/gblur=sigma=[\d.]+:enable='([^']*)'/g)];
    expect(filters.length).toBeGreaterThan(1);
    expect(filters.length).toBeLessThanOrEqual(24);
    expect(filters.reduce((n, m) => n + m[1]!.split('+').length, 0)).toBe(60);
  });

  it('writes only finite numbers whatever the document holds', () => {
    const bad = [{ t: 0, v: Number.NaN, ease: 'linear' as const }, { t: Number.POSITIVE_INFINITY, v: 1, ease: 'linear' as const }, { t: 1, v: Number.POSITIVE_INFINITY, ease: 'linear' as const }];
    const script = scriptOf(
      (c) => ({
        ...c,
        effects: invert,
        colourAdjust: { ...c.colourAdjust, look: { id: 'film', amount: Number.NaN }, blur: Number.NaN, saturation: Number.POSITIVE_INFINITY },
        keyframes: { blur: bad, brightness: bad, x: bad },
        transform: { ...c.transform, scale: Number.NaN, crop: { left: Number.NaN, right: 0.1, top: 0, bottom: 0 } },
      }),
      { width: Number.NaN, height: 1080 },
    );
    expect(script).not.toMatch(/NaN|Infinity/);
  });

  it('writes only finite numbers when the settings or the project hold broken sizes and rates', () => {
    const base = withClip(project(), 2);
    const p = { ...base, settings: { ...base.settings, sampleRate: Number.NaN as 48000 } };
    const job = buildExportJob(p, { ...settingsFromPreset('custom', p), width: Number.NaN, height: Number.POSITIVE_INFINITY }, { text: {} }, opts);
    expect(job.filterScript).not.toMatch(/NaN|Infinity/);
    expect(job.args.join(' ')).not.toMatch(/NaN|Infinity/);
  });
});

describe('the working copy of an export', () => {
  it('cuts clips and captions to the range, moves them to 0 and leaves the project as it was', () => {
    const base = withClip(project(), 2);
    const a = base.tracks[0]!.clips[0]!;
    const b = { ...createClip({ start: 2, duration: 2, assetId: 'a', in: 0, out: 2 }, env as never), transitionIn: { kind: 'cross-dissolve', duration: 1 } };
    const title = createClip({ start: 1, duration: 2, name: 'title' }, env as never);
    const titles = { id: 'tt', kind: 'text' as const, name: 'T', main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips: [title] };
    const cues = [{ id: 'c1', start: 0.5, end: 1.5, text: 'gone' }, { id: 'c2', start: 2.5, end: 3.5, text: 'kept' }];
    const p: Project = { ...base, assets: [{ ...base.assets[0]!, duration: 4 }], tracks: [{ ...base.tracks[0]!, clips: [a, b] }, titles, ...base.tracks.slice(1)], captions: [{ id: 'ct', name: 'C', language: 'en', burnIn: true, style: {} as never, position: 0.9, captions: cues }] };
    const before = JSON.stringify(p);
    const { project: cut, headCut } = workingCopy(p, { start: 2.2, end: 3.5 });
    expect(JSON.stringify(p)).toBe(before);
    const main = cut.tracks[0]!.clips;
    expect(main.map((c) => [c.id, c.start, c.duration, c.in, c.transitionIn])).toEqual([[b.id, 0, 1.3, expect.closeTo(0.2, 6), undefined]]);
    expect(cut.tracks[1]!.clips.map((c) => [c.start, c.duration])).toEqual([[0, expect.closeTo(0.8, 6)]]);
    expect(headCut.get(title.id)).toBeCloseTo(1.2, 6);
    expect(cut.captions[0]!.captions.map((c) => [c.id, c.start, c.end])).toEqual([['c2', expect.closeTo(0.3, 6), expect.closeTo(1.3, 6)]]);
  });

  it('reads a drawn title sequence from where the range cut its clip', () => {
    const base = withClip(project(), 4);
    const title = createClip({ start: 1, duration: 2, name: 'title', text: { text: 'Hi', style: {} as never, animIn: 'fade', animOut: 'none', animInDuration: 1, animOutDuration: 0 } as never }, env as never);
    const titles = { id: 'tt', kind: 'text' as const, name: 'T', main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips: [title] };
    const p = { ...base, tracks: [titles, ...base.tracks] };
    const overlays = { text: { [title.id]: { kind: 'sequence' as const, pattern: '/t/title/%05d.png', frames: 60 } } };
    const job = buildExportJob(p, { ...settingsFromPreset('custom', p), range: { start: 1.5, end: 4 } }, overlays, { output: '/o.mp4', encoders: ALL, filters: [], tempDir: '/t' });
    expect(job.filterScript).toContain('fps=30/1,trim=start=0.5:end=2,setpts=PTS-STARTPTS');
  });

  it('drops a transition beside a gap and shortens one its neighbours cannot hold', () => {
    const base = withClip(project(), 2);
    const a = base.tracks[0]!.clips[0]!;
    const gap = createClip({ start: 2, duration: 1, name: 'Gap' }, env as never);
    const afterGap = { ...createClip({ start: 3, duration: 2, assetId: 'a' }, env as never), transitionIn: { kind: 'cross-dissolve', duration: 1 } };
    const long = { ...createClip({ start: 5, duration: 4, assetId: 'a' }, env as never), transitionIn: { kind: 'cross-dissolve', duration: 3 } };
    const p = { ...base, tracks: [{ ...base.tracks[0]!, clips: [a, gap, afterGap, long] }, ...base.tracks.slice(1)] };
    const main = workingCopy(p).project.tracks[0]!.clips;
    expect(main.map((c) => c.transitionIn?.duration)).toEqual([undefined, undefined, undefined, 1]);
  });
});
