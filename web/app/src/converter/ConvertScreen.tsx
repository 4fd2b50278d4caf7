// The "Convert" screen: files in, an operation and its settings, and the queue that runs them.
// The state outlives the screen, so the list and the queue view are still there on return.
import { useEffect, useState } from 'react';
import { errorMessage } from '../backend/errors';
import type { ConvertJobView } from '../backend/types';
import {
  Button, Field, Icon, IconButton, List, NumberField, openContextMenu, Segmented, Slider, Spinner, Switch, cx, isMac, useStore,
} from '../kit';
import type { MenuEntry } from '../kit/menu';
import type { App } from '../root/app';
import { audioCodecAvailable, containerAvailable, hasEncoder, hasFilter, videoCodecAvailable } from './capabilities';
import type { ConvertFile } from './checks';
import { estimateBytes } from './estimate';
import { sizeLabel } from './facts';
import { openMediaInfo } from './InfoSheet';
import {
  PRESETS, type CineformQuality, type ConvertSettings, type DnxhrProfile, type EncoderSpeed, type Fit, type Operation, type ProresProfile,
} from './settings';
import {
  canStart, createConverter, currentSettings, JOINED, problems, settingsOf, type Converter, type ConverterState, type ConvertItem,
} from './state';
import { AUDIO_CODECS, CINEFORM_QUALITIES, CONTAINERS, DNXHR_PROFILES, findContainer, findVideoCodec, PRORES_PROFILES } from './tables';
import { isFinished, jobMeta, mainButtonLabel, metaLine, OPERATIONS, outputLine, queueStatus, settingsSummary } from './texts';
import './converter.css';

const converters = new WeakMap<App, Converter>();

/** The one converter of an app, made on first use. */
export function converterFor(app: App): Converter {
  let converter = converters.get(app);
  if (!converter) {
    converter = createConverter({ backend: app.backend });
    converters.set(app, converter);
  }
  return converter;
}

const isTextField = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));

export function ConvertScreen({ app }: { readonly app: App }) {
  const converter = converterFor(app);
  const state = useStore(converter.store);
  const [hover, setHover] = useState(false);
  const fail = (error: unknown) => void app.notices.toast(errorMessage(error), { tone: 'error' });

  useEffect(() => {
    let live = true;
    const stops: (() => void)[] = [];
    const keep = (stop: () => void) => (live ? stops.push(stop) : stop());
    void converter.detect();
    void converter.listen().catch(() => undefined);
    app.backend.onMediaDropped((drop) => void converter.addPaths(drop.paths)).then(keep, () => undefined);
    app.backend.onDragHover(setHover).then(keep, () => undefined);
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || isTextField(event.target) || document.querySelector('[role="dialog"]')) return;
      app.nav.go('home');
    };
    window.addEventListener('keydown', onKey);
    return () => {
      live = false;
      window.removeEventListener('keydown', onKey);
      stops.forEach((stop) => stop());
    };
  }, [app, converter]);

  const found = problems(state);
  const ready = state.items.filter((i) => i.info);
  const plannable = state.op === 'merge' || state.op === 'images' ? (ready.length ? 1 : 0) : ready.filter((i) => !found[i.id]).length;

  const start = async () => {
    try {
      const added = await converter.addToQueue();
      if (added === 1) app.notices.toast('Added to the queue', { tone: 'success' });
      else if (added > 1) app.notices.toast(`${added} files added to the queue`, { tone: 'success' });
    } catch (error) {
      fail(error);
    }
  };

  return (
    <div className="m-conv">
      <header className="m-conv__top">
        <Button variant="ghost" icon="arrow-left" kbd="Esc" onClick={() => app.nav.go('home')}>
          Home
        </Button>
        <h1>Convert</h1>
        <IconButton label="Settings" icon="settings" onClick={() => app.nav.go('settings')} />
      </header>
      <main className="m-conv__main">
        <div className="m-conv__column">
          {state.items.length === 0 ? (
            <div className={cx('m-conv__drop', hover && 'm-hover')}>
              <Icon name="import" size={32} />
              <strong>Drop videos, sound or pictures</strong>
              <span>Any format. Your originals stay exactly as they are.</span>
              <Button variant="primary" onClick={() => void converter.pickFiles().catch(fail)}>
                Choose files
              </Button>
            </div>
          ) : (
            <FilesCard converter={converter} state={state} found={found} hover={hover} fail={fail} />
          )}
          {state.jobs.length > 0 && <QueueCard converter={converter} state={state} fail={fail} />}
        </div>
        <div className="m-conv__column">
          <SidePanel converter={converter} state={state} />
        </div>
      </main>
      <div className="m-conv__foot">
        <Button icon="folder" tooltip="Where the new files go" onClick={() => void converter.pickFolder().catch(fail)}>
          {state.folder ? state.folder.split(/[/\\]/).pop() || state.folder : 'Beside the originals'}
        </Button>
        {state.folder && <IconButton label="Save beside the originals" icon="close" onClick={converter.clearFolder} />}
        <span className="m-conv__total" title="An estimate. The real size depends on the picture.">
          {totalLabel(state)}
        </span>
        <Button variant="primary" disabled={!canStart(state)} onClick={() => void start()}>
          {mainButtonLabel(state.op, plannable)}
        </Button>
      </div>
    </div>
  );
}

