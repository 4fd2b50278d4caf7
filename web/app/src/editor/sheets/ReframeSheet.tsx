// The auto reframe sheet: pick another shape for the whole project and how pictures fill it.
import { useState } from 'react';
import { Button, Segmented, cx } from '../../kit/controls';
import { Sheet } from '../../kit/overlays';
import { envOf, type ActionDeps } from '../actions/deps';
import { REFRAME_MODES, REFRAME_NOTE, REFRAME_TARGETS, firstTarget, reframeProject, reframeTarget, sameShape, type ReframeMode, type ReframeTargetId } from './reframe';

export function ReframeSheet({ deps, onClose }: { readonly deps: ActionDeps; readonly onClose: () => void }) {
  const project = deps.editor.get().project;
  const [chosen, setChosen] = useState<ReframeTargetId>(() => (project ? firstTarget(project) : '9:16'));
  const [mode, setMode] = useState<ReframeMode>('fill');
  if (!project) return null;

  const reframe = () => {
    const target = reframeTarget(chosen);
    const changed = deps.editor.apply((p) => reframeProject(p, target, mode, envOf(deps)), `Reframe to ${target.id}`);
    if (changed) deps.toast(`Reframed to ${target.name}.`, { tone: 'success', action: { label: 'Undo', run: () => deps.editor.undo() } });
    onClose();
  };

  return (
    <Sheet
      label="Auto reframe"
      title="Auto reframe"
      width={460}
      onClose={onClose}
      className="m-reframe"
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={sameShape(reframeTarget(chosen), project)} onClick={reframe}>
            Reframe
          </Button>
        </>
      }
    >
      <div className="m-reframe__targets" role="radiogroup" aria-label="Shape">
        {REFRAME_TARGETS.map((t) => {
          const current = sameShape(t, project);
          return (
            <button
              key={t.id}
              type="button"
              role="radio"
              aria-checked={t.id === chosen}
              disabled={current}
              className={cx('m-reframe__target', t.id === chosen && 'm-selected')}
              data-target={t.id}
              onClick={() => setChosen(t.id)}
            >
              <span className="m-reframe__shape" style={{ aspectRatio: `${t.width} / ${t.height}` }} aria-hidden="true" />
              <span>{t.name}</span>
            </button>
          );
        })}
      </div>
      <Segmented label="Mode" full options={REFRAME_MODES} value={mode} onChange={setMode} />
      <p className="m-reframe__note">{REFRAME_NOTE}</p>
    </Sheet>
  );
}
