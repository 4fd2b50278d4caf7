// The inspector and colour panels: the controls of the selected clip, or of the project when
// nothing is selected. Every change goes through the editor store as one labelled edit.
import type { DragAndDrop } from '../dnd/drag';
import { Fragment, useMemo, type ReactNode } from 'react';
import { setGrade } from '@mirvane/engine';
import { DropdownMenu, Icon, IconButton, isMac, toast, type AnyIconName, type MenuEntry } from '../../kit';
import { commandById } from '../../commands/registry';
import { keyLabel } from '../../commands/keys';
import { useStore } from '../../kit/store';
import type { EditFunction, EditorStore } from '../../store/editor';
import { pageStorage, type KeyValueStorage } from '../../store/storage';
import { AdjustSlider, ColourSection, CurveEditor, HslEditor, LookControls, LutRow, Wheels, resetWheels } from './colour';
import { AddEffectMenu, EffectStack } from './effects';
import { inspect, onSelection, sectionsFor, type Inspected, type SectionId } from './model';
import { AnimatedSlider, Ctx, Section, useInspector, type FontSource, type InspectorContext, type LutSource, type Notify } from './parts';
import { AudioSection, CropSection, ProjectSection, ShapeSection, SpeedSection, StickerSection, TextSection, TransformSection, TransitionSection } from './sections';
import { percent, signed } from './format';
import { gradeFrom, IDENTITY_CURVE, workingFrom } from './grade';
import './inspector.css';

/** What the attributes menu runs; the clip clipboard and its commands live with the clip actions. */
export interface AttributeActions {
  /** Runs a command of the registry: `edit.copy`, `edit.pasteAttributes`, `clip.resetTransform`, `clip.resetColour`. */
  readonly run: (commandId: string) => void;
  /** Pastes one attribute group of the clip clipboard onto the selection. */
  readonly pasteOnly: (group: AttributeGroup) => void;
  readonly clipboardEmpty: () => boolean;
}

export const ATTRIBUTE_GROUPS = ['Motion', 'Opacity', 'Colour', 'Effects', 'Audio', 'Speed'] as const;
export type AttributeGroup = (typeof ATTRIBUTE_GROUPS)[number];

export interface InspectorProps {
  readonly editor: EditorStore;
  readonly attributes?: AttributeActions;
  /** Where the open sections and effect presets are kept; the page's local storage unless given. */
  readonly storage?: KeyValueStorage | undefined;
  readonly notify?: Notify;
  /** Opens the sequence settings or the media management sheet. */
  readonly openSheet?: (sheet: 'sequence' | 'media') => void;
  readonly fonts?: FontSource;
  readonly luts?: LutSource;
  /** Length of the dissolve "Add a dissolve" puts in, from the preferences. */
  readonly transitionSeconds?: number;
  /** The page's drag and drop: effects dropped on a stack are added to the clip. */
  readonly dnd?: DragAndDrop;
}

const kitNotify: Notify = (text, tone = 'info') => void toast(text, { tone });

function headIcon(i: Inspected): AnyIconName {
  const c = i.clip;
  if (c.text) return 'text';
  if (c.shape) return 'shape';
  if (c.sticker) return 'sticker';
  if (c.adjustment) return 'layers';
  if (i.asset?.kind === 'audio') return 'music';
  if (i.asset?.kind === 'image') return 'photos';
  return 'film';
}

function useContextValue(props: InspectorProps): InspectorContext | { readonly none: true; readonly project: InspectorContext['project'] | null } {
  const { editor } = props;
  const project = useStore(editor.store, (s) => s.project);
  const selection = useStore(editor.store, (s) => s.selection);
  const playhead = useStore(editor.store, (s) => s.playhead);
  const storage = useMemo(() => props.storage ?? pageStorage(), [props.storage]);
  const inspected = project ? inspect(project, selection) : null;
  if (!project || !inspected) return { none: true, project };
  const apply = (edit: EditFunction, label: string, key?: string) => editor.apply(edit, label, key);
  return { editor, storage, project, inspected, selection, playhead, transitionSeconds: props.transitionSeconds ?? 0.8, apply, fonts: props.fonts, luts: props.luts, notify: props.notify ?? kitNotify, dnd: props.dnd };
}