function totalLabel(state: ConverterState): string {
  const files = state.items.flatMap((i) => (i.info ? [{ item: i, file: { path: i.path, info: i.info } as ConvertFile }] : []));
  if (!files.length) return '';
  const bytes = state.op === 'merge' || state.op === 'images'
    ? estimateBytes(state.op, files.map((f) => f.file), state.settings)
    : files.reduce((sum, f) => sum + estimateBytes(state.op, [f.file], settingsOf(state, f.item)), 0);
  return bytes > 0 ? `About ${sizeLabel(bytes)}` : '';
}

function FilesCard({ converter, state, found, hover, fail }: {
  readonly converter: Converter; readonly state: ConverterState; readonly found: Record<string, string>; readonly hover: boolean; readonly fail: (e: unknown) => void;
}) {
  const title = state.op === 'merge' ? 'Join in this order' : state.op === 'images' ? 'Pictures, in order' : 'Files';
  const count = state.items.length;
  return (
    <section className={cx('m-conv__card m-conv__files', hover && 'm-hover')} aria-label={title}>
      <div className="m-conv__card-head">
        <h2>{title}</h2>
        <span className="m-conv__meta">{count === 1 ? '1 file' : `${count} files`}</span>
        <Button size="s" icon="add" onClick={() => void converter.pickFiles().catch(fail)}>
          Add
        </Button>
        <Button size="s" variant="ghost" onClick={converter.clearItems}>
          Clear
        </Button>
      </div>
      {found[JOINED] && <div className="m-conv__problem" role="alert">{found[JOINED]}</div>}
      {state.items.map((item) => (
        <FileRow key={item.id} converter={converter} state={state} item={item} problem={found[item.id]} />
      ))}
    </section>
  );
}

function FileRow({ converter, state, item, problem }: {
  readonly converter: Converter; readonly state: ConverterState; readonly item: ConvertItem; readonly problem: string | undefined;
}) {
  const menu: MenuEntry[] = [
    { label: 'Info', icon: 'info', onSelect: () => openMediaInfo(item.path) },
    ...(state.op === 'convert'
      ? [{ label: item.own ? 'Edit its own settings' : 'Give it its own settings', onSelect: () => converter.giveOwnSettings(item.id) }]
      : []),
    ...(item.own ? [{ label: 'Use the shared settings', onSelect: () => converter.useShared(item.id) }] : []),
    'gap',
    { label: 'Move up', onSelect: () => converter.move(item.id, -1) },
    { label: 'Move down', onSelect: () => converter.move(item.id, 1) },
    'gap',
    { label: 'Remove from the list', icon: 'trash', danger: true, onSelect: () => converter.remove(item.id) },
  ];
  const info = item.info;
  const showsOutput = state.op === 'convert' || state.op === 'poster' || state.op === 'sheet';
  return (
    <div className={cx('m-conv__row', state.selected === item.id && 'm-selected')} data-item={item.id} onContextMenu={(e) => openContextMenu(e, menu)}>
      <div className="m-conv__thumb">
        {item.thumb ? <img src={item.thumb} alt="" /> : <Icon name={info?.kind === 'audio' ? 'music' : info?.kind === 'image' ? 'image' : 'film'} />}
      </div>
      <div className="m-conv__text">
        <div className="m-conv__name">
          {item.name} {item.own && <span className="m-badge">Own settings</span>}
        </div>
        <div className="m-conv__meta">{info ? metaLine(info) : item.error ? '' : 'Reading…'}</div>
        {item.error || problem ? (
          <div className="m-conv__problem">{item.error ?? problem}</div>
        ) : info && showsOutput ? (
          <div className="m-conv__meta">{outputLine(state.op, { path: item.path, info }, settingsOf(state, item))}</div>
        ) : null}
      </div>
      <IconButton label="Info" icon="info" size="s" onClick={() => openMediaInfo(item.path)} />
      {state.op === 'convert' && <IconButton label="Its own settings" icon="settings" size="s" active={!!item.own} onClick={() => converter.giveOwnSettings(item.id)} />}
      <IconButton label="Remove" icon="close" size="s" onClick={() => converter.remove(item.id)} />
    </div>
  );
}

