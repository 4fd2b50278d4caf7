import { describe, expect, it } from 'vitest';
import { ConvertError } from './errors';
import { planConversion, speedFilters, twoPasses } from './plan';
import { applyPreset, DEFAULT_SETTINGS, type ConvertSettings } from './settings';
import { ALL_CAPS, audioStream, file, videoStream } from './testing';
import { num } from './numbers';

const graphOf = (args: readonly string[]) => args[args.indexOf('-filter_complex') + 1] ?? '';
const smaller = applyPreset('smaller', DEFAULT_SETTINGS);
const social = applyPreset('social', DEFAULT_SETTINGS);
const copyCut = (cut: 'fast' | 'smart'): ConvertSettings => ({
  ...DEFAULT_SETTINGS, video: { ...DEFAULT_SETTINGS.video, codec: 'copy' }, audio: { codec: 'copy', kbps: 0 },
  trim: { start: 10, end: 20 }, cut,
});

describe('numbers in arguments', () => {
  it.each([
    [1, '1'], [0.1 + 0.2, '0.3'], [-0, '0'], [-0.0000001, '0'], [1 / 3, '0.333333'], [29.97002997, '29.97003'], [2.5, '2.5'],
  ])('writes %s as %s', (x, text) => {
    expect(num(x)).toBe(text);
  });
});

describe('sizes and fits', () => {
  it('shrinks a 4K file to 1080p with the smaller preset', () => {
    const plan = planConversion('convert', [file({ video: videoStream({ width: 3840, height: 2160 }) })], smaller, ALL_CAPS);
    expect(graphOf(plan.steps[0]!.args)).toContain('scale=1920:1080:flags=lanczos,setsar=1');
  });

  it('leaves a 720p file at its size with the smaller preset', () => {
    const plan = planConversion('convert', [file({ video: videoStream({ width: 1280, height: 720 }) })], smaller, ALL_CAPS);
    expect(graphOf(plan.steps[0]!.args)).toBe('[0:0]format=yuv420p[v0]');
  });

  it('puts a wide picture on a blurred copy of itself for an upright frame', () => {
    const plan = planConversion('convert', [file()], social, ALL_CAPS);
    expect(graphOf(plan.steps.at(-1)!.args)).toBe(
      '[0:0]fps=30/1,split=2[bg0][fg1];' +
      '[bg0]scale=136:240:force_original_aspect_ratio=increase,crop=136:240,gblur=sigma=6,eq=brightness=-0.06:saturation=1.1,scale=1080:1920:flags=bicubic,setsar=1[bg2];' +
      '[fg1]scale=1080:1920:force_original_aspect_ratio=decrease:force_divisible_by=2:flags=lanczos,setsar=1[fg3];' +
      '[bg2][fg3]overlay=(W-w)/2:(H-h)/2:format=auto,format=yuv420p[v4];' +
      '[0:1]loudnorm=I=-14:TP=-1:LRA=11:{loudnorm}:linear=true:print_format=summary[a5]',
    );
    expect(plan.notes).toContain('Smart fit puts the picture on a blurred copy of itself.');
  });

  it('trims a nearly upright picture for an upright frame', () => {
    const plan = planConversion('convert', [file({ video: videoStream({ width: 1200, height: 1920 }) })], social, ALL_CAPS);
    expect(graphOf(plan.steps.at(-1)!.args)).toContain(
      'scale=1080:1920:force_original_aspect_ratio=increase:flags=lanczos,crop=1080:1920,setsar=1',
    );
    expect(plan.notes).toEqual(['Smart fit trims the edges a little.']);
  });

  it('evens an odd frame without a size asked for', () => {
    const plan = planConversion('convert', [file({ video: videoStream({ width: 641, height: 359 }) })], DEFAULT_SETTINGS, ALL_CAPS);
    expect(graphOf(plan.steps[0]!.args)).toBe('[0:0]scale=642:360,format=yuv420p[v0]');
  });
});

