// The share sheet: where the video is going. It only chooses; the export dialog makes the file
// for the chosen place and opens its upload page afterwards.
import { useState } from 'react';
import { Button, cx } from '../../kit/controls';
import { Icon, ICON_NAMES, type IconName } from '../../kit/icons';
import { Sheet } from '../../kit/overlays';
import type { Project } from '@mirvane/engine';
import { SHAPE_LABELS, SHARE_TARGETS, firstShareTarget, presetLine, shareShape, type ShareTarget } from './share';

const iconOf = (name: string): IconName => ((ICON_NAMES as readonly string[]).includes(name) ? (name as IconName) : 'share');

export function ShareSheet({ project, onClose, onExport }: { readonly project: Project; readonly onClose: () => void; readonly onExport: (target: ShareTarget) => void }) {
  const [chosen, setChosen] = useState<ShareTarget>(() => firstShareTarget(project));
  const go = (target: ShareTarget) => {
    onClose();
    onExport(target);
  };
  return (
    <Sheet
      label="Share"
      title="Share"
      width={620}
      onClose={onClose}
      className="m-share"
      footer={
        <>
          <span className="m-share__line">{presetLine(chosen)}</span>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" onClick={() => go(chosen)}>{`Export for ${chosen.name}`}</Button>
        </>
      }
    >
      <p>Choose where it is going. Mirvane makes the right file and opens the upload page for you.</p>
      <div className="m-share__grid" role="radiogroup" aria-label="Where it is going">
        {SHARE_TARGETS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="radio"
            aria-checked={t.id === chosen.id}
            className={cx('m-share__card', t.id === chosen.id && 'm-selected')}
            data-target={t.id}
            onClick={() => setChosen(t)}
            onDoubleClick={() => go(t)}
          >
            <Icon name={iconOf(t.icon)} size={24} />
            <span className="m-share__name">{t.name}</span>
            <span className="m-share__shape">{SHAPE_LABELS[shareShape(t)]}</span>
          </button>
        ))}
      </div>
    </Sheet>
  );
}