function SidePanel({ converter, state }: { readonly converter: Converter; readonly state: ConverterState }) {
  const s = currentSettings(state);
  const selected = state.items.find((i) => i.id === state.selected);
  const change = converter.changeSettings;
  return (
    <section className="m-conv__card" aria-label="Settings">
      {selected ? (
        <div className="m-conv__card-head">
          <h2>Settings for {selected.name}</h2>
          <Button size="s" variant="ghost" onClick={() => converter.select(null)}>
            All files
          </Button>
        </div>
      ) : (
        <Segmented<Operation>
          full
          label="Operation"
          value={state.op}
          onChange={converter.chooseOperation}
          options={OPERATIONS.map((o) => ({ value: o.op, label: o.label, title: o.hint }))}
        />
      )}
      {state.op === 'poster' || state.op === 'sheet' ? (
        <StillSettings op={state.op} s={s} change={change} />
      ) : (
        <div className="m-conv__presets">
          {PRESETS.filter((p) => p.id !== 'audio' || state.op === 'convert' || state.op === 'merge').map((p) => (
            <button
              key={p.id}
              type="button"
              className={cx('m-conv__preset', !selected && state.presetId === p.id && 'm-selected')}
              onClick={() => converter.choosePreset(p.id)}
            >
              <Icon name={p.icon as never} />
              <span className="m-conv__text">
                <span className="m-conv__name">{p.name}</span>
                <span className="m-conv__meta">{p.description}</span>
              </span>
              {!selected && state.presetId === p.id && <Icon name="check" />}
            </button>
          ))}
        </div>
      )}
      <p className="m-conv__summary">{settingsSummary(state.op, s)}</p>
      {state.op !== 'poster' && state.op !== 'sheet' && (
        <>
          <Switch label="Advanced" checked={state.advanced} onChange={converter.setAdvanced} />
          {state.advanced && <Advanced state={state} s={s} change={change} converter={converter} />}
        </>
      )}
    </section>
  );
}

type Change = (f: (s: ConvertSettings) => ConvertSettings) => void;

const PICTURE_WIDTHS = [
  { value: 0, label: 'Full size' }, { value: 1920, label: 'Up to 1920 wide' }, { value: 1280, label: 'Up to 1280 wide' }, { value: 640, label: 'Up to 640 wide' },
];

function StillSettings({ op, s, change }: { readonly op: 'poster' | 'sheet'; readonly s: ConvertSettings; readonly change: Change }) {
  return (
    <div className="m-conv__presets">
      <Segmented
        full
        label="Picture format"
        value={s.container}
        onChange={(container) => change((x) => ({ ...x, container }))}
        options={[{ value: 'jpg', label: 'JPEG' }, { value: 'png', label: 'PNG' }, { value: 'webp', label: 'WebP' }]}
      />
      {op === 'poster' ? (
        <>
          <Segmented<'best' | 'at'>
            full
            value={s.still.at === 'best' ? 'best' : 'at'}
            onChange={(v) => change((x) => ({ ...x, still: { at: v === 'best' ? 'best' : 0 } }))}
            options={[{ value: 'best', label: 'Pick the best frame' }, { value: 'at', label: 'At a time' }]}
          />
          {s.still.at !== 'best' && (
            <NumberField label="At" value={s.still.at} min={0} max={86_400} step={0.5} suffix="s" onChange={(at) => change((x) => ({ ...x, still: { at } }))} />
          )}
          <Field label="Picture size">
            <List
              value={s.size?.width ?? 0}
              options={PICTURE_WIDTHS}
              onChange={(width) => change((x) => {
                const { size: _drop, ...rest } = x;
                return width ? { ...rest, size: { width, height: 0, fit: 'fit' } } : rest;
              })}
            />
          </Field>
        </>
      ) : (
        <>
          <NumberField label="Across" value={s.sheet.columns} min={1} max={12} onChange={(columns) => change((x) => ({ ...x, sheet: { ...x.sheet, columns } }))} />
          <NumberField label="Down" value={s.sheet.rows} min={1} max={12} onChange={(rows) => change((x) => ({ ...x, sheet: { ...x.sheet, rows } }))} />
          <NumberField label="Tile" value={s.sheet.tileWidth} min={80} max={1920} step={20} suffix="px" onChange={(tileWidth) => change((x) => ({ ...x, sheet: { ...x.sheet, tileWidth } }))} />
        </>
      )}
    </div>
  );
}