describe('sound speed', () => {
  it.each([
    [3, 'atempo=2,atempo=1.5'],
    [4, 'atempo=2,atempo=2'],
    [0.25, 'atempo=0.5,atempo=0.5'],
    [0.75, 'atempo=0.75'],
  ])('speed %s without rubberband is %s', (speed, chain) => {
    expect(speedFilters(speed, { encoders: [], filters: [] }).join(',')).toBe(chain);
  });

  it('uses rubberband when it is there', () => {
    expect(speedFilters(3, { encoders: [], filters: ['rubberband'] })).toEqual(['rubberband=tempo=3:pitchq=quality']);
  });
});

describe('size targets', () => {
  const target = (megabytes: number): ConvertSettings => ({
    ...DEFAULT_SETTINGS, video: { ...DEFAULT_SETTINGS.video, quality: { mode: 'size', megabytes } },
  });

  it('asks for a bigger target when the picture would starve', () => {
    expect(() => planConversion('convert', [file({ duration: 600 })], target(1), ALL_CAPS))
      .toThrow(new ConvertError('That target is too small for 600 seconds. Try at least 19 MB.'));
  });

  it('refuses a target for a file of unknown length instead of dividing by zero', () => {
    expect(() => planConversion('convert', [file({ duration: 0 })], target(10), ALL_CAPS))
      .toThrow('The length of this file is unknown, so it cannot be aimed at a file size.');
  });

  it('encodes in two passes aimed at the bit rate', () => {
    const plan = planConversion('convert', [file({ duration: 100 })], target(25), ALL_CAPS);
    // 25 MB over 100 s is 2000 kb/s, less 3 % and the 192 kb/s of sound.
    expect(plan.steps.map((s) => s.args)).toEqual([
      ['-i', '/media/clip.mp4', '-filter_complex', '[0:0]format=yuv420p[v0]', '-map', '[v0]',
        '-c:v', 'libx264', '-b:v', '1748k', '-maxrate', '2622k', '-bufsize', '3496k', '-preset', 'medium',
        '-pass', '1', '-passlogfile', 'pass', '-an', '-f', 'null', '-'],
      ['-i', '/media/clip.mp4', '-filter_complex', '[0:0]format=yuv420p[v0]', '-map', '[v0]', '-map', '0:a?',
        '-c:v', 'libx264', '-b:v', '1748k', '-maxrate', '2622k', '-bufsize', '3496k', '-preset', 'medium',
        '-c:a', 'aac', '-b:a', '192k', '-map_metadata', '0', '-map_chapters', '0', '-movflags', '+faststart', '-f', 'mp4',
        '-pass', '2', '-passlogfile', 'pass', '{out}'],
    ]);
  });

  it('moves the x265 parameters into each pass', () => {
    const steps = twoPasses(
      ['-i', 'in', '-map', '[v0]', '-c:v', 'libx265', '-x265-params', 'log-level=error', '-f', 'mp4', '{out}'],
      { name: 'libx265', chip: false, args: [], tail: [], global: [], twoPass: 'x265' }, 10, 25,
    );
    expect(steps.map((s) => s.args)).toEqual([
      ['-i', 'in', '-map', '[v0]', '-c:v', 'libx265', '-x265-params', 'log-level=error:pass=1:stats=x265.log', '-an', '-f', 'null', '-'],
      ['-i', 'in', '-map', '[v0]', '-c:v', 'libx265', '-f', 'mp4', '-x265-params', 'log-level=error:pass=2:stats=x265.log', '{out}'],
    ]);
    expect(steps.map((s) => s.weight)).toEqual([17.5, 25]);
  });
});

