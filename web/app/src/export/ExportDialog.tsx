// The export dialog: presets and custom settings, the length, size estimate and warnings, and the
// run itself with its progress, done and failed views. The run goes on when the dialog closes.
import { EditError, type EditResult, type Project, changeCaptionTrack, exporting, projectDuration, shortDuration } from '@mirvane/engine';
import { useEffect, useMemo, useState } from 'react';
import type { Backend } from '../backend/facade';
import type { Platform, ProviderInfo } from '../backend/types';
import { Button, List, NumberField, Segmented, Slider, Switch } from '../kit/controls';
import { Sheet } from '../kit/overlays';
import { useStore } from '../kit/store';
import type { EditorStore } from '../store/editor';
import type { PreferencesStore } from '../store/prefs';
import { IDLE, cancelExport, fileName, isRunning, runLine, runPercent, startExportRun, type ActiveRun, type RunDeps } from './run';
import type { Store } from '../kit/store';
import {
  DNXHR_PROFILES, FRAME_RATES, LOUDNESS, PRESET_GROUPS, PRORES_PROFILES, SIZE_LIMITS, SOUND_LABELS, SOUND_RATES, VIDEO_CODECS,
  bitrateText, cardSizeLine, shareFor, chooseAlpha, chooseCodec, chooseFileType, chooseQualityMode, codecChoice, edit, hardwareKind, hasAlpha,
  hasGraphicsChip, hasQuality, hasTenBit, headerLine, initialPreset, qualityLabel, sideValue, type ShareTarget,
} from './rules';
import './export.css';

type Settings = exporting.ExportSettings;

export interface ExportDialogDeps extends Omit<RunDeps, 'prefs'> {
  readonly backend: RunDeps['backend'] & Pick<Backend, 'detectEncoders'>;
  readonly editor: EditorStore;
  readonly prefs: PreferencesStore;
  /** The run of this editor, which outlives the dialog. */
  readonly runs: Store<ActiveRun | null>;
  /** The job id's clock; the system's own when not given. */
  readonly now?: () => number;
  /** The social platforms of this build, for publishing after the export; none without it. */
  readonly providers?: () => Promise<readonly ProviderInfo[]>;
}

export interface ExportDialogProps {
  readonly deps: ExportDialogDeps;
  readonly share?: ShareTarget | undefined;
  readonly onClose: () => void;
}

/** How many dialogs show each editor's run: a run that ends while none does says so in a notice. */
const shown = new WeakMap<object, number>();

/** What the export does with the project's captions, said before it runs. */
export function captionsLine(burnt: number): string {
  if (burnt === 0) return 'This project has captions. They are left out of this video.';
  return `${burnt === 1 ? 'One caption is' : `${burnt} captions are`} drawn into the picture.`;
}

/** The settings of a preset for the project, on the graphics chip when the user allows it. */
function presetSettings(presetId: string, project: Project, hardware: exporting.Hardware, useChip: boolean): Settings {
  const s = exporting.settingsFromPreset(presetId, project);
  return useChip && hasGraphicsChip(s.videoCodec) ? { ...s, hardware } : s;
}

/** Marks every caption track burnt in, or none; the project itself when nothing changes. */
function markBurnIn(on: boolean) {
  return (project: Project): EditResult<Project> => {
    let next: EditResult<Project> = project;
    for (const t of project.captions) {
      if (next instanceof EditError) break;
      if (t.burnIn !== on) next = changeCaptionTrack(next, { trackId: t.id, fields: { burnIn: on } });
    }
    return next;
  };
}