const KIND_WORD = { video: 'Video', animation: 'Animation', sequence: 'Frames', audio: 'Sound' } as const;
const FRAME_SIZES = [
  { key: 'original', label: 'Original size', w: 0, h: 0 },
  { key: '4k', label: '4K (3840×2160)', w: 3840, h: 2160 },
  { key: '1440', label: '1440p (2560×1440)', w: 2560, h: 1440 },
  { key: '1080', label: '1080p (1920×1080)', w: 1920, h: 1080 },
  { key: '720', label: '720p (1280×720)', w: 1280, h: 720 },
  { key: '480', label: '480p (854×480)', w: 854, h: 480 },
  { key: 'upright', label: 'Upright 9:16 (1080×1920)', w: 1080, h: 1920 },
  { key: 'square', label: 'Square 1:1 (1080×1080)', w: 1080, h: 1080 },
  { key: 'portrait', label: 'Portrait 4:5 (1080×1350)', w: 1080, h: 1350 },
] as const;
const RATES = [
  { value: '', label: 'Original' }, { value: '24000/1001', label: '23.976 fps' }, { value: '24/1', label: '24 fps' },
  { value: '25/1', label: '25 fps' }, { value: '30000/1001', label: '29.97 fps' }, { value: '30/1', label: '30 fps' },
  { value: '50/1', label: '50 fps' }, { value: '60/1', label: '60 fps' }, { value: '120/1', label: '120 fps' },
];
const SPEEDS = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4];
const KBPS = [64, 96, 128, 160, 192, 256, 320];

function qualityWord(q: number): string {
  if (q >= 35) return 'Best';
  if (q >= 30) return 'High';
  if (q >= 25) return 'Good';
  return 'Small file';
}