describe('a plain conversion', () => {
  it('writes the whole argument list of the defaults', () => {
    const plan = planConversion('convert', [file()], DEFAULT_SETTINGS, ALL_CAPS);
    expect(plan).toEqual({
      steps: [{
        label: 'Encoding',
        args: ['-i', '/media/clip.mp4', '-filter_complex', '[0:0]format=yuv420p[v0]', '-map', '[v0]', '-map', '0:a?',
          '-c:v', 'libx264', '-crf', '20', '-preset', 'medium', '-c:a', 'aac', '-b:a', '192k',
          '-map_metadata', '0', '-map_chapters', '0', '-movflags', '+faststart', '-f', 'mp4', '{out}'],
        duration: 60,
        weight: 60,
      }],
      extension: 'mp4', sequence: false, duration: 60, files: [], notes: [], encoder: 'libx264', hardware: false,
    });
  });

  it('measures loudness before evening it out, over the trimmed and sped-up sound', () => {
    const s: ConvertSettings = { ...DEFAULT_SETTINGS, loudness: { target: -16, truePeak: -1 }, trim: { start: 5, end: 25 }, speed: 2 };
    const plan = planConversion('convert', [file()], s, ALL_CAPS);
    expect(plan.steps[0]).toEqual({
      label: 'Measuring loudness',
      args: ['-ss', '5', '-t', '20', '-i', '/media/clip.mp4', '-map', '0:1',
        '-af', 'atempo=2,loudnorm=I=-16:TP=-1:LRA=11:print_format=json', '-vn', '-f', 'null', '-'],
      duration: 10,
      weight: 1.5,
      measure: 'loudness',
    });
    expect(graphOf(plan.steps[1]!.args)).toBe(
      '[0:0]setpts=PTS/2,format=yuv420p[v0];[0:1]atempo=2,loudnorm=I=-16:TP=-1:LRA=11:{loudnorm}:linear=true:print_format=summary[a1]',
    );
    expect(plan.steps[1]!.args).toContain('48000');
  });

  it('studies the shake in a pass of its own', () => {
    const plan = planConversion('convert', [file()], { ...DEFAULT_SETTINGS, stabilise: true }, ALL_CAPS);
    expect(plan.steps[0]!.label).toBe('Studying the shake');
    expect(plan.steps[0]!.args).toEqual(['-i', '/media/clip.mp4', '-map', '0:0', '-vf',
      'vidstabdetect=shakiness=6:accuracy=15:result=transforms.trf', '-an', '-f', 'null', '-']);
    expect(graphOf(plan.steps[1]!.args)).toContain('vidstabtransform=input=transforms.trf');
  });

  it('tone maps HDR for an 8-bit H.264 output and explains it', () => {
    const plan = planConversion('convert', [file({ video: videoStream({ hdr: 'hdr10' }) })], DEFAULT_SETTINGS, ALL_CAPS);
    expect(graphOf(plan.steps[0]!.args)).toContain('tonemap=tonemap=hable:desat=0');
    expect(plan.notes).toEqual(['HDR is tone mapped to SDR, so it looks right on every screen.']);
  });

  it('burns subtitles on the file clock after a seek', () => {
    const s: ConvertSettings = { ...DEFAULT_SETTINGS, trim: { start: 4, end: 8 }, subtitles: { path: '/media/Words.SRT', mode: 'burn' } };
    const plan = planConversion('convert', [file()], s, ALL_CAPS);
    expect(plan.files).toEqual([{ name: 'subs.srt', copyFrom: '/media/Words.SRT' }]);
    expect(graphOf(plan.steps[0]!.args)).toBe(
      '[0:0]setpts=PTS*1+4/TB,subtitles=filename=subs.srt,setpts=(PTS-4/TB)/1,format=yuv420p[v0]',
    );
  });

  it('plans the same job without the graphics chip as a fallback', () => {
    const caps = { ...ALL_CAPS, encoders: [...ALL_CAPS.encoders, 'h264_nvenc'] };
    const plan = planConversion('convert', [file()], DEFAULT_SETTINGS, caps);
    expect(plan.hardware).toBe(true);
    expect(plan.steps[0]!.label).toBe('Encoding on the graphics chip');
    expect(plan.steps[0]!.args).toContain('h264_nvenc');
    expect(plan.fallback?.[0]!.args).toContain('libx264');
  });
});

