// The font list of the Media panel and the text drawer: every font the titles can use, filtered by
// category and name. A row of an installed font uses it for the selected title (or adds a title in
// it); a free catalogue font is fetched first, with its progress in the background-task list.
import { useCallback, useEffect, useRef, useState } from 'react';
import { changeClip, findClip, type Project } from '@mirvane/engine';
import { errorMessage } from '../../backend/errors';
import { Button, SearchField, Segmented } from '../../kit/controls';
import { Icon } from '../../kit/icons';
import { useStore } from '../../kit/store';
import { addTextClip } from '../../editor/actions/clipActions';
import { envOf, errorToast, type ActionDeps } from '../../editor/actions/deps';
import type { FontManager, TaskList } from '../../fonts';
import type { PreferencesStore } from '../../store/prefs';
import { WindowedGrid } from '../WindowedGrid';
import {
  FONT_CHIPS,
  couldNotDownload,
  couldNotLoad,
  filterFonts,
  fontItems,
  fontLine,
  fontSearchLabel,
  hiddenCount,
  readyToUse,
  showHidden,
  type FontChip,
  type FontItem,
} from './fontList';

export type FontSourceManager = Pick<FontManager, 'init' | 'all' | 'load' | 'importFonts'>;

export interface FontsTabProps {
  readonly deps: ActionDeps;
  readonly fonts: FontSourceManager;
  readonly prefs: Pick<PreferencesStore, 'store' | 'set'>;
  readonly tasks?: Pick<TaskList, 'start' | 'finish'> | undefined;
  readonly dense: boolean;
}

/** A family name as a CSS font-family value: quoted, with the characters that would end it taken out. */
export const familyCss = (family: string) => `"${family.replace(/["\\]/g, '')}", var(--m-font-text, sans-serif)`;

/** The font of the first selected clip when it is a title. */
function selectedTitleFont(project: Project | null, selection: readonly string[]): string | null {
  const id = selection[0];
  if (!project || id === undefined) return null;
  return findClip(project, id)?.clip.text?.style.font ?? null;
}

