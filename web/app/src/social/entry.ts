// How the editor opens the publish sheet: the sheet's services made from the app's, with the
// export driver of the editor for making a version that fits.
import type { DriverDeps } from '../export/driver';
import { runExport } from '../export/driver';
import type { Platform } from '../backend/types';
import type { App } from '../root/app';
import { followExport } from './fit';
import { PLATFORMS } from './limits';
import type { PublishDeps } from './PublishSheet';

/** A file to publish and the platforms chosen for it before the export. */
export type PublishRequest = { readonly file: string; readonly platforms: readonly Platform[] };

/** Only the platform names this page knows; the export dialog hands them over as texts. */
export const asPlatforms = (list: readonly string[]): Platform[] => PLATFORMS.filter((p) => list.includes(p));

/** The publish sheet's services, or null when the page has no way to the social commands. */
export function publishDepsFor(app: App, driver: DriverDeps): PublishDeps | null {
  const social = app.social;
  if (!social) return null;
  return {
    social: social.store,
    backend: { ...app.backend, options: social.api.options, siblingPath: social.api.siblingPath },
    now: () => Date.now(),
    fit: {
      project: () => app.editor.get().project,
      // A fitted version is the same picture in another shape: no credits card of its own.
      run: (project, settings, output, jobId, progress, signal) =>
        followExport(app.backend, jobId, progress, signal, (startExport) =>
          runExport(project, settings, output, jobId, progress, { creditsCard: false }, { ...driver, backend: { ...driver.backend, startExport } }),
        ),
    },
    showPosts: () => app.nav.go('posts'),
  };
}