describe('cuts that copy the picture', () => {
  const keyed = file({ keyframes: [0, 4, 8, 12, 16, 20, 24], duration: 30 });

  it('starts a fast cut on the keyframe before the mark', () => {
    const plan = planConversion('convert', [file({ keyframes: [0, 4, 8, 12], duration: 30 })], copyCut('fast'), ALL_CAPS);
    expect(plan.steps).toEqual([{
      label: 'Copying',
      args: ['-ss', '8', '-i', '/media/clip.mp4', '-map', '0:0', '-c:v', 'copy', '-map', '0:a?', '-c:a', 'copy',
        '-t', '12', '-map_metadata', '0', '-map_chapters', '0', '-movflags', '+faststart', '-f', 'mp4', '{out}'],
      duration: 12,
      weight: 0.6000000000000001,
    }]);
    expect(plan.notes).toEqual(['A fast cut starts on a keyframe, 2.00 s before the mark.']);
  });

  it('re-encodes only the edges of a smart cut', () => {
    const plan = planConversion('convert', [keyed], { ...copyCut('smart'), trim: { start: 10, end: 22 } }, ALL_CAPS);
    expect(plan.steps.map((s) => s.label)).toEqual(['Re-encoding the edges', 'Copying the middle', 'Re-encoding the edges', 'Joining']);
    expect(plan.steps[1]!.args).toEqual(['-ss', '12', '-i', '/media/clip.mp4', '-map', '0:0', '-an', '-c:v', 'copy',
      '-frames:v', '240', '-f', 'mpegts', 'middle.ts']);
    expect(plan.files).toEqual([{ name: 'cut.txt', text: 'ffconcat version 1.0\nfile head.ts\nfile middle.ts\nfile tail.ts\n' }]);
    expect(plan.notes).toEqual(['Smart cut copies 8.0 s as it is and re-encodes 4.0 s at the edges.']);
  });

  it('re-encodes exactly when no whole keyframe stretch lies inside', () => {
    const plan = planConversion('convert', [keyed], { ...copyCut('smart'), trim: { start: 9, end: 11 } }, ALL_CAPS);
    expect(plan.notes).toEqual(['There is no whole keyframe stretch inside the cut, so it is re-encoded exactly.']);
    expect(plan.steps[0]!.args).toContain('libx264');
  });
});

describe('joining', () => {
  const small = file({ video: videoStream({ width: 1280, height: 720 }) }, '/media/b.mp4');

  it('refuses to copy files of different sizes', () => {
    const copy: ConvertSettings = { ...DEFAULT_SETTINGS, video: { ...DEFAULT_SETTINGS.video, codec: 'copy' }, audio: { codec: 'copy', kbps: 0 } };
    expect(() => planConversion('merge', [file(), small], copy, ALL_CAPS)).toThrow(
      'These files differ in size, frame rate or format, so they cannot be joined as they are. Pick a codec to re-encode them.',
    );
  });

  it('joins files of different sizes through the concat filter with black bars', () => {
    const plan = planConversion('merge', [file(), small], DEFAULT_SETTINGS, ALL_CAPS);
    const bars = 'scale=1920:1080:force_original_aspect_ratio=decrease:force_divisible_by=2:flags=lanczos,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,fps=30,format=yuv420p,setsar=1';
    expect(graphOf(plan.steps[0]!.args)).toBe(
      `[0:0]${bars}[v0];[0:1]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo[a1];` +
      `[1:0]${bars}[v2];[1:1]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo[a3];` +
      '[v0][a1][v2][a3]concat=n=2:v=1:a=1[v4][a5];[v4]format=yuv420p[v6]',
    );
    expect(plan.duration).toBe(120);
  });

  it('fills a file without sound with silence', () => {
    const plan = planConversion('merge', [file(), file({ audio: undefined, duration: 3.5 }, '/media/c.mp4')], DEFAULT_SETTINGS, ALL_CAPS);
    expect(plan.steps[0]!.args.slice(4, 10)).toEqual(['-f', 'lavfi', '-t', '3.5', '-i', 'anullsrc=r=48000:cl=stereo']);
    expect(graphOf(plan.steps[0]!.args)).toContain('[v2][2:a]concat=n=2:v=1:a=1');
  });

  it('escapes quotes in the join list', () => {
    const copy: ConvertSettings = { ...DEFAULT_SETTINGS, video: { ...DEFAULT_SETTINGS.video, codec: 'copy' }, audio: { codec: 'copy', kbps: 0 } };
    const plan = planConversion('merge', [file(), file({}, "/media/it's.mp4")], copy, ALL_CAPS);
    expect(plan.files).toEqual([{ name: 'join.txt', text: "ffconcat version 1.0\nfile '/media/clip.mp4'\nfile '/media/it'\\''s.mp4'\n" }]);
  });
});

