// The captions drawer of the simpler workspace: caption files in, four ready styles, a position,
// burn-in, and the first track's lines to read and correct.
import { EditError, changeCaption, changeCaptionTrack, shortDuration, type CaptionTrack, type EditResult, type Project, type TextStyle } from '@mirvane/engine';
import { Button, Segmented, Switch, useStore } from '../../kit';
import { importCaptionFile } from './CaptionsPanel';
import { keepKeys, type PanelDeps } from './deps';
import { countOf } from '../../kit/count';

type StylePatch = Partial<Omit<TextStyle, 'stroke' | 'background'>> & { readonly stroke: TextStyle['stroke'] | null; readonly background: TextStyle['background'] | null };

export const CAPTION_LOOKS = [
  { id: 'clean', name: 'Clean', patch: { weight: 600, colour: '#FFFFFF', stroke: null, background: null, shadow: { colour: '#000000', blur: 12, x: 0, y: 3 } } },
  { id: 'bold', name: 'Bold', patch: { weight: 800, colour: '#FFFFFF', stroke: { colour: '#000000', width: 6 }, background: null } },
  { id: 'boxed', name: 'Boxed', patch: { weight: 600, colour: '#FFFFFF', background: { colour: '#0A0B0D', opacity: 0.8, radius: 10, padding: 18 }, stroke: null } },
  { id: 'golden', name: 'Golden', patch: { weight: 800, colour: '#FFC233', stroke: { colour: '#000000', width: 4 }, background: null } },
] as const satisfies readonly { readonly id: string; readonly name: string; readonly patch: StylePatch }[];

/** A style with a patch laid over it; a null stroke or background removes that part. */
export function withLook(style: TextStyle, patch: StylePatch): TextStyle {
  const { stroke, background, ...rest } = { ...style, ...patch };
  return { ...rest, ...(stroke ? { stroke } : {}), ...(background ? { background } : {}) };
}

const PLACES = [
  { value: 'top', label: 'Top', position: 0.12 },
  { value: 'middle', label: 'Middle', position: 0.5 },
  { value: 'bottom', label: 'Bottom', position: 0.86 },
] as const;

function placeOf(track: CaptionTrack): (typeof PLACES)[number]['value'] {
  return track.position < 0.34 ? 'top' : track.position < 0.67 ? 'middle' : 'bottom';
}

/** One change laid over every caption track, stopping at the first refusal. */
function everyTrack(change: (t: CaptionTrack) => Partial<Omit<CaptionTrack, 'id'>>) {
  return (project: Project): EditResult<Project> => {
    let next: EditResult<Project> = project;
    for (const t of project.captions) {
      if (next instanceof EditError) break;
      next = changeCaptionTrack(next, { trackId: t.id, fields: change(t) });
    }
    return next;
  };
}

export function CaptionsDrawer({ deps }: { readonly deps: PanelDeps }) {
  const { editor } = deps;
  const project = useStore(editor.store, (s) => s.project);
  if (!project) return null;
  const first = project.captions[0];
  const add = () => void importCaptionFile(deps, 'add');
  return (
    <div className="m-panel">
      <Button variant="primary" size="l" icon="captions" onClick={add}>
        {first ? 'Add another subtitle file' : 'Add captions from a file'}
      </Button>
      {!first ? (
        <p className="m-panel__quiet">SRT and VTT files work. Mirvane shows the words on the video and can burn them in on export.</p>
      ) : (
        <>
          <h3 className="m-panel__sub">Style</h3>
          <ul className="m-panel__cards m-panel__cards--four">
            {CAPTION_LOOKS.map((look) => (
              <li key={look.id}>
                <button type="button" className="m-panel__card" onClick={() => editor.apply(everyTrack((t) => ({ style: withLook(t.style, look.patch) })), 'Caption style')}>
                  <strong>{look.name}</strong>
                </button>
              </li>
            ))}
          </ul>
          <h3 className="m-panel__sub">Position</h3>
          <Segmented
            label="Position"
            value={placeOf(first)}
            options={PLACES.map((p) => ({ value: p.value, label: p.label }))}
            onChange={(v) => {
              const position = PLACES.find((p) => p.value === v)!.position;
              editor.apply(everyTrack(() => ({ position })), 'Caption position');
            }}
          />
          <Switch
            label="Burn into the video"
            hint="Always shown, even where captions are off"
            checked={first.burnIn}
            onChange={(burnIn) => editor.apply((p) => changeCaptionTrack(p, { trackId: first.id, fields: { burnIn } }), 'Burn in captions')}
          />
          <h3 className="m-panel__sub">{countOf(first.captions.length, 'line', 'lines')}</h3>
          <ol className="m-panel__list">
            {first.captions.map((c) => (
              <li key={c.id} className="m-panel__line m-panel__drawer-line" data-caption={c.id}>
                <button type="button" className="m-panel__timebutton" title="Go to this line" onClick={() => editor.seek(c.start)}>
                  {shortDuration(c.start)}
                </button>
                <input
                  className="m-panel__name"
                  aria-label="Caption text"
                  value={c.text}
                  onChange={(e) => editor.apply((p) => changeCaption(p, { trackId: first.id, captionId: c.id, fields: { text: e.currentTarget.value } }), 'Edit caption', `cap:${c.id}`)}
                  onKeyDown={keepKeys}
                />
              </li>
            ))}
          </ol>
        </>
      )}
    </div>
  );
}
