// Making a version of the published file that one platform takes: which preset, what the version
// will be like before it is probed, and how far the re-export has come. The run itself is the
// export dialog's driver, so a fitted version is drawn exactly as the first export was.
import { type Project, exporting, projectDuration } from '@mirvane/engine';
import type { Backend } from '../backend/facade';
import type { MediaInfo, Platform } from '../backend/types';
import type { ExportProgressCallback } from '../export/driver';
import { cancelExport } from '../export/run';
import type { FileFacts } from './checks';
import { LIMITS } from './limits';

const tall = (f: FileFacts): boolean => f.width !== undefined && f.height !== undefined && f.height > f.width;

/** The export preset whose output the platform takes. */
export function fitPreset(platform: Platform, facts: FileFacts, asReel: boolean): string {
  switch (platform) {
    case 'youtube':
      return tall(facts) && facts.duration !== undefined && facts.duration <= 180 ? 'shorts' : 'youtube-1080';
    case 'tiktok':
      return 'tiktok';
    case 'instagram':
      return 'reels';
    case 'facebook':
      return asReel || tall(facts) ? 'reels' : 'facebook';
    case 'x':
      return 'x';
    case 'linkedin':
      return 'linkedin';
    default: {
      const never: never = platform;
      return never;
    }
  }
}

const extension = (path: string): string => {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
};

/** The facts of a probed file, with the picture turned as it plays. */
export function factsFromMedia(info: MediaInfo): FileFacts {
  const turned = info.rotation === 90 || info.rotation === 270;
  const width = turned ? info.height : info.width;
  const height = turned ? info.width : info.height;
  const fps = info.fps && info.fps.den > 0 ? info.fps.num / info.fps.den : undefined;
  return {
    duration: info.duration,
    ...(width !== undefined ? { width } : {}),
    ...(height !== undefined ? { height } : {}),
    bytes: info.size,
    ...(info.codec ? { videoCodec: info.codec } : {}),
    container: extension(info.path),
    ...(fps !== undefined ? { fps } : {}),
  };
}

/** What an export with these settings will be, for when its file cannot be probed. */
export function factsFromSettings(settings: exporting.ExportSettings, project: Project): FileFacts {
  const duration = projectDuration(project);
  return {
    duration,
    width: settings.width,
    height: settings.height,
    bytes: exporting.sizeEstimate(settings, duration),
    videoCodec: settings.videoCodec,
    container: settings.container,
    fps: settings.fps.num / settings.fps.den,
  };
}

/** The whole re-export as one fraction: pictures first (8 %), then ffmpeg's own progress. */
export function fitFraction(stage: Parameters<ExportProgressCallback>[0], fraction: number): number {
  const f = Number.isFinite(fraction) ? Math.min(1, Math.max(0, fraction)) : 0;
  return stage === 'text' ? 0.08 * f : 0.08 + 0.92 * f;
}

export type FitPlan = {
  readonly jobId: string;
  readonly settings: exporting.ExportSettings;
  /** What the sibling file's name carries. */
  readonly suffix: string;
};

/** The run that fits `platform`, named after the time it starts (milliseconds). */
export function fitPlan(platform: Platform, facts: FileFacts, asReel: boolean, project: Project, nowMs: number): FitPlan {
  return {
    jobId: `fit-${platform}-${nowMs}`,
    settings: exporting.settingsFromPreset(fitPreset(platform, facts, asReel), project),
    suffix: LIMITS[platform].name,
  };
}

/** The rejection of a re-export stopped before ffmpeg was asked for, shaped as the back end's own. */
const CANCELLED = { code: 'cancelled', message: 'Cancelled.' } as const;

export type FollowBackend = Pick<Backend, 'onExportProgress' | 'cancelJob' | 'startExport'>;

/**
 * Runs an export while following its `export-progress` events: the driver itself reports only
 * the pictures it draws, and ffmpeg's progress reaches the page as events for the job's id.
 *
 * `signal` stops the run through the export's own cancel. The back end can only cancel a run it
 * has registered, which it does just before ffmpeg starts, so a stop can land in three places:
 * before the driver asks for ffmpeg (the driver's `startExport`, which `run` must use, then
 * refuses as cancelled and ffmpeg never starts); after the back end registered the run (the
 * cancel reaches it at once, and the back end removes its partial file); or in between, where the
 * cancel finds nothing to stop and is asked again on the run's first progress event.
 */
export async function followExport(
  backend: FollowBackend,
  jobId: string,
  progress: ExportProgressCallback,
  signal: AbortSignal,
  run: (startExport: Backend['startExport']) => Promise<string>,
): Promise<string> {
  let live = true;
  let asked = false;
  let taken = false;
  const cancel = () => {
    if (taken) return;
    cancelExport(backend, jobId).then(
      (took) => void (taken ||= took),
      () => undefined,
    );
  };
  const stop = await backend.onExportProgress((p) => {
    // Events of other runs, or ones that arrive after this run ended, move nothing.
    if (!live || p.jobId !== jobId) return;
    if (signal.aborted) cancel();
    else progress('encode', p.fraction);
  });
  const onAbort = () => {
    if (asked) cancel();
  };
  signal.addEventListener('abort', onAbort);
  try {
    return await run((id, job, tempDir) => {
      if (signal.aborted) return Promise.reject(CANCELLED);
      asked = true;
      return backend.startExport(id, job, tempDir);
    });
  } finally {
    live = false;
    signal.removeEventListener('abort', onAbort);
    stop();
  }
}