function Advanced({ state, s, change, converter }: { readonly state: ConverterState; readonly s: ConvertSettings; readonly change: Change; readonly converter: Converter }) {
  const caps = state.caps ?? { encoders: [], filters: [] };
  const container = findContainer(s.container);
  const marked = (label: string, ok: boolean) => (ok ? label : `${label} (not in this build)`);
  const size = s.size ? FRAME_SIZES.find((f) => f.w === s.size!.width && f.h === s.size!.height)?.key ?? 'custom' : 'original';
  const even = (n: number) => Math.max(0, Math.min(8192, 2 * Math.round(n / 2)));
  const q = s.video.quality;
  const longest = Math.max(1, ...state.items.map((i) => Math.round(i.info?.duration ?? 0)));
  return (
    <div className="m-conv__presets">
      <h3>Format</h3>
      <Field label="File">
        <List
          value={s.container}
          options={CONTAINERS.map((c) => ({ value: c.key, label: marked(`${KIND_WORD[c.kind]}: ${c.label}`, containerAvailable(c, caps)) }))}
          onChange={(key) => change((x) => ({ ...x, container: key }))}
        />
      </Field>
      {container?.kind === 'video' && (
        <Field label="Picture">
          <List
            value={s.video.codec}
            options={container.video.map((key) => ({
              value: key,
              label: key === 'none' ? 'No picture' : marked(findVideoCodec(key)?.label ?? key, videoCodecAvailable(key, caps)),
            }))}
            onChange={(codec) => change((x) => ({ ...x, video: { ...x.video, codec } }))}
          />
        </Field>
      )}
      {['h264', 'hevc', 'av1', 'vp9', 'mjpeg'].includes(s.video.codec) && container?.kind === 'video' && (
        <>
          <Segmented<'crf' | 'bitrate' | 'size'>
            full
            value={q.mode}
            onChange={(mode) => change((x) => ({
              ...x,
              video: { ...x.video, quality: mode === 'crf' ? { mode, value: 20 } : mode === 'bitrate' ? { mode, kbps: 8000 } : { mode, megabytes: 25 } },
            }))}
            options={[
              { value: 'crf', label: 'By quality' }, { value: 'bitrate', label: 'By bitrate' },
              ...(s.video.codec === 'mjpeg' ? [] : [{ value: 'size' as const, label: 'By file size' }]),
            ]}
          />
          {q.mode === 'crf' && (
            <Slider label="Quality" value={51 - q.value} min={15} max={39} step={1} reset={31} format={qualityWord}
              onChange={(v) => change((x) => ({ ...x, video: { ...x.video, quality: { mode: 'crf', value: 51 - v } } }))} />
          )}
          {q.mode === 'bitrate' && (
            <Slider label="Bitrate" value={q.kbps} min={500} max={80_000} step={500} reset={8000} format={(v) => `${(v / 1000).toFixed(1)} Mb/s`}
              onChange={(kbps) => change((x) => ({ ...x, video: { ...x.video, quality: { mode: 'bitrate', kbps } } }))} />
          )}
          {q.mode === 'size' && (
            <NumberField label="Target" value={q.megabytes} min={0.1} max={100_000} step={1} suffix="MB"
              onChange={(megabytes) => change((x) => ({ ...x, video: { ...x.video, quality: { mode: 'size', megabytes } } }))} />
          )}
        </>
      )}
      <FormatExtras s={s} change={change} caps={caps} />
      {container?.kind !== 'audio' && (
        <>
          <h3>Picture</h3>
          <Field label="Frame size">
            <List
              value={size}
              options={[...FRAME_SIZES.map((f) => ({ value: f.key as string, label: f.label })), { value: 'custom', label: 'Custom' }]}
              onChange={(key) => change((x) => {
                const { size: _drop, ...rest } = x;
                if (key === 'custom') return { ...rest, size: x.size ?? { width: 1920, height: 1080, fit: 'bars' } };
                const f = FRAME_SIZES.find((e) => e.key === key)!;
                if (!f.w) return rest;
                const fit = x.size?.fit ?? (f.h > f.w ? 'smart' : 'fit');
                return { ...rest, size: { width: f.w, height: f.h, fit } };
              })}
            />
          </Field>
          {size === 'custom' && s.size && (
            <>
              <NumberField label="W" value={s.size.width} min={0} max={8192} step={2} onChange={(w) => change((x) => (x.size ? { ...x, size: { ...x.size, width: even(w) } } : x))} />
              <NumberField label="H" value={s.size.height} min={0} max={8192} step={2} onChange={(h) => change((x) => (x.size ? { ...x, size: { ...x.size, height: even(h) } } : x))} />
            </>
          )}
          <Field label="Frame rate">
            <List
              value={s.fps ? `${s.fps.rate.num}/${s.fps.rate.den}` : ''}
              options={RATES}
              onChange={(rate) => change((x) => {
                const { fps: _drop, ...rest } = x;
                if (!rate) return rest;
                const [num, den] = rate.split('/').map(Number);
                return { ...rest, fps: { rate: { num: num!, den: den! }, smooth: x.fps?.smooth ?? false } };
              })}
            />
          </Field>
          <PictureExtras s={s} change={change} caps={caps} />
        </>
      )}
      {state.op === 'convert' && (
        <>
          <h3>Time</h3>
          <Switch
            label="Cut"
            hint="Keep only part of each file"
            checked={!!s.trim}
            onChange={(on) => change((x) => {
              const { trim: _drop, ...rest } = x;
              return on ? { ...rest, trim: { start: 0, end: longest }, cut: 'exact' } : rest;
            })}
          />
          {s.trim && (
            <>
              <NumberField label="From" value={s.trim.start} min={0} max={86_400} step={0.1} suffix="s" onChange={(start) => change((x) => ({ ...x, trim: { start, end: x.trim?.end ?? start } }))} />
              <NumberField label="To" value={s.trim.end} min={0} max={86_400} step={0.1} suffix="s" onChange={(end) => change((x) => ({ ...x, trim: { start: x.trim?.start ?? 0, end } }))} />
              <Segmented<'exact' | 'fast' | 'smart'>
                full
                value={s.cut}
                onChange={(cut) => change((x) => (cut === 'exact'
                  ? { ...x, cut, video: x.video.codec === 'copy' ? { ...x.video, codec: 'h264' } : x.video }
                  : { ...x, cut, video: { ...x.video, codec: 'copy' }, audio: { ...x.audio, codec: 'copy' } }))}
                options={[
                  { value: 'exact', label: 'Exact', title: 'Re-encodes, cuts on the frame' },
                  { value: 'fast', label: 'Fast', title: 'Copies from the keyframe before the start' },
                  { value: 'smart', label: 'Smart', title: 'Copies the middle, re-encodes only the edges' },
                ]}
              />
            </>
          )}
          <Field label="Speed">
            <List value={s.speed} options={SPEEDS.map((v) => ({ value: v, label: v === 1 ? 'Normal' : `${v}x` }))} onChange={(speed) => change((x) => ({ ...x, speed }))} />
          </Field>
        </>
      )}
      {container && container.kind !== 'animation' && container.kind !== 'sequence' && (
        <>
          <h3>Sound</h3>
          <List
            label="Sound"
            value={s.audio.codec}
            options={container.audio.map((key) => ({
              value: key,
              label: key === 'none' ? 'No sound' : marked(AUDIO_CODECS.find((a) => a.key === key)?.label ?? key, audioCodecAvailable(key, caps)),
            }))}
            onChange={(codec) => change((x) => ({ ...x, audio: { ...x.audio, codec, kbps: x.audio.kbps || 192 } }))}
          />
          {AUDIO_CODECS.find((a) => a.key === s.audio.codec)?.lossy && (
            <List label="Sound bitrate" value={s.audio.kbps} options={KBPS.map((k) => ({ value: k, label: `${k} kb/s` }))} onChange={(kbps) => change((x) => ({ ...x, audio: { ...x.audio, kbps } }))} />
          )}
          <SoundExtras s={s} change={change} video={container.kind === 'video'} converter={converter} />
        </>
      )}
      {state.op === 'convert' && container?.kind !== 'audio' && (
        <>
          <h3>Subtitles and details</h3>
          {s.subtitles ? (
            <>
              <span>{s.subtitles.path.split(/[/\\]/).pop()}</span>
              <Segmented<'burn' | 'add'>
                full
                value={s.subtitles.mode}
                onChange={(mode) => change((x) => (x.subtitles ? { ...x, subtitles: { ...x.subtitles, mode } } : x))}
                options={[{ value: 'burn', label: 'Burn into the picture' }, { value: 'add', label: 'Add as a track' }]}
              />
              <Button size="s" variant="ghost" onClick={() => change((x) => { const { subtitles: _drop, ...rest } = x; return rest; })}>
                Leave out the subtitles
              </Button>
            </>
          ) : (
            <Button size="s" onClick={() => void converter.pickSubtitles()}>
              Add subtitles (SRT, VTT, ASS)
            </Button>
          )}
          <Segmented<'keep' | 'strip'>
            full
            label="Tags and place"
            value={s.metadata}
            onChange={(metadata) => change((x) => ({ ...x, metadata }))}
            options={[{ value: 'keep', label: 'Keep' }, { value: 'strip', label: 'Remove' }]}
          />
        </>
      )}
    </div>
  );
}

