// Home's list of the projects kept in the cloud drive that this computer does not list as recent.
import { useEffect, useState } from 'react';
import { Icon, useStore } from '../kit';
import type { App } from '../root/app';
import { relativeTime } from '../root/relativeTime';
import type { DriveProject } from './store';
import './drive.css';

/** Whether the page believes it has a network; a page without the notion counts as online. */
const online = () => (typeof navigator === 'undefined' ? true : navigator.onLine !== false);

export function DriveProjects({ app, exclude }: { readonly app: App; readonly exclude: ReadonlySet<string> }) {
  const signedIn = useStore(app.account.store, (s) => s.user !== null);
  const opening = useStore(app.drive.store, (s) => s.opening);
  const [projects, setProjects] = useState<readonly DriveProject[]>([]);
  const show = signedIn && online();

  useEffect(() => {
    if (!show) return;
    let live = true;
    app.drive.listProjects().then(
      (list) => live && setProjects(list),
      () => live && setProjects([]),
    );
    return () => {
      live = false;
    };
  }, [app, show]);

  const rows = projects.filter((p) => !exclude.has(p.id));
  if (!show || rows.length === 0) return null;
  return (
    <>
      <h2>In your Drive</h2>
      <ul className="m-drive__projects">
        {rows.map((p) => (
          <li key={p.id}>
            <button type="button" className="m-drive__project" disabled={opening !== null} onClick={() => void app.drive.openProject(p.id)}>
              {opening === p.id ? (
                <span className="m-drive__opening" role="status">
                  <span className="m-home__spinner" aria-hidden="true" />
                  Opening
                </span>
              ) : (
                <Icon name="cloud-check" size={16} />
              )}
              <span className="m-drive__name">{p.name}</span>
              <span className="m-drive__when">{relativeTime(p.modified)}</span>
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}
