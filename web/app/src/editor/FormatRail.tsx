// The format rail of the simpler workspace: one card per common shape, pressed for the project's
// own, and a last card that opens auto reframe.
import { PROJECT_FORMATS, type Project } from '@mirvane/engine';
import { cx, Icon, useStore } from '../kit';
import type { App } from '../root/app';

export const RAIL_FORMATS = [
  { id: '16:9', hint: 'YouTube, screens' },
  { id: '9:16', hint: 'TikTok, Reels, Shorts' },
  { id: '1:1', hint: 'Square posts' },
  { id: '4:5', hint: 'Instagram posts' },
  { id: '21:9', hint: 'Cinema' },
] as const;

/** The project in another shape; its preset stays, and the same project comes back when nothing changes. */
export function withFormat(width: number, height: number) {
  return (p: Project): Project =>
    p.settings.width === width && p.settings.height === height ? p : { ...p, settings: { ...p.settings, width, height } };
}

export function FormatRail({ app }: { readonly app: App }) {
  const size = useStore(app.editor.store, (s) => (s.project ? `${s.project.settings.width}x${s.project.settings.height}` : ''));
  return (
    <div className="m-rail" role="group" aria-label="Format">
      {RAIL_FORMATS.map(({ id, hint }) => {
        const f = PROJECT_FORMATS.find((x) => x.id === id)!;
        const pressed = size === `${f.width}x${f.height}`;
        const scale = 26 / Math.max(f.width, f.height);
        return (
          <button
            key={id}
            type="button"
            aria-pressed={pressed}
            className={cx('m-rail__card', pressed && 'm-selected')}
            data-tooltip={hint}
            onClick={() => app.editor.apply(withFormat(f.width, f.height), 'Format')}
          >
            <span className="m-rail__shape" style={{ width: Math.round(f.width * scale), height: Math.round(f.height * scale) }} aria-hidden="true" />
            <span>{id}</span>
          </button>
        );
      })}
      <button type="button" className="m-rail__card" data-tooltip="Auto reframe: move every clip to another shape in one step" onClick={() => app.commands.run('seq.reframe')}>
        <Icon name="aspect" size={20} />
        <span>Reframe</span>
      </button>
    </div>
  );
}
