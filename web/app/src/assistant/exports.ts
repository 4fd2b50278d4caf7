// Exports an assistant starts: the settings it may lay over a preset, and the record of each run,
// kept for the whole session so that it can ask how a run went long after it ended.
import { exporting, type Project, type Rational } from '@mirvane/engine';
import { errorMessage } from '../backend/errors';
import type { Backend } from '../backend/facade';
import type { Unlisten } from '../backend/transport';
import { runExport, type DriverDeps } from '../export/driver';
import { DNXHR_PROFILES, FRAME_RATES, PRORES_PROFILES, SIZE_LIMITS, VIDEO_CODECS } from '../export/rules';
import { Refusal, round3 } from './args';

type Settings = exporting.ExportSettings;

export type ExportState = 'running' | 'done' | 'cancelled' | 'failed';

export interface ExportRecord {
  readonly state: ExportState;
  readonly fraction: number;
  readonly output: string;
  readonly error?: string;
}

const AUDIO_CODECS = ['aac', 'mp3', 'alac', 'flac', 'opus', 'pcm', 'none'] as const satisfies readonly exporting.AudioCodec[];
const HARDWARE = ['none', 'videotoolbox', 'nvenc', 'qsv', 'amf', 'vaapi'] as const satisfies readonly exporting.Hardware[];

const isFinite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const oneOf = <T extends string>(list: readonly T[], v: unknown): v is T => typeof v === 'string' && (list as readonly string[]).includes(v);

/** The frame rates the export dialog offers, named by their rational or by their number. */
function frameRate(v: unknown): Rational | undefined {
  if (isFinite(v)) return FRAME_RATES.find((r) => Number(r.label) === v)?.fps;
  if (typeof v === 'object' && v !== null) {
    const { num, den } = v as Record<string, unknown>;
    return FRAME_RATES.find((r) => r.fps.num === num && r.fps.den === den)?.fps;
  }
  return undefined;
}

function quality(v: unknown): exporting.Quality | undefined {
  if (typeof v !== 'object' || v === null) return undefined;
  const q = v as Record<string, unknown>;
  if (q['mode'] === 'bitrate' && isFinite(q['kbps']) && q['kbps'] > 0) return { mode: 'bitrate', kbps: q['kbps'] };
  if (q['mode'] === 'crf' && isFinite(q['value']) && q['value'] >= 0 && q['value'] <= 63) return { mode: 'crf', value: q['value'] };
  return undefined;
}

function range(v: unknown): Settings['range'] {
  if (typeof v !== 'object' || v === null) return undefined;
  const { start, end } = v as Record<string, unknown>;
  return isFinite(start) && isFinite(end) && start >= 0 && end > start ? { start, end } : undefined;
}

/**
 * Each setting an assistant may change, read as the export dialog's own controls would allow it:
 * these values end up in ffmpeg's arguments and filter graph, so nothing unchecked passes.
 */
const READERS: Readonly<Record<string, (v: unknown) => Partial<Settings> | undefined>> = {
  width: (v) => (isFinite(v) && v >= SIZE_LIMITS.width[0] && v <= SIZE_LIMITS.width[1] ? { width: v } : undefined),
  height: (v) => (isFinite(v) && v >= SIZE_LIMITS.height[0] && v <= SIZE_LIMITS.height[1] ? { height: v } : undefined),
  fps: (v) => {
    const fps = frameRate(v);
    return fps && { fps };
  },
  container: (v) => (typeof v === 'string' && Object.hasOwn(exporting.CONTAINERS, v) ? { container: v as exporting.Container } : undefined),
  videoCodec: (v) => (oneOf(VIDEO_CODECS.map((c) => c.codec), v) ? { videoCodec: v } : undefined),
  audioCodec: (v) => (oneOf(AUDIO_CODECS, v) ? { audioCodec: v } : undefined),
  quality: (v) => {
    const q = quality(v);
    return q && { quality: q };
  },
  audioKbps: (v) => (isFinite(v) && v >= 0 && v <= 1024 ? { audioKbps: v } : undefined),
  proresProfile: (v) => (oneOf(PRORES_PROFILES.map((p) => p.value), v) ? { proresProfile: v } : undefined),
  dnxhrProfile: (v) => (oneOf(DNXHR_PROFILES.map((p) => p.value), v) ? { dnxhrProfile: v } : undefined),
  hardware: (v) => (oneOf(HARDWARE, v) ? { hardware: v } : undefined),
  tenBit: (v) => (typeof v === 'boolean' ? { tenBit: v } : undefined),
  alpha: (v) => (typeof v === 'boolean' ? { alpha: v } : undefined),
  burnInCaptions: (v) => (typeof v === 'boolean' ? { burnInCaptions: v } : undefined),
  loudness: (v) => (isFinite(v) && v >= -70 && v <= 0 ? { loudness: v } : undefined),
  range: (v) => {
    const r = range(v);
    return r && { range: r };
  },
};