function shortcut(id: string): string | undefined {
  const keys = commandById(id)?.keys[0];
  return keys ? keyLabel(keys, isMac) : undefined;
}

function attributeItems(a: AttributeActions): MenuEntry[] {
  const empty = a.clipboardEmpty();
  const item = (label: string, id: string, disabled = false): MenuEntry => {
    const keys = shortcut(id);
    return { label, disabled, onSelect: () => a.run(id), ...(keys ? { shortcut: keys } : {}) };
  };
  return [
    item('Copy clip and attributes', 'edit.copy'),
    item('Paste all attributes', 'edit.pasteAttributes', empty),
    'gap',
    ...ATTRIBUTE_GROUPS.map((g): MenuEntry => ({ label: `Paste ${g.toLowerCase()} only`, disabled: empty, onSelect: () => a.pasteOnly(g) })),
    'gap',
    item('Reset position and size', 'clip.resetTransform'),
    item('Reset colour', 'clip.resetColour'),
  ];
}

function Head({ inspected, attributes }: { readonly inspected: Inspected; readonly attributes?: AttributeActions | undefined }) {
  const c = inspected.clip;
  return (
    <header className="m-insp__head">
      <Icon name={headIcon(inspected)} size={18} />
      <span className="m-insp__name">{c.name || (c.text ? 'Text' : '')}</span>
      {inspected.count > 1 && <span className="m-insp__badge">{`${inspected.count} clips`}</span>}
      {attributes && (
        <DropdownMenu items={() => attributeItems(attributes)} label="Copy and paste attributes" align="end">
          <IconButton label="Copy and paste attributes" icon="more" size="s" />
        </DropdownMenu>
      )}
    </header>
  );
}

function section(id: SectionId): ReactNode {
  switch (id) {
    case 'text':
      return <TextSection key={id} />;
    case 'shape':
      return <ShapeSection key={id} />;
    case 'sticker':
      return <StickerSection key={id} />;
    case 'transform':
      return <TransformSection key={id} />;
    case 'crop':
      return <CropSection key={id} />;
    case 'effects':
      return <EffectsSection key={id} />;
    case 'colour':
      return <ColourSection key={id} />;
    case 'audio':
      return <AudioSection key={id} />;
    case 'speed':
      return <SpeedSection key={id} />;
    case 'transition':
      return <TransitionSection key={id} />;
    default: {
      const never: never = id;
      return never;
    }
  }
}

function EffectsSection() {
  const ctx = useInspector();
  return (
    <Section id="effects" title="Effects" icon="effect" storage={ctx.storage} count={ctx.inspected.clip.effects?.length ?? 0} actions={<AddEffectMenu />}>
      <EffectStack />
    </Section>
  );
}

export function InspectorPanel(props: InspectorProps) {
  const value = useContextValue(props);
  if ('none' in value) {
    return (
      <div className="m-insp" aria-label="Inspector">
        {value.project && <ProjectSection editor={props.editor} project={value.project} storage={props.storage ?? pageStorage()} openSheet={props.openSheet} />}
        <p className="m-insp__hint">Select a clip to see its controls here.</p>
      </div>
    );
  }
  return (
    <Ctx.Provider value={value}>
      <div className="m-insp" aria-label="Inspector">
        <Head inspected={value.inspected} attributes={props.attributes} />
        {/* Keyed by clip, so that a section without a remembered state opens as its new clip wants. */}
        <Fragment key={value.inspected.clip.id}>{sectionsFor(value.inspected).map((s) => section(s.id))}</Fragment>
      </div>
    </Ctx.Provider>
  );
}