export function FontsTab({ deps, fonts, prefs, tasks, dense }: FontsTabProps) {
  const [items, setItems] = useState<readonly FontItem[] | null>(null);
  const [loaded, setLoaded] = useState<ReadonlySet<string>>(() => new Set());
  const [generation, setGeneration] = useState(0);
  const [query, setQuery] = useState('');
  const [chip, setChip] = useState<FontChip>('all');
  const [getting, setGetting] = useState<ReadonlySet<string>>(() => new Set());
  const [importing, setImporting] = useState(false);
  const hidden = useStore(prefs.store, (p) => p.hiddenFonts);
  const checked = useStore(deps.editor.store, (s) => selectedTitleFont(s.project, s.selection));

  useEffect(() => {
    let live = true;
    fonts
      .init(generation > 0)
      .catch(() => undefined)
      .then(() => live && setItems(fontItems(fonts.all(), new Set())));
    return () => {
      live = false;
    };
  }, [fonts, generation]);

  const reload = useCallback(() => setGeneration((g) => g + 1), []);

  // Each row is written in its own face: the faces of rows that come into view are loaded once.
  // Installed system fonts draw by name; free catalogue fonts wait until the user gets them.
  const faced = useRef(new Set<string>());
  const showFaces = useCallback(
    (rows: readonly FontItem[]) => {
      for (const f of rows) {
        if (!f.installed || f.source === 'system' || faced.current.has(f.family)) continue;
        faced.current.add(f.family);
        void fonts.load(f.family, 400).catch(() => false);
      }
    },
    [fonts],
  );

  const use = async (item: FontItem) => {
    if (!(await fonts.load(item.family, 700))) {
      errorToast(deps, couldNotLoad(item.family));
      return;
    }
    const { project, selection } = deps.editor.get();
    const first = project && selection[0] !== undefined ? findClip(project, selection[0]) : undefined;
    const text = first?.clip.text;
    if (first && text) {
      deps.editor.apply((p) => changeClip(p, { clipId: first.clip.id, fields: { text: { ...text, style: { ...text.style, font: item.family } } } }, envOf(deps)), 'Font');
      return;
    }
    addTextClip(deps, 'Your title', { font: item.family, size: 110, weight: 700 });
  };

  const get = async (item: FontItem) => {
    const family = item.family;
    setGetting((s) => new Set(s).add(family));
    const task = tasks?.start({ kind: 'download', label: `Getting ${family}` });
    const ok = await fonts.load(family, 400).catch(() => false);
    setGetting((s) => {
      const next = new Set(s);
      next.delete(family);
      return next;
    });
    if (!ok) {
      if (task !== undefined) tasks?.finish(task, 'failed', { error: couldNotDownload(family) });
      errorToast(deps, couldNotDownload(family));
      return;
    }
    if (task !== undefined) tasks?.finish(task, 'done');
    setLoaded((s) => new Set(s).add(family.toLowerCase()));
    deps.toast(readyToUse(family), { tone: 'success' });
    reload();
  };

  const importFonts = async () => {
    setImporting(true);
    try {
      const added = (await fonts.importFonts()).filter((o) => 'font' in o).length;
      if (added > 0) {
        deps.toast(`${added}${added === 1 ? ' font added.' : ' fonts added.'}`, { tone: 'success' });
        reload();
      }
    } catch (error) {
      errorToast(deps, errorMessage(error));
    } finally {
      setImporting(false);
    }
  };

  // A catalogue font fetched in this run counts as installed from then on.
  const rows = items === null ? null : items.map((f) => (f.installed || !loaded.has(f.family.toLowerCase()) ? f : { ...f, installed: true }));
  const shown = rows === null ? [] : filterFonts(rows, { query, chip, hidden });
  const hiddenFonts = rows === null ? 0 : hiddenCount(rows, hidden);

  return (
    <div className={dense ? 'm-lib m-lib--dense m-fonts' : 'm-lib m-fonts'}>
      <SearchField value={query} onChange={setQuery} placeholder={fontSearchLabel(rows === null ? null : rows.length)} />
      <Segmented<FontChip> label="Font kind" options={FONT_CHIPS} value={chip} onChange={setChip} full />
      <WindowedGrid<FontItem>
        className="m-fonts__list"
        label="Fonts"
        items={shown}
        keyOf={(f) => f.family}
        onShown={showFaces}
        sizes={{ view: 'list', rowHeight: dense ? 46 : 58, gap: 2, padding: 8 }}
        empty={rows === null ? null : <p className="m-browser__empty">{`No fonts match “${query}”.`}</p>}
        render={(f) => (
          <div className="m-fonts__row" data-font={f.family}>
            {f.installed ? (
              <button
                type="button"
                className="m-fonts__use"
                data-tooltip={checked !== null ? `Use ${f.family} for the selected text` : `Add a title in ${f.family}`}
                onClick={() => void use(f)}
              >
                <span className="m-fonts__family" style={{ fontFamily: familyCss(f.family) }}>
                  {f.family}
                </span>
                <span className="m-fonts__line">{fontLine(f)}</span>
              </button>
            ) : (
              <span className="m-fonts__use">
                <span className="m-fonts__family">{f.family}</span>
                <span className="m-fonts__line">{fontLine(f)}</span>
              </span>
            )}
            {checked !== null && checked.toLowerCase() === f.family.toLowerCase() && <Icon name="check" size={16} className="m-fonts__check" />}
            {!f.installed && (
              <Button size="s" tooltip="Download this free font" disabled={getting.has(f.family)} onClick={() => void get(f)}>
                {getting.has(f.family) ? 'Getting' : 'Get'}
              </Button>
            )}
          </div>
        )}
      />
      <div className="m-fonts__foot">
        <Button size="s" disabled={importing} onClick={() => void importFonts()}>
          Import fonts
        </Button>
        {!dense && hiddenFonts > 0 && (
          <button type="button" className="m-link" onClick={() => {
            prefs.set('hiddenFonts', []);
            reload();
          }}>
            {showHidden(hiddenFonts)}
          </button>
        )}
      </div>
    </div>
  );
}
