// The media management sheet's overview: missing, unused and optimised media.
// Nothing in this file may read editor state; callers pass what they have.
import { shortDuration, type Asset, type Project } from '@mirvane/engine';
import { usedAssets } from './binView';

export type ManagementFilter = 'all' | 'video' | 'missing' | 'unused';

export function managementAssets(project: Project, missing: readonly string[], filter: ManagementFilter): Asset[] {
  const used = usedAssets(project);
  switch (filter) {
    case 'all':
      return [...project.assets];
    case 'video':
      return project.assets.filter((a) => a.kind === 'video');
    case 'missing':
      return project.assets.filter((a) => missing.includes(a.id));
    case 'unused':
      return project.assets.filter((a) => !used.has(a.id));
    default: {
      const never: never = filter;
      return never;
    }
  }
}

/** The switch's labels with their counts. */
export function managementTabs(project: Project, missing: readonly string[]): { readonly id: ManagementFilter; readonly label: string }[] {
  return [
    { id: 'all', label: `All ${project.assets.length}` },
    { id: 'video', label: 'Video' },
    { id: 'missing', label: `Missing ${managementAssets(project, missing, 'missing').length}` },
    { id: 'unused', label: `Not used ${managementAssets(project, missing, 'unused').length}` },
  ];
}

/** Videos without an optimised copy whose file is where it should be. */
export function optimisable(project: Project, missing: readonly string[]): Asset[] {
  return project.assets.filter((a) => a.kind === 'video' && a.proxyPath === undefined && !missing.includes(a.id));
}

export function managementLine(asset: Asset, inUse: boolean): string {
  const parts = [asset.kind === 'image' ? 'Photo' : shortDuration(asset.duration)];
  if (asset.width !== undefined && asset.height !== undefined) parts.push(`${asset.width}×${asset.height}`);
  if (asset.codec) parts.push(asset.codec.toUpperCase());
  parts.push(inUse ? 'In use' : 'Not used');
  return parts.join(' · ');
}

export type ManagementState = 'find' | 'progress' | 'optimised' | 'optimise' | 'original';

export function managementState(asset: Asset, missing: boolean, proxying: number | undefined): ManagementState {
  if (missing) return 'find';
  if (proxying !== undefined) return 'progress';
  if (asset.kind === 'video') return asset.proxyPath !== undefined ? 'optimised' : 'optimise';
  return 'original';
}

export const managementEmpty = (filter: ManagementFilter): string => (filter === 'missing' ? 'Every file is where Mirvane expects it.' : 'Nothing here.');
