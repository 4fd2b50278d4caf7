// The drive activity button of the editor's top bar: a ring while transfers run, and a popover
// with every recent upload and download.
import { cx, IconButton, Popover, useStore } from '../kit';
import type { App } from '../root/app';
import { formatSize, ringFraction } from './sizes';
import type { DriveEntry } from './store';
import './drive.css';

const RING_RADIUS = 13;
const RING_LENGTH = 2 * Math.PI * RING_RADIUS;

function EntryRow({ entry }: { readonly entry: DriveEntry }) {
  let state;
  switch (entry.state) {
    case 'done':
      state = <span className="m-drive__state">Done</span>;
      break;
    case 'failed':
      state = <span className="m-drive__state m-drive__failed">Failed</span>;
      break;
    case 'local':
      state = <span className="m-drive__state">On this computer</span>;
      break;
    case 'running': {
      const share = entry.total > 0 ? Math.min(1, entry.done / entry.total) : 0;
      state = (
        <>
          <span className="m-drive__state">
            {formatSize(entry.done)} of {formatSize(entry.total)}
          </span>
          <span className="m-drive__bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(share * 100)}>
            <span style={{ width: `${share * 100}%` }} />
          </span>
        </>
      );
      break;
    }
    default: {
      const never: never = entry.state;
      return never;
    }
  }
  return (
    <li className="m-drive__entry">
      <span className="m-drive__label">{entry.label}</span>
      {state}
    </li>
  );
}

export function DriveActivityButton({ app }: { readonly app: App }) {
  const list = useStore(app.drive.store, (s) => s.list);
  if (list.length === 0) return null;
  const running = list.some((e) => e.state === 'running');
  const fraction = ringFraction(list);
  const content = (
    <div className="m-drive__activity">
      <ul>
        {list.map((e) => (
          <EntryRow key={e.id} entry={e} />
        ))}
      </ul>
      {list.some((e) => e.state === 'local') && <p className="m-drive__note">Big files stay on this computer.</p>}
    </div>
  );
  return (
    <Popover content={content} label="Drive activity">
      <span className={cx('m-drive__button', running && 'm-drive__button--running')}>
        <IconButton label="Drive activity" icon="upload" tooltipSide="bottom" />
        {running && (
          <svg className="m-drive__ring" viewBox="0 0 30 30" aria-hidden="true" data-fraction={fraction}>
            <circle cx="15" cy="15" r={RING_RADIUS} strokeDasharray={`${RING_LENGTH * fraction} ${RING_LENGTH}`} />
          </svg>
        )}
      </span>
    </Popover>
  );
}