/** The preset's settings for the project with the assistant's fields laid over them. */
export function exportSettings(presetId: string, project: Project, fields: Readonly<Record<string, unknown>> | undefined): Settings {
  let settings = exporting.settingsFromPreset(presetId, project);
  for (const [key, value] of Object.entries(fields ?? {})) {
    const read = Object.hasOwn(READERS, key) ? READERS[key]! : undefined;
    // The preset is named apart; other unknown members change nothing.
    if (!read) continue;
    const change = read(value);
    if (!change) throw new Refusal(`The export setting ${key} is not usable.`);
    settings = { ...settings, ...change };
  }
  return settings;
}

export type ExportBackend = DriverDeps['backend'] & Pick<Backend, 'onExportProgress' | 'cancelJob'>;

export interface ExportRun {
  readonly project: Project;
  readonly settings: Settings;
  readonly output: string;
  readonly creditsCard: boolean;
}

/** The assistant's exports of this session by job id. */
export function createExports(deps: Omit<DriverDeps, 'backend'> & { readonly backend: ExportBackend; readonly now: () => number }) {
  const records = new Map<string, ExportRecord>();

  function set(jobId: string, record: ExportRecord): void {
    records.set(jobId, record);
  }

  /** Starts a run in the background and answers its job id at once. */
  async function start(run: ExportRun): Promise<string> {
    let jobId = `ai-${deps.now()}`;
    // Two starts within one millisecond would share an id, and so a record and a cancel.
    for (let n = 1; records.has(jobId); n++) jobId = `ai-${deps.now()}-${n}`;
    set(jobId, { state: 'running', fraction: 0, output: run.output });
    const running = () => records.get(jobId)?.state === 'running';
    let unlisten: Unlisten | null = await deps.backend
      .onExportProgress((p) => {
        if (p.jobId === jobId && running() && Number.isFinite(p.fraction)) set(jobId, { ...records.get(jobId)!, fraction: 0.08 + 0.92 * Math.min(1, Math.max(0, p.fraction)) });
      })
      .catch(() => null);
    const stop = () => {
      unlisten?.();
      unlisten = null;
    };
    void runExport(
      run.project,
      run.settings,
      run.output,
      jobId,
      (stage, fraction) => {
        if (stage === 'text' && running() && Number.isFinite(fraction)) set(jobId, { ...records.get(jobId)!, fraction: 0.08 * Math.min(1, Math.max(0, fraction)) });
      },
      { creditsCard: run.creditsCard },
      deps,
    ).then(
      (written) => {
        stop();
        set(jobId, { state: 'done', fraction: 1, output: written });
      },
      (error: unknown) => {
        stop();
        const message = errorMessage(error);
        set(jobId, { state: /cancel/i.test(message) ? 'cancelled' : 'failed', fraction: 0, output: run.output, error: message });
      },
    );
    return jobId;
  }

  return {
    start,
    status(jobId: string): ExportRecord {
      const record = records.get(jobId);
      if (!record) throw new Refusal('There is no export with that id.');
      return { ...record, fraction: round3(record.fraction) };
    },
    has: (jobId: string) => records.has(jobId),
  };
}

export type AssistantExports = ReturnType<typeof createExports>;