describe('pictures', () => {
  it('saves the best frame as a JPEG poster', () => {
    const plan = planConversion('poster', [file()], { ...DEFAULT_SETTINGS, container: 'jpg' }, ALL_CAPS);
    expect(plan.steps[0]!.args).toEqual(['-ss', '20', '-i', '/media/clip.mp4', '-map', '0:0', '-vf', 'thumbnail=n=90,format=yuvj444p',
      '-frames:v', '1', '-c:v', 'mjpeg', '-q:v', '2', '-update', '1', '-map_metadata', '-1', '-f', 'image2', '{out}']);
    expect(plan.extension).toBe('jpg');
  });

  it('decodes only keyframes for a sheet of a long file', () => {
    const s = { ...DEFAULT_SETTINGS, container: 'png' };
    const plan = planConversion('sheet', [file({ duration: 600, keyframeInterval: 2 })], s, ALL_CAPS);
    expect(plan.steps[0]!.args.slice(0, 4)).toEqual(['-skip_frame', 'nokey', '-ss', '18.75']);
    expect(plan.steps[0]!.args).toContain(
      'fps=fps=0.026667,scale=360:-2:flags=lanczos,tile=4x4:padding=8:margin=16:color=0x121418,format=rgb24',
    );
    expect(plan.steps[0]!.weight).toBe(12);
  });

  it('lists each picture with its duration and the last one again', () => {
    const picture = (p: string) => file({ kind: 'image', duration: 0, audio: undefined, video: videoStream({ codec: 'png', width: 640, height: 480 }) }, p);
    const s = { ...DEFAULT_SETTINGS, images: { fps: { num: 2, den: 1 } } };
    const plan = planConversion('images', [picture('/p/a.png'), picture('/p/b.png')], s, ALL_CAPS);
    expect(plan.files).toEqual([{ name: 'frames.txt', text: "ffconcat version 1.0\nfile '/p/a.png'\nduration 0.5\nfile '/p/b.png'\nduration 0.5\nfile '/p/b.png'\n" }]);
    expect(plan.duration).toBe(1);
    expect(graphOf(plan.steps[0]!.args)).toBe(
      '[0:v]scale=640:480:force_original_aspect_ratio=decrease:force_divisible_by=2,pad=640:480:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,fps=2/1,format=yuv420p[v0]',
    );
  });
});

describe('refusals while planning', () => {
  it('raises the first problem of the checks', () => {
    expect(() => planConversion('convert', [file({ audio: audioStream({ codec: 'aac' }) })],
      { ...DEFAULT_SETTINGS, container: 'wav', video: { ...DEFAULT_SETTINGS.video, codec: 'none' }, audio: { codec: 'copy', kbps: 0 } }, ALL_CAPS))
      .toThrow("WAV cannot hold this file's AAC sound as it is.");
  });
});