export function ExportDialog({ deps, share: initialShare, onClose: close }: ExportDialogProps) {
  // A finished or failed run is forgotten when the dialog closes; a running one carries on.
  const onClose = () => {
    if (!isRunning(deps.runs.get()?.state ?? IDLE)) deps.runs.set(null);
    close();
  };
  const project = useStore(deps.editor.store, (s) => s.project);
  const inPoint = useStore(deps.editor.store, (s) => s.inPoint);
  const outPoint = useStore(deps.editor.store, (s) => s.outPoint);
  const prefs = useStore(deps.prefs.store, (p) => p);
  const [jobId] = useState(() => String((deps.now ?? Date.now)()));
  const [share, setShare] = useState(initialShare);
  const [settings, setSettings] = useState<Settings | null>(() =>
    project ? presetSettings(initialPreset(initialShare, project, prefs.exportPreset), project, 'none', false) : null,
  );
  const [customOpen, setCustomOpen] = useState(false);
  const [hardware, setHardware] = useState<exporting.Hardware>('none');
  const [onlyRange, setOnlyRange] = useState(false);
  const active = useStore(deps.runs, (r) => r);
  const run = active?.state ?? IDLE;
  const [cancelling, setCancelling] = useState(false);
  const [providers, setProviders] = useState<readonly ProviderInfo[]>([]);
  const [publishTo, setPublishTo] = useState<readonly Platform[]>([]);
  useEffect(() => {
    shown.set(deps.runs, (shown.get(deps.runs) ?? 0) + 1);
    return () => void shown.set(deps.runs, (shown.get(deps.runs) ?? 1) - 1);
  }, [deps.runs]);

  useEffect(() => {
    let live = true;
    deps.backend.detectEncoders().then(
      (encoders) => {
        if (!live) return;
        const kind = hardwareKind(encoders);
        setHardware(kind);
        if (kind !== 'none' && deps.prefs.get().useGraphicsChip)
          setSettings((s) => (s && s.hardware === 'none' && hasGraphicsChip(s.videoCodec) ? { ...s, hardware: kind } : s));
      },
      () => undefined,
    );
    return () => void (live = false);
  }, [deps]);

  useEffect(() => {
    let live = true;
    deps.providers?.().then(
      (list) => live && setProviders(list),
      () => undefined,
    );
    return () => void (live = false);
  }, [deps]);

  const credited = useMemo(() => (project ? exporting.creditedAssets(project) : []), [project]);
  if (!project || !settings) return null;

  const hasRange = inPoint !== null && outPoint !== null && outPoint > inPoint;
  const range = onlyRange && hasRange ? { start: inPoint, end: outPoint } : undefined;
  const effective: Settings = range ? { ...settings, range } : (({ range: _r, ...rest }) => rest)(settings);
  const length = range ? range.end - range.start : projectDuration(project);
  const problems = exporting.checkSettings(effective);
  const warnings = exporting.exportWarnings(effective, project);
  const nonCommercial = exporting.nonCommercial(project).length;
  const preset = exporting.presetById(settings.presetId);
  const presetName = settings.presetId === 'custom' ? 'Custom' : (preset?.name ?? 'Custom');
  const change = (next: Settings) => setSettings(next);

  const choosePreset = (id: string) => {
    setSettings(presetSettings(id, project, hardware, prefs.useGraphicsChip));
    if (id === 'custom') setCustomOpen(true);
    if (share && share.presetId !== id) setShare(shareFor(id));
  };

  const start = () => {
    if (active && isRunning(active.state)) return;
    setCancelling(false);
    void startExportRun(
      { ...deps, prefs: deps.prefs.get },
      {
        project,
        settings: effective,
        jobId,
        share,
        publishTo,
        dialogOpen: () => (shown.get(deps.runs) ?? 0) > 0,
        onState: (state) => {
          const current = deps.runs.get();
          if (state.kind === 'text' && current?.jobId !== jobId) deps.runs.set({ jobId, title: project.name, share, state });
          // A run that ends while no dialog shows it has said so in a notice; the dialog opened
          // next starts on the settings, not on that old result.
          else if (current?.jobId === jobId && !isRunning(state) && (shown.get(deps.runs) ?? 0) === 0) deps.runs.set(null);
          else if (current?.jobId === jobId) deps.runs.set({ ...current, state });
        },
      },
    );
  };

  const cancel = () => {
    if (!active) return;
    setCancelling(true);
    void cancelExport(deps.backend, active.jobId).catch(() => setCancelling(false));
  };

  if (run.kind === 'text' || run.kind === 'encode') {
    const percent = Math.round(runPercent(run));
    return (
      <Sheet label="Export" title={`Exporting ${active?.title ?? project.name}`} width={420} onClose={onClose}>
        <div className="m-export__running">
          <div className="m-export__ring" role="progressbar" aria-label="Export progress" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100} style={{ ['--m-export-percent' as string]: `${percent}%` }}>
            <span>{percent}%</span>
          </div>
          <p className="m-export__line">{runLine(run)}</p>
          <div className="m-export__buttons">
            <Button tooltip="The export carries on; follow it in Tasks" onClick={onClose}>
              Keep editing
            </Button>
            <Button variant="fire" disabled={cancelling} onClick={cancel}>
              {cancelling ? 'Cancelling' : 'Cancel'}
            </Button>
          </div>
        </div>
      </Sheet>
    );
  }

  if (run.kind === 'done') {
    const doneShare = active?.share;
    const reveal = () => void deps.backend.revealPath(run.output).catch(() => undefined);
    return (
      <Sheet label="Export" title="Exported" width={420} onClose={onClose}
        footer={
          <>
            <Button onClick={reveal}>{deps.mac ? 'Show in Finder' : 'Show in folder'}</Button>
            {doneShare && <Button onClick={() => void deps.backend.openUrl(doneShare.upload).catch(() => undefined)}>{`Open ${doneShare.name}`}</Button>}
            {deps.publish && (
              <Button
                onClick={() => {
                  deps.publish?.(run.output, []);
                  onClose();
                }}
              >
                Publish
              </Button>
            )}
            <Button variant="primary" onClick={onClose}>Done</Button>
          </>
        }
      >
        <p className="m-export__file">{fileName(run.output)}</p>
        {doneShare && <p>{`${doneShare.name} is open in your browser. Drag the file from the folder into it.`}</p>}
        {run.credits && <p>{`Credits for the stock media are in ${fileName(run.credits)}, beside the video.`}</p>}
      </Sheet>
    );
  }

  if (run.kind === 'failed') {
    return (
      <Sheet label="Export" title="Export stopped" width={420} onClose={onClose}
        footer={
          <>
            <Button onClick={onClose}>Close</Button>
            <Button variant="primary" onClick={() => deps.runs.set(null)}>Try again</Button>
          </>
        }
      >
        <p className="m-sheet__error" role="alert">{run.message}</p>
      </Sheet>
    );
  }

  const exportLabel = publishTo.length > 0 ? 'Export and publish' : share ? `Export for ${share.name}` : 'Export';
  const offered = deps.publish ? providers.filter((p) => p.configured) : [];
  const figures = [
    ['Length', shortDuration(length)],
    ['File size', `About ${exporting.sizeText(exporting.sizeEstimate(effective, length))}`],
    ['Format', `.${settings.container}`],
  ] as const;

  return (
    <Sheet
      label="Export"
      title={presetName}
      width={640}
      onClose={onClose}
      className="m-export"
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={!(length > 0) || problems.length > 0} onClick={start}>
            {exportLabel}
          </Button>
        </>
      }
    >
      <p className="m-export__header">{headerLine(settings)}</p>
      {project.captions.length > 0 && (
        // First in the dialog, above the presets: the viewer shows the captions, so a video
        // without them would surprise anyone who did not scroll down to a switch.
        <section className="m-export__captions" aria-label="Captions">
          <Switch
            label="Burn in captions"
            hint={captionsLine(exporting.burntCaptionTracks(project, settings).reduce((n, t) => n + t.captions.length, 0))}
            checked={settings.burnInCaptions}
            onChange={(on) => {
              change({ ...settings, burnInCaptions: on });
              // The choice is kept on the caption tracks, as the captions drawer keeps it, so the
              // next export of this project starts from it.
              deps.editor.apply(markBurnIn(on), 'Burn in captions');
            }}
          />
        </section>
      )}
      {PRESET_GROUPS.map(({ group, label }) => (
        <section key={group} className="m-export__group" aria-label={label}>
          <h3>{label}</h3>
          <div className="m-export__cards">
            {exporting.EXPORT_PRESETS.filter((p) => p.group === group).map((p) => (
              <button key={p.id} type="button" className={`m-export__card${p.id === settings.presetId ? ' m-selected' : ''}`} aria-pressed={p.id === settings.presetId} onClick={() => choosePreset(p.id)}>
                <span className="m-export__card-name">{p.name}</span>
                <span className="m-export__card-size">{cardSizeLine(p)}</span>
              </button>
            ))}
          </div>
        </section>
      ))}
      <dl className="m-export__figures">
        {figures.map(([term, value]) => (
          <div key={term}>
            <dt>{term}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <ul className="m-export__notices">
        {nonCommercial > 0 && (
          <li className="m-export__warning">{nonCommercial === 1 ? 'One stock item here is not for commercial use.' : `${nonCommercial} stock items here are not for commercial use.`}</li>
        )}
        {warnings.map((w) => (
          <li key={w} className="m-export__warning">{w}</li>
        ))}
        {problems.map((p) => (
          <li key={p} className="m-export__error" role="alert">{p}</li>
        ))}
      </ul>
      <div className="m-export__options">
        {hasRange && <Switch label={`Only In to Out (${shortDuration(outPoint - inPoint)})`} checked={onlyRange} onChange={setOnlyRange} />}
        {credited.length > 0 && (
          <>
            <Switch label="Save the credits beside the video" hint={`${credited.length} stock item${credited.length === 1 ? '' : 's'} to credit`} checked={prefs.exportCredits} onChange={(on) => deps.prefs.set('exportCredits', on)} />
            <Switch label="End with a credits card" checked={prefs.creditsCard} onChange={(on) => deps.prefs.set('creditsCard', on)} />
          </>
        )}
        {hasGraphicsChip(settings.videoCodec) && (
          <Switch
            label="Use the graphics chip"
            hint={hardware === 'none' ? 'Not available on this computer' : 'Faster, same quality'}
            disabled={hardware === 'none'}
            checked={settings.hardware !== 'none'}
            onChange={(on) => change({ ...settings, hardware: on ? hardware : 'none' })}
          />
        )}
      </div>
      {(customOpen || settings.presetId === 'custom') && <CustomSettings settings={settings} onChange={change} />}
      <section className="m-export__publish" aria-label="Then publish to">
        <h3>Then publish to</h3>
        {offered.length === 0 ? (
          <p>Publishing isn't set up in this build yet.</p>
        ) : (
          <div className="m-export__chips">
            {offered.map((p) => {
              const on = publishTo.includes(p.platform);
              return (
                <Button
                  key={p.platform}
                  size="s"
                  variant={on ? 'primary' : 'secondary'}
                  aria-pressed={on}
                  tooltip={`Choose the ${p.name} account and words after the export`}
                  onClick={() => setPublishTo(on ? publishTo.filter((x) => x !== p.platform) : [...publishTo, p.platform])}
                >
                  {p.name}
                </Button>
              );
            })}
          </div>
        )}
      </section>
    </Sheet>
  );
}

function CustomSettings({ settings: s, onChange }: { readonly settings: Settings; readonly onChange: (s: Settings) => void }) {
  const types = codecChoice(s.videoCodec).types;
  const sounds = exporting.soundCodecsOf(s.container);
  const rate = FRAME_RATES.findIndex((r) => r.fps.num * s.fps.den === s.fps.num * r.fps.den);
  return (
    <section className="m-export__custom" aria-label="Custom settings">
      <h3>Custom settings</h3>
      {s.videoCodec !== 'none' && (
        <div className="m-export__row">
          <NumberField label="W" value={s.width} step={2} min={SIZE_LIMITS.width[0]} max={SIZE_LIMITS.width[1]} onChange={(n) => onChange(edit(s, { width: sideValue(n, 'width') }))} />
          <NumberField label="H" value={s.height} step={2} min={SIZE_LIMITS.height[0]} max={SIZE_LIMITS.height[1]} onChange={(n) => onChange(edit(s, { height: sideValue(n, 'height') }))} />
          <List
            label="Frame rate"
            options={FRAME_RATES.map((r, i) => ({ value: i, label: `${r.label} fps` }))}
            value={rate}
            onChange={(i) => onChange(edit(s, { fps: FRAME_RATES[i]!.fps }))}
          />
        </div>
      )}
      <List label="Video codec" options={VIDEO_CODECS.map((c) => ({ value: c.codec, label: c.label }))} value={s.videoCodec} onChange={(codec) => onChange(chooseCodec(s, codec))} />
      {types.length > 3 ? (
        <List label="File type" options={types.map((t) => ({ value: t, label: `.${t}` }))} value={s.container} onChange={(t) => onChange(chooseFileType(s, t))} />
      ) : (
        <Segmented label="File type" options={types.map((t) => ({ value: t, label: `.${t}` }))} value={s.container} onChange={(t) => onChange(chooseFileType(s, t))} />
      )}
      {s.videoCodec === 'prores' && (
        <List label="ProRes profile" options={PRORES_PROFILES} value={s.proresProfile ?? 'hq'} onChange={(p) => onChange(edit(s, { proresProfile: p }))} />
      )}
      {s.videoCodec === 'dnxhr' && (
        <List label="DNxHR profile" options={DNXHR_PROFILES} value={s.dnxhrProfile ?? 'hq'} onChange={(p) => onChange(edit(s, { dnxhrProfile: p }))} />
      )}
      {hasTenBit(s.videoCodec) && <Switch label="10-bit colour" hint="Smoother gradients" checked={!!s.tenBit} onChange={(on) => onChange(edit(s, { tenBit: on }))} />}
      {hasAlpha(s.videoCodec) && (
        <Switch label="Transparent background" hint="Only the clips, nothing behind them" checked={!!s.alpha} onChange={(on) => onChange(chooseAlpha(s, on))} />
      )}
      {hasQuality(s.videoCodec) && (
        <>
          <Segmented
            label="Quality"
            options={[
              { value: 'crf', label: 'By quality' },
              { value: 'bitrate', label: 'By bitrate' },
            ]}
            value={s.quality.mode}
            onChange={(mode) => onChange(chooseQualityMode(s, mode))}
          />
          {s.quality.mode === 'crf' ? (
            <Slider label="Quality" value={51 - s.quality.value} min={16} max={39} step={1} reset={31} format={qualityLabel} onChange={(v) => onChange(edit(s, { quality: { mode: 'crf', value: 51 - Math.round(v) } }))} />
          ) : (
            <Slider label="Bitrate" value={s.quality.kbps} min={1000} max={80000} step={500} reset={12000} format={bitrateText} onChange={(v) => onChange(edit(s, { quality: { mode: 'bitrate', kbps: Math.round(v / 500) * 500 } }))} />
          )}
        </>
      )}
      <List label="Sound" options={sounds.map((a) => ({ value: a, label: SOUND_LABELS[a] }))} value={s.audioCodec} onChange={(a) => onChange(edit(s, { audioCodec: a }))} />
      {(s.audioCodec === 'aac' || s.audioCodec === 'opus' || s.audioCodec === 'mp3') && (
        <List label="Sound bit rate" options={SOUND_RATES.map((r) => ({ value: r, label: `${r} kb/s` }))} value={s.audioKbps} onChange={(r) => onChange(edit(s, { audioKbps: r }))} />
      )}
      {s.audioCodec !== 'none' && (
        <List
          label="Loudness"
          options={LOUDNESS.map((l) => ({ value: l.value, label: l.label }))}
          value={s.loudness ?? 0}
          onChange={(v) => {
            const { loudness: _l, ...rest } = s;
            onChange(v === 0 ? edit(rest, {}) : edit(s, { loudness: v }));
          }}
        />
      )}
    </section>
  );
}
