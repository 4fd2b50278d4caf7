// Where a project and its media live in the cloud drive. Project ids and asset hashes come from
// project files, which come from anywhere: each becomes part of a drive path only once it is
// known to be one plain name, so no text of a file can point a request elsewhere in the drive.
import type { Asset } from '@mirvane/engine';
import type { ErrorRecord } from '../backend/types';

export const PROJECTS_PREFIX = 'projects/';
const PROJECT_PATH = /^projects\/([A-Za-z0-9_-]{1,24})\/project\.mirvane$/;
const SEGMENT = /^[A-Za-z0-9_-]{1,128}$/;

/** The refusal for a name that cannot be part of a drive path; it travels like the back end's. */
export const BAD_PATH: ErrorRecord = { code: 'invalid', message: "That Drive path isn't allowed." };

function segment(name: string): string {
  if (!SEGMENT.test(name)) throw BAD_PATH;
  return name;
}

export const projectPath = (projectId: string) => `projects/${segment(projectId)}/project.mirvane`;
export const mediaFolder = (projectId: string) => `projects/${segment(projectId)}/media/`;

/** The project id of a listed drive path, or null when the path is not a project's text. */
export function projectIdOf(path: string): string | null {
  return PROJECT_PATH.exec(path)?.[1] ?? null;
}

/** The media file's extension, from the asset's name: its last 1 to 5 letters or digits, else "bin". */
export function mediaExtension(name: string): string {
  return /\.([A-Za-z0-9]{1,5})$/.exec(name)?.[1]?.toLowerCase() ?? 'bin';
}

export const mediaPath = (projectId: string, asset: Pick<Asset, 'hash' | 'name'>) =>
  `${mediaFolder(projectId)}${segment(asset.hash)}.${mediaExtension(asset.name)}`;