type Caps = NonNullable<ConverterState['caps']>;

const PROFILE_LISTS = {
  prores: Object.entries(PRORES_PROFILES).map(([value, p]) => ({ value, label: p.label })),
  dnxhr: Object.entries(DNXHR_PROFILES).map(([value, p]) => ({ value, label: p.label })),
  cineform: Object.entries(CINEFORM_QUALITIES).map(([value, p]) => ({ value, label: p.label })),
};
const STILL_ALPHA = ['webp', 'apng', 'png', 'tiff'];

function FormatExtras({ s, change, caps }: { readonly s: ConvertSettings; readonly change: Change; readonly caps: Caps }) {
  const codec = findVideoCodec(s.video.codec);
  const container = findContainer(s.container);
  const coded = container?.kind === 'video' && codec && codec.key !== 'copy';
  const chip = !!codec && codec.chip.some((e) => hasEncoder(caps, e));
  return (
    <>
      {coded && s.video.codec === 'prores' && (
        <List label="ProRes profile" value={s.video.prores} options={PROFILE_LISTS.prores} onChange={(v) => change((x) => ({ ...x, video: { ...x.video, prores: v as ProresProfile } }))} />
      )}
      {coded && s.video.codec === 'dnxhr' && (
        <List label="DNxHR profile" value={s.video.dnxhr} options={PROFILE_LISTS.dnxhr} onChange={(v) => change((x) => ({ ...x, video: { ...x.video, dnxhr: v as DnxhrProfile } }))} />
      )}
      {coded && s.video.codec === 'cineform' && (
        <List label="CineForm quality" value={s.video.cineform} options={PROFILE_LISTS.cineform} onChange={(v) => change((x) => ({ ...x, video: { ...x.video, cineform: v as CineformQuality } }))} />
      )}
      {coded && ['h264', 'hevc', 'av1', 'vp9'].includes(s.video.codec) && (
        <Segmented<EncoderSpeed>
          full
          label="Speed"
          value={s.video.speed}
          onChange={(speed) => change((x) => ({ ...x, video: { ...x.video, speed } }))}
          options={[{ value: 'fast', label: 'Fast' }, { value: 'balanced', label: 'Balanced' }, { value: 'small', label: 'Smallest' }]}
        />
      )}
      {coded && codec.tenBit && (
        <Switch label="10-bit colour" hint="Smoother gradients, keeps HDR" checked={s.video.tenBit} onChange={(tenBit) => change((x) => ({ ...x, video: { ...x.video, tenBit } }))} />
      )}
      {((coded && codec.alpha) || STILL_ALPHA.includes(s.container)) && (
        <Switch label="Keep transparency" checked={s.video.alpha} onChange={(alpha) => change((x) => ({ ...x, video: { ...x.video, alpha } }))} />
      )}
      {coded && chip && (
        <Switch label="Use the graphics chip" hint="Much faster. Falls back to software if it refuses." checked={s.video.hardware} onChange={(hardware) => change((x) => ({ ...x, video: { ...x.video, hardware } }))} />
      )}
      {s.container === 'gif' && (
        <>
          <Slider label="Colours" value={s.gif.colours} min={16} max={256} step={8} reset={256} format={(v) => String(v)} onChange={(colours) => change((x) => ({ ...x, gif: { ...x.gif, colours } }))} />
          <Segmented<'smooth' | 'pattern' | 'none'>
            full
            value={s.gif.dither}
            onChange={(dither) => change((x) => ({ ...x, gif: { ...x.gif, dither } }))}
            options={[{ value: 'smooth', label: 'Smooth' }, { value: 'pattern', label: 'Pattern' }, { value: 'none', label: 'No dither' }]}
          />
        </>
      )}
      {['gif', 'webp', 'apng'].includes(s.container) && (
        <Switch label="Loop forever" checked={s.gif.loop} onChange={(loop) => change((x) => ({ ...x, gif: { ...x.gif, loop } }))} />
      )}
    </>
  );
}

