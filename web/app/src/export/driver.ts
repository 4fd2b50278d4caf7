// The export driver: from a project and its settings to the file the back end writes. It asks for
// the temporary folder, makes the fonts ready, draws the pictures, reads the LUT files, asks which
// encoders and filters this ffmpeg has, builds the job and hands it to the back end.
import { type Project, addText, exporting, isEditError, projectDuration, systemEnv, type EngineEnv } from '@mirvane/engine';
import type { Backend } from '../backend/facade';
import { loadProjectFonts } from './fonts';
import { canvasPainter, drawPictures, type Painter, type TransitionFrames } from './pictures';

export type ExportStage = 'text' | 'encode';
export type ExportProgressCallback = (stage: ExportStage, fraction: number) => void;

export type DriverBackend = Pick<Backend, 'exportTempDir' | 'writeOverlayPng' | 'readLut' | 'detectEncoders' | 'detectFilters' | 'startExport'>;

export interface DriverDeps {
  readonly backend: DriverBackend;
  /** Loads the fonts the project's titles and captions use, so they draw in their own face; the
   *  page's own font set by default. */
  readonly ensureFonts?: (project: Project) => Promise<void>;
  readonly painter?: Painter;
  /** Draws shader-transition frames; without it a project with one cannot be drawn here. */
  readonly transitionFrames?: TransitionFrames;
  /** Ids of the credits card's clip; the system's own when not given. */
  readonly env?: EngineEnv;
}

export interface ExportOptions {
  readonly creditsCard: boolean;
}

const CARD_SECONDS = 4;
const CARD_LINES = 12;

/** The text of the credits card: a heading, then at most twelve attributions and the count of the rest. */
export function creditsCardText(project: Project): string {
  const names = exporting.creditedAssets(project).map((a) => a.credit!.attribution);
  const lines = ['Credits', '', ...names.slice(0, CARD_LINES)];
  if (names.length > CARD_LINES) lines.push(`and ${names.length - CARD_LINES} more`);
  return lines.join('\n');
}

/** The project with the credits card at its end; the same project when nothing is credited. */
export function withCreditsCard(project: Project, env: EngineEnv = systemEnv): Project {
  const credited = exporting.creditedAssets(project);
  if (credited.length === 0) return project;
  const height = project.settings.height;
  const result = addText(
    project,
    {
      time: projectDuration(project),
      duration: CARD_SECONDS,
      text: creditsCardText(project),
      style: { size: Math.round(height / (credited.length > 6 ? 34 : 24)), weight: 500, align: 'centre', lineHeight: 1.35, colour: '#FFFFFF' },
    },
    env,
  );
  if (isEditError(result)) throw result;
  return result;
}

/** The LUT files the project's grades name, each path once. */
export function lutPaths(project: Project): string[] {
  const paths = new Set<string>();
  for (const track of project.tracks)
    for (const clip of track.clips) {
      const lut = clip.grade?.lut;
      if (lut?.kind === 'file') paths.add(lut.path);
    }
  return [...paths];
}

/** A list of names from the back end, as far as it is one: anything else counts as no names. */
export function nameList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

let running = 0;

/** Whether an export is being driven now (drawing, building or encoding). */
export function exportsRunning(): boolean {
  return running > 0;
}

/**
 * Runs one export and answers the path the back end wrote. Refusals of the builder, of drawing
 * and of the back end reach the caller unchanged; a cancelled run rejects with the back end's
 * "cancelled" error.
 */
export async function runExport(
  project: Project,
  settings: exporting.ExportSettings,
  output: string,
  jobId: string,
  progress: ExportProgressCallback,
  options: ExportOptions,
  deps: DriverDeps,
): Promise<string> {
  running++;
  try {
    const { backend } = deps;
    const source = options.creditsCard ? withCreditsCard(project, deps.env) : project;
    const tempDir = await backend.exportTempDir();
    await (deps.ensureFonts ?? loadProjectFonts)(source);
    const drawn = await drawPictures(source, settings, tempDir, {
      write: (dir, name, bytes) => backend.writeOverlayPng(dir, name, bytes),
      progress,
      painter: deps.painter ?? canvasPainter(),
      ...(deps.transitionFrames ? { transitionFrames: deps.transitionFrames } : {}),
    });
    const luts: Record<string, string> = {};
    for (const path of lutPaths(source)) luts[path] = await backend.readLut(path);
    // Without the filter list the builder takes the safe road for every filter it would ask about.
    const [encoders, filters] = await Promise.all([backend.detectEncoders().then(nameList), backend.detectFilters().then(nameList, (): string[] => [])]);
    const job = exporting.buildExportJob(source, settings, { ...drawn, luts }, { output, encoders, filters, tempDir });
    progress('encode', 0);
    return await backend.startExport(jobId, job, tempDir);
  } finally {
    running--;
  }
}
