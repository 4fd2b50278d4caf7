// Small fixtures of the export tests: a project with one video clip, a painter that draws nothing,
// and a back end whose export commands answer like the real ones.
import { type Asset, type Clip, type Credit, type Project, createClip, createProject, exporting, fixedEnv } from '@mirvane/engine';
import { createBackend } from '../backend/facade';
import { type Call, fakeTransport } from '../backend/testing';
import type { Painter } from './pictures';

export const TEMP = '/cache/export-tmp';
export const ENCODERS = ['libx264', 'aac', 'png'];
export const CUBE = ['LUT_3D_SIZE 2', ...Array.from({ length: 8 }, (_, i) => `${i & 1} ${(i >> 1) & 1} ${(i >> 2) & 1}`)].join('\n');

export function credit(itemId: string, commercial = true): Credit {
  return { provider: 'stock', providerName: 'Stock', itemId, licence: 'CC0', attribution: `Clip ${itemId} by A`, attributionRequired: true, commercial };
}

/** A 320 x 180 project of `seconds` of one video clip, with extra clips on a track above. */
export function videoProject(seconds = 2, over: { readonly asset?: Partial<Asset>; readonly above?: readonly Clip[] } = {}): Project {
  const base = createProject('Holiday', { width: 320, height: 180, fps: { num: 10, den: 1 } }, fixedEnv(0, 0));
  const asset: Asset = { id: 'a', kind: 'video', name: 'a', path: '/m/a.mp4', hash: 'h', size: 1, duration: seconds, hasAudio: true, ...over.asset };
  const clip = createClip({ id: 'v1', start: 0, duration: seconds, assetId: 'a' });
  const [main, ...rest] = base.tracks;
  const above = { ...main!, id: 'titles', kind: 'text' as const, name: 'Titles', main: false, clips: [...(over.above ?? [])] };
  return { ...base, assets: [asset], tracks: [{ ...main!, clips: [clip] }, ...rest, above] };
}

export function settingsOf(project: Project, over: Partial<exporting.ExportSettings> = {}): exporting.ExportSettings {
  return { ...exporting.settingsFromPreset('custom', project), width: 320, height: 180, fps: { num: 10, den: 1 }, ...over };
}

export const blankPainter: Painter = {
  sticker: async () => ({}) as CanvasImageSource,
  paint: async () => new Uint8Array([137, 80, 78, 71]),
};

/** The facade over a fake transport; `override` answers a command before the defaults do. */
export function exportBackend(override: (call: Call) => unknown = () => undefined) {
  const fake = fakeTransport((call) => {
    const answer = override(call);
    if (answer !== undefined) return answer;
    const args = call.args as Record<string, unknown>;
    switch (call.command) {
      case 'export_temp_dir':
        return TEMP;
      case 'write_overlay_png':
        return `${call.headers!['x-dir']}/${call.headers!['x-name']}`;
      case 'read_lut':
        return CUBE;
      case 'detect_encoders':
        return ENCODERS;
      case 'detect_filters':
        return ['xfade', 'lut3d'];
      case 'start_export':
        return (args.job as exporting.FfmpegJob).output;
      case 'pick_export_path':
        return `/home/u/Videos/${String(args.defaultName)}.${String(args.extension)}`;
      case 'write_export_credits':
        return String(args.output).replace(/\.[^.]+$/, ' credits.txt');
      default:
        return null;
    }
  });
  return { ...fake, backend: createBackend(fake.transport, { mediaBase: null }) };
}