const FITS = [
  { value: 'fit', label: 'Shrink', title: 'Fit inside, never larger, same shape' },
  { value: 'bars', label: 'Bars', title: 'Fit and add black bars' },
  { value: 'blur', label: 'Blur', title: 'Fit over a blurred copy of itself' },
  { value: 'crop', label: 'Crop', title: 'Fill and trim the edges' },
  { value: 'smart', label: 'Smart', title: 'Crop a little, or blur when cropping would lose too much' },
] as const;
const AUTO_ON_OFF = [{ value: 'auto', label: 'Auto' }, { value: 'on', label: 'On' }, { value: 'off', label: 'Off' }] as const;

function PictureExtras({ s, change, caps }: { readonly s: ConvertSettings; readonly change: Change; readonly caps: Caps }) {
  return (
    <>
      {s.size && (
        <Segmented<Exclude<Fit, 'stretch'>>
          full
          label="Fit"
          value={s.size.fit === 'stretch' ? 'bars' : s.size.fit}
          onChange={(fit) => change((x) => (x.size ? { ...x, size: { ...x.size, fit } } : x))}
          options={FITS.map((f) => ({ ...f }))}
        />
      )}
      {s.fps && hasFilter(caps, 'minterpolate') && (
        <Switch label="Smooth" checked={s.fps.smooth} onChange={(smooth) => change((x) => (x.fps ? { ...x, fps: { ...x.fps, smooth } } : x))} />
      )}
      <Field label="Turn">
        <Button size="s" icon="rotate" onClick={() => change((x) => ({ ...x, rotate: ((x.rotate + 90) % 360) as ConvertSettings['rotate'] }))}>
          {s.rotate ? `${s.rotate}°` : 'Turn right'}
        </Button>
        <IconButton label="Flip across" icon="flip-horizontal" size="s" active={s.flipH} onClick={() => change((x) => ({ ...x, flipH: !x.flipH }))} />
        <IconButton label="Flip upside down" icon="flip-vertical" size="s" active={s.flipV} onClick={() => change((x) => ({ ...x, flipV: !x.flipV }))} />
      </Field>
      <Field label="Deinterlace">
        <Segmented<'auto' | 'on' | 'off'> value={s.deinterlace} onChange={(deinterlace) => change((x) => ({ ...x, deinterlace }))} options={AUTO_ON_OFF.map((o) => ({ ...o }))} />
      </Field>
      <Field label="Clean up noise">
        <Segmented<'off' | 'light' | 'strong'>
          value={s.denoise}
          onChange={(denoise) => change((x) => ({ ...x, denoise }))}
          options={[{ value: 'off', label: 'Off' }, { value: 'light', label: 'Light' }, { value: 'strong', label: 'Strong' }]}
        />
      </Field>
      <Field label="HDR to SDR">
        <Segmented<'auto' | 'on' | 'off'> value={s.toneMap} onChange={(toneMap) => change((x) => ({ ...x, toneMap }))} options={AUTO_ON_OFF.map((o) => ({ ...o }))} />
      </Field>
      <Switch
        label="Steady shaky footage"
        hint={hasFilter(caps, 'vidstabdetect') ? 'Studies the shake first, then smooths it' : 'Uses the simpler stabiliser in this build'}
        checked={s.stabilise}
        onChange={(stabilise) => change((x) => ({ ...x, stabilise }))}
      />
    </>
  );
}

const LOUDNESS = [
  { value: 0, label: 'Loudness as it is' },
  { value: -14, label: 'Even out for social (-14 LUFS)' },
  { value: -16, label: 'Even out for podcasts (-16 LUFS)' },
  { value: -23, label: 'Broadcast, EBU R128 (-23 LUFS)' },
  { value: -24, label: 'Broadcast, US (-24 LUFS)' },
];