export function ColourPanel(props: InspectorProps) {
  const value = useContextValue(props);
  if ('none' in value || !value.inspected.visual || value.inspected.clip.text) {
    return (
      <div className="m-insp m-insp--colour" aria-label="Colour">
        <p className="m-insp__hint">Select a video or photo clip to grade it. Scopes sit next door to read the result.</p>
      </div>
    );
  }
  const { inspected, selection, apply, storage } = value;
  const clip = inspected.clip;
  const working = workingFrom(clip.grade);
  const writeGrade = (next: typeof working, label: string, control: string) =>
    apply((p) => setGrade(p, { clipId: clip.id, grade: gradeFrom(clip.grade, next) }), label, `${control}:${clip.id}`);
  const resetAction = (label: string, run: () => void) => <IconButton label={label} icon="undo" size="s" onClick={run} />;
  return (
    <Ctx.Provider value={value}>
      <div className="m-insp m-insp--colour" aria-label="Colour">
        <Head inspected={inspected} />
        <Section
          id="lum-basic"
          title="Basic correction"
          icon="adjust"
          storage={storage}
          actions={resetAction('Reset basic correction', () =>
            apply(
              onSelection(selection, (c) => ({
                colourAdjust: { ...c.colourAdjust, exposure: 0, contrast: 0, highlights: 0, shadows: 0, temperature: 0, tint: 0, saturation: 0, brightness: 0 },
              })),
              'Colour',
              'reset-basic',
            ),
          )}
        >
          <h4 className="m-insp__sub">White balance</h4>
          <AdjustSlider field="temperature" label="Temperature" />
          <AdjustSlider field="tint" label="Tint" />
          <h4 className="m-insp__sub">Tone</h4>
          <AdjustSlider field="exposure" label="Exposure" />
          <AnimatedSlider param="contrast" label="Contrast" min={-1} max={1} reset={0} format={signed} />
          <AdjustSlider field="highlights" label="Highlights" />
          <AdjustSlider field="shadows" label="Shadows" />
          <AnimatedSlider param="brightness" label="Brightness" min={-1} max={1} reset={0} format={signed} />
          <AnimatedSlider param="saturation" label="Saturation" min={-1} max={1} reset={0} format={signed} />
        </Section>
        <Section
          id="lum-creative"
          title="Creative"
          icon="filter"
          storage={storage}
          actions={resetAction('Reset look', () =>
            apply(
              onSelection(selection, (c) => {
                const { look: _look, ...rest } = c.colourAdjust;
                return { colourAdjust: { ...rest, sharpen: 0 } };
              }),
              'Colour',
              'reset-look',
            ),
          )}
        >
          <LutRow />
          <LookControls strengthLabel="Intensity" />
          <AdjustSlider field="sharpen" label="Sharpen" min={0} />
        </Section>
        <Section
          id="lum-curves"
          title="Curves"
          icon="curves"
          open={false}
          storage={storage}
          actions={resetAction('Reset curves', () =>
            writeGrade({ ...working, curves: { luma: IDENTITY_CURVE, red: IDENTITY_CURVE, green: IDENTITY_CURVE, blue: IDENTITY_CURVE } }, 'Grade', 'curves'),
          )}
        >
          <CurveEditor />
        </Section>
        <Section id="lum-wheels" title="Colour wheels" icon="wheels" storage={storage} actions={resetAction('Reset wheels', () => writeGrade(resetWheels(working), 'Grade', 'wheels'))}>
          <Wheels />
        </Section>
        <Section id="lum-hsl" title="HSL secondary" icon="colour" open={false} storage={storage}>
          <HslEditor />
        </Section>
        <Section id="lum-vignette" title="Vignette" icon="aspect" open={false} storage={storage}>
          <AdjustSlider field="vignette" label="Amount" min={0} />
          <AnimatedSlider param="blur" label="Soften" min={0} max={1} reset={0} format={percent} />
        </Section>
      </div>
    </Ctx.Provider>
  );
}
