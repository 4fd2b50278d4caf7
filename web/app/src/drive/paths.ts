// Where a project and its media live in the cloud drive.
import type { Asset } from '@mirvane/engine';

export const PROJECTS_PREFIX = 'projects/';
const PROJECT_PATH = /^projects\/([A-Za-z0-9_-]{1,24})\/project\.mirvane$/;

export const projectPath = (projectId: string) => `projects/${projectId}/project.mirvane`;
export const mediaFolder = (projectId: string) => `projects/${projectId}/media/`;

/** The project id of a listed drive path, or null when the path is not a project's text. */
export function projectIdOf(path: string): string | null {
  return PROJECT_PATH.exec(path)?.[1] ?? null;
}

/** The media file's extension, from the asset's name: its last 1 to 5 letters or digits, else "bin". */
export function mediaExtension(name: string): string {
  return /\.([A-Za-z0-9]{1,5})$/.exec(name)?.[1]?.toLowerCase() ?? 'bin';
}

export const mediaPath = (projectId: string, asset: Pick<Asset, 'hash' | 'name'>) =>
  `${mediaFolder(projectId)}${asset.hash}.${mediaExtension(asset.name)}`;