function SoundExtras({ s, change, video, converter }: { readonly s: ConvertSettings; readonly change: Change; readonly video: boolean; readonly converter: Converter }) {
  if (s.audio.codec === 'none') return null;
  return (
    <>
      <List
        label="Loudness"
        value={s.loudness?.target ?? 0}
        options={LOUDNESS}
        onChange={(target) => change((x) => {
          const { loudness: _drop, ...rest } = x;
          return target ? { ...rest, loudness: { target, truePeak: target <= -23 ? -2 : -1 } } : rest;
        })}
      />
      {s.audio.codec !== 'copy' && (
        <>
          <List
            label="Sample rate"
            value={s.audio.sampleRate ?? 0}
            options={[{ value: 0, label: 'Sample rate as it is' }, { value: 44100, label: '44.1 kHz' }, { value: 48000, label: '48 kHz' }, { value: 96000, label: '96 kHz' }]}
            onChange={(rate) => change((x) => {
              const { sampleRate: _drop, ...audio } = x.audio;
              return { ...x, audio: rate ? { ...audio, sampleRate: rate } : audio };
            })}
          />
          <List
            label="Channels"
            value={s.audio.channels ?? 0}
            options={[{ value: 0, label: 'Channels as they are' }, { value: 1, label: 'Mono' }, { value: 2, label: 'Stereo' }, { value: 6, label: '5.1' }]}
            onChange={(n) => change((x) => {
              const { channels: _drop, ...audio } = x.audio;
              return { ...x, audio: n ? { ...audio, channels: n } : audio };
            })}
          />
        </>
      )}
      {video && (s.replaceAudio ? (
        <>
          <span>{s.replaceAudio.split(/[/\\]/).pop()}</span>
          <Button size="s" variant="ghost" onClick={() => change((x) => { const { replaceAudio: _drop, ...rest } = x; return rest; })}>
            Keep the original sound
          </Button>
        </>
      ) : (
        <Button size="s" onClick={() => void converter.pickReplacementSound()}>
          Use sound from another file
        </Button>
      ))}
    </>
  );
}

const MARKS = { done: 'check-circle', failed: 'warning', paused: 'pause', cancelled: 'close' } as const;

function QueueCard({ converter, state, fail }: { readonly converter: Converter; readonly state: ConverterState; readonly fail: (e: unknown) => void }) {
  const active = state.held || state.jobs.some((j) => j.state === 'running' || j.state === 'queued');
  const run = (p: Promise<unknown>) => void p.catch(fail);
  return (
    <section className="m-conv__card" aria-label="Queue">
      <div className="m-conv__card-head">
        <h2>Queue</h2>
        <span className="m-conv__meta" data-testid="queue-status">{queueStatus(state.jobs, state.held)}</span>
        <List label="At once" value={state.concurrency} options={[1, 2, 3, 4].map((n) => ({ value: n, label: `${n} at once` }))} onChange={(n) => run(converter.setConcurrency(n))} />
        {active && (
          <Button size="s" onClick={() => run(converter.hold(!state.held))}>
            {state.held ? 'Resume all' : 'Pause all'}
          </Button>
        )}
        {state.jobs.some(isFinished) && (
          <Button size="s" variant="ghost" onClick={() => run(converter.clearFinished())}>
            Clear finished
          </Button>
        )}
      </div>
      {state.jobs.map((job) => (
        <JobRow key={job.id} job={job} converter={converter} run={run} />
      ))}
    </section>
  );
}

function JobRow({ job, converter, run }: {
  readonly job: ConvertJobView; readonly converter: Converter; readonly run: (p: Promise<unknown>) => void;
}) {
  const name = job.output ? job.output.split(/[/\\]/).pop() || job.name : job.name;
  const mark = job.state === 'running' || job.state === 'queued' ? null : MARKS[job.state];
  return (
    <div className="m-conv__row" data-job={job.id}>
      <div className="m-conv__thumb">{mark ? <Icon name={mark} /> : <Spinner size={16} label="Working" />}</div>
      <div className="m-conv__text">
        <div className="m-conv__name">{name}</div>
        <div className="m-conv__bar" role="progressbar" aria-valuenow={Math.round(job.fraction * 100)} aria-valuemin={0} aria-valuemax={100}>
          <div style={{ width: `${Math.round(Math.max(0, Math.min(1, job.fraction)) * 100)}%` }} />
        </div>
        <div className="m-conv__meta">{jobMeta(job)}</div>
      </div>
      {job.state === 'running' && <Button size="s" onClick={() => run(converter.pause(job.id))}>Pause</Button>}
      {job.state === 'paused' && <Button size="s" onClick={() => run(converter.resume(job.id))}>Resume</Button>}
      {(job.state === 'running' || job.state === 'paused' || job.state === 'queued') && (
        <Button size="s" variant="ghost" onClick={() => run(converter.cancel(job.id))}>Cancel</Button>
      )}
      {job.state === 'done' && (
        <>
          <Button size="s" onClick={() => run(converter.reveal(job.id))}>{isMac ? 'Show in Finder' : 'Show in folder'}</Button>
          {!job.sequence && <Button size="s" onClick={() => run(converter.open(job.id))}>Open</Button>}
        </>
      )}
      {(job.state === 'failed' || job.state === 'cancelled') && (
        <Button size="s" onClick={() => run(converter.retry(job.id))}>Try again</Button>
      )}
      {isFinished(job) && (
        <Button size="s" variant="ghost" onClick={() => run(converter.removeJob(job.id))}>Remove from the list</Button>
      )}
    </div>
  );
}

export default ConvertScreen;
