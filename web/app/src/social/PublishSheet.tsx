// The publish sheet: choose accounts, a cover and the words, see each platform's fields and checks,
// make a version that fits where the file does not, and publish. What is checked is what is sent:
// both come from one request per platform, built by buildRequest.
import { type Project, exporting } from '@mirvane/engine';
import { useEffect, useRef, useState } from 'react';
import type { Backend } from '../backend/facade';
import { errorMessage } from '../backend/errors';
import type { Social } from '../backend/social';
import type { Platform, PostRequest, SocialAccount, SocialOptions, Target, TikTokOptions, YouTubeOptions } from '../backend/types';
import type { ExportProgressCallback } from '../export/driver';
import { fileName } from '../export/run';
import { Button, Segmented } from '../kit/controls';
import { Sheet } from '../kit/overlays';
import { useStore } from '../kit/store';
import { AccountsList } from './AccountsList';
import { AccountAvatar, pictureSrc } from './Avatar';
import { blocks, checkPost, formatDuration, isReel, type FileFacts, type Issue } from './checks';
import { factsFromMedia, factsFromSettings, fitFraction, fitPlan } from './fit';
import { LIMITS, PLATFORMS } from './limits';
import { fitOffered, PlatformTab, type FitState, type TabChoices } from './PlatformFields';
import { buildRequest, type SharedWords } from './request';
import type { SocialStore } from './store';
import { UploadsList } from './Uploads';
import { firstScheduleTime, localInputValue, parseLocalInput } from './when';
import './social.css';

export function publishLabel(chosen: readonly SocialAccount[], scheduling: boolean, starting: boolean): string {
  if (starting) return 'Starting';
  if (chosen.length === 0) return 'Choose where to post';
  const verb = scheduling ? 'Schedule' : 'Publish';
  return `${verb} to ${chosen.length === 1 ? chosen[0]!.name : `${chosen.length} accounts`}`;
}

const FRAMES = 10;

/** What the sheet needs to make a version that fits: the open project and the export driver. */
export type FitDeps = {
  readonly project: () => Project | null;
  /** `signal` stops the run through the export's own cancel; the back end then removes its partial file. */
  readonly run: (
    project: Project,
    settings: exporting.ExportSettings,
    output: string,
    jobId: string,
    progress: ExportProgressCallback,
    signal: AbortSignal,
  ) => Promise<string>;
};

export type PublishDeps = {
  readonly social: SocialStore;
  readonly backend: Pick<Social, 'options' | 'siblingPath'> & Pick<Backend, 'probeMedia' | 'filmstrip' | 'fileSrc' | 'openUrl'>;
  /** Milliseconds. */
  readonly now: () => number;
  /** Absent when no project is open: nothing can be re-exported then. */
  readonly fit?: FitDeps | undefined;
  /** Goes to the Posts screen; the publishing view offers it when given. */
  readonly showPosts?: (() => void) | undefined;
};

export type PublishSheetProps = {
  readonly deps: PublishDeps;
  readonly file: string;
  /** The platforms chosen in the export dialog; their accounts start selected. */
  readonly platforms: readonly Platform[];
  readonly onClose: () => void;
};

/** The file's facts: probing, known, or unknown because the probe failed. */
type Probed = { readonly kind: 'probing' } | { readonly kind: 'known'; readonly facts: FileFacts } | { readonly kind: 'unknown' };
type Fitted = FitState & { readonly facts?: FileFacts };

// Options are whatever the platform said, passed through by the back end: read only what has the right shape.
const isObject = (o: unknown): o is Record<string, unknown> => typeof o === 'object' && o !== null;
const isTikTok = (o: unknown): o is TikTokOptions =>
  isObject(o) && Array.isArray(o.privacyOptions) && o.privacyOptions.every((x) => typeof x === 'string') && typeof o.maxDuration === 'number';
const isYouTube = (o: unknown): o is YouTubeOptions => isObject(o) && Array.isArray(o.categories) && Array.isArray(o.playlists);

async function probe(backend: PublishDeps['backend'], path: string): Promise<FileFacts | null> {
  const [outcome] = await backend.probeMedia([path]).catch(() => []);
  return outcome && 'ok' in outcome ? factsFromMedia(outcome.ok) : null;
}

export function PublishSheet({ deps, file, platforms, onClose }: PublishSheetProps) {
  const { social, backend } = deps;
  const state = useStore(social.store);
  const [picked, setPicked] = useState<ReadonlySet<string> | null>(null);
  const [words, setWords] = useState({ title: '', caption: '', hashtags: '' });
  const [scheduling, setScheduling] = useState(false);
  const [when, setWhen] = useState(() => localInputValue(firstScheduleTime(deps.now())));
  const [choices, setChoices] = useState<Partial<Record<Platform, TabChoices>>>({});
  const [openTab, setOpenTab] = useState<Platform | null>(null);
  const [cover, setCover] = useState(1);
  const [probed, setProbed] = useState<Probed>({ kind: 'probing' });
  const [frames, setFrames] = useState<readonly string[]>([]);
  const [options, setOptions] = useState<Readonly<Record<string, SocialOptions>>>({});
  const [fits, setFits] = useState<Partial<Record<Platform, Fitted>>>({});
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [published, setPublished] = useState<readonly string[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const asked = useRef(new Set<string>());
  const live = useRef(true);
  /** The re-exports still running, each with its stop. */
  const running = useRef(new Map<Platform, AbortController>());

  // A version made for a sheet that is gone would never be used: closing stops every re-export
  // still running. One that finished before the close is left where it is.
  useEffect(() => {
    const runs = running.current;
    return () => {
      for (const stop of runs.values()) stop.abort();
      runs.clear();
    };
  }, []);

  // The store loads once for the run; a load that failed is tried again when the user asks.
  useEffect(() => {
    let current = true;
    setLoadError(null);
    social.load().catch((e: unknown) => current && setLoadError(errorMessage(e)));
    return () => void (current = false);
  }, [social, attempt]);

  useEffect(() => {
    live.current = true;
    void probe(backend, file).then((facts) => live.current && setProbed(facts ? { kind: 'known', facts } : { kind: 'unknown' }));
    backend.filmstrip(file, FRAMES, 220).then(
      (list) => live.current && setFrames(list),
      () => undefined,
    );
    return () => void (live.current = false);
  }, [social, backend, file]);

  const selected = picked ?? new Set(state.accounts.filter((a) => platforms.includes(a.platform) && !a.needsReconnect).map((a) => a.key));
  const chosen = state.accounts.filter((a) => selected.has(a.key) && !a.needsReconnect);
  const chosenPlatforms = PLATFORMS.filter((p) => chosen.some((a) => a.platform === p));
  const chosenKey = chosen.map((a) => a.key).join('\n');

  // Each chosen YouTube or TikTok account's options, asked for once.
  useEffect(() => {
    for (const a of chosen) {
      if ((a.platform !== 'youtube' && a.platform !== 'tiktok') || asked.current.has(a.key)) continue;
      asked.current.add(a.key);
      backend.options(a.key).then(
        (o) => live.current && setOptions((all) => ({ ...all, [a.key]: o })),
        () => undefined,
      );
    }
    // The chosen keys stand for the chosen accounts, which are a new list on every drawing.
  }, [chosenKey, backend]);

  const facts = probed.kind === 'known' ? probed.facts : null;
  const optionsOf = (p: Platform) => chosen.filter((a) => a.platform === p).map((a) => options[a.key]);
  const youtube = optionsOf('youtube').find(isYouTube);
  const tiktok = optionsOf('tiktok').find(isTikTok);
  const publishAt = scheduling ? parseLocalInput(when) : null;
  const shared: SharedWords = { ...words, publishAt };
  const coverChoice = { index: cover, duration: facts?.duration ?? 0 };
  const nowSeconds = deps.now() / 1000;

  /** The platform's choices with what the account itself has switched off. */
  const effective = (p: Platform): TabChoices => {
    const c = choices[p] ?? {};
    if (p !== 'tiktok' || !tiktok) return c;
    return {
      ...c,
      disableComment: (c.disableComment ?? false) || tiktok.commentDisabled,
      disableDuet: (c.disableDuet ?? false) || tiktok.duetDisabled,
      disableStitch: (c.disableStitch ?? false) || tiktok.stitchDisabled,
    };
  };
  const requestFor = (p: Platform, thumbnail?: string | null): PostRequest =>
    buildRequest(p, shared, effective(p), { ...coverChoice, thumbnail: thumbnail ?? null }, tiktok?.stitchDisabled ?? false);
  const factsFor = (p: Platform): FileFacts | null => {
    const fit = fits[p];
    return fit?.kind === 'done' && fit.facts ? fit.facts : facts;
  };
  const issuesOf = (p: Platform): Issue[] =>
    checkPost(p, factsFor(p), requestFor(p), { now: nowSeconds, ...(p === 'tiktok' && tiktok ? { accountMaxDuration: tiktok.maxDuration } : {}) }, choices[p]?.promotes ?? false);
  const issues = new Map(chosenPlatforms.map((p) => [p, issuesOf(p)] as const));
  const blocked = [...issues.values()].some(blocks);
  const fitting = Object.values(fits).some((f) => f?.kind === 'running');
  const tab = openTab !== null && chosenPlatforms.includes(openTab) ? openTab : (chosenPlatforms[0] ?? null);

  const toggle = (key: string) => {
    const next = new Set(selected);
    if (!next.delete(key)) next.add(key);
    setPicked(next);
  };
  const change = (p: Platform) => (c: TabChoices) => setChoices((all) => ({ ...all, [p]: { ...all[p], ...c } }));

  async function makeItFit(p: Platform) {
    const fit = deps.fit;
    const project = fit?.project();
    if (!fit || !project || !facts) return;
    const set = (f: Fitted) => live.current && setFits((all) => ({ ...all, [p]: f }));
    set({ kind: 'running', fraction: 0 });
    const stop = new AbortController();
    running.current.set(p, stop);
    try {
      const plan = fitPlan(p, facts, requestFor(p).asReel ?? false, project, deps.now());
      const output = await backend.siblingPath(file, plan.suffix, plan.settings.container);
      const progress: ExportProgressCallback = (stage, fraction) => set({ kind: 'running', fraction: fitFraction(stage, fraction) });
      // Closed while the version's name was being asked for: no export has begun, so none starts.
      if (stop.signal.aborted) return;
      const written = await fit.run(project, plan.settings, output, plan.jobId, progress, stop.signal);
      const made = (await probe(backend, written)) ?? factsFromSettings(plan.settings, project);
      set({ kind: 'done', file: written, facts: made });
    } catch (e) {
      set({ kind: 'failed', message: errorMessage(e) });
    } finally {
      running.current.delete(p);
    }
  }

  async function publish() {
    setStarting(true);
    setError(null);
    try {
      let thumbnail: string | null = null;
      if (chosenPlatforms.includes('youtube') && (choices.youtube?.coverThumbnail ?? true)) {
        // A thumbnail the filmstrip could not make is left out rather than holding the post back.
        const big = await backend.filmstrip(file, FRAMES, 720).catch(() => [] as string[]);
        const frame = big[cover];
        thumbnail = frame && !frame.startsWith('data:') ? frame : null;
      }
      const targets: Target[] = chosen.map((a) => {
        const fit = fits[a.platform];
        return {
          account: a.key,
          request: requestFor(a.platform, a.platform === 'youtube' ? thumbnail : null),
          ...(fit?.kind === 'done' ? { file: fit.file } : {}),
        };
      });
      const jobs = await social.publish(file, targets);
      setPublished(jobs.map((j) => j.id));
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setStarting(false);
    }
  }

  if (published) return <PublishingView deps={deps} ids={published} onClose={onClose} />;

  const width = facts?.width ?? 16;
  const height = facts?.height ?? 9;
  const frame = frames[cover];
  const configured = (p: Platform) => state.providers.some((x) => x.platform === p && x.configured);
  const unconnected = PLATFORMS.filter((p) => configured(p) && !state.accounts.some((a) => a.platform === p));
  const notSetUp = PLATFORMS.filter((p) => !configured(p)).map((p) => LIMITS[p].name);
  const canFit = deps.fit !== undefined && deps.fit.project() !== null && facts !== null;
  const badTime = scheduling && publishAt === null;

  return (
    <Sheet
      label="Publish"
      width={1040}
      onClose={onClose}
      className="m-publish"
      footer={
        <>
          {error && (
            <p className="m-error" role="alert">
              {error}
            </p>
          )}
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={chosen.length === 0 || blocked || starting || fitting || badTime} onClick={() => void publish()}>
            {publishLabel(chosen, scheduling, starting)}
          </Button>
        </>
      }
    >
      <div className="m-publish__columns">
        <div className="m-publish__left">
          <h2>Publish</h2>
          <div className="m-publish__preview" style={{ aspectRatio: `${width} / ${Math.max(1, height)}` }}>
            {frame && <img src={pictureSrc(backend.fileSrc, frame)} alt="" />}
          </div>
          <h3>Cover</h3>
          <div className="m-publish__frames" role="radiogroup" aria-label="Cover frame">
            {frames.map((f, i) => (
              <button key={i} type="button" role="radio" aria-checked={i === cover} aria-label={`Frame ${i + 1}`} onClick={() => setCover(i)}>
                <img src={pictureSrc(backend.fileSrc, f)} alt="" />
              </button>
            ))}
          </div>
          <p className="m-publish__file">{fileName(file)}</p>
          {facts && (
            <p className="m-publish__facts">
              {[
                facts.width !== undefined && facts.height !== undefined ? `${facts.width} × ${facts.height}` : null,
                facts.duration !== undefined ? formatDuration(facts.duration) : null,
                facts.bytes !== undefined ? exporting.sizeText(facts.bytes) : null,
              ]
                .filter((x) => x !== null)
                .join(' · ')}
            </p>
          )}
        </div>
        <div className="m-publish__right">
          <fieldset className="m-publish__targets" aria-label="Post to">
            <legend>Post to</legend>
            {!state.loaded && loadError !== null ? (
              <div className="m-publish__load-error" role="alert">
                <p className="m-error">{loadError}</p>
                <Button size="s" onClick={() => setAttempt((n) => n + 1)}>
                  Try again
                </Button>
              </div>
            ) : !state.loaded ? (
              [0, 1, 2].map((i) => <div key={i} className="m-publish__placeholder" aria-hidden="true" />)
            ) : state.accounts.length === 0 ? (
              <AccountsList social={social} fileSrc={backend.fileSrc} />
            ) : (
              <>
                {state.accounts.map((a) => (
                  <label key={a.key} className="m-publish__target" title={a.needsReconnect ? 'Connect this account again in Accounts' : undefined}>
                    <input type="checkbox" checked={selected.has(a.key) && !a.needsReconnect} disabled={a.needsReconnect} onChange={() => toggle(a.key)} />
                    <AccountAvatar account={a} size={28} fileSrc={backend.fileSrc} />
                    <span>{a.name}</span>
                    <span className={a.needsReconnect ? 'm-error' : undefined}>
                      {a.needsReconnect ? 'Connect again' : `${LIMITS[a.platform].name}${a.handle ? ` · ${a.handle}` : ''}`}
                    </span>
                  </label>
                ))}
                {unconnected.map((p) => (
                  <Button key={p} size="s" icon="plus" disabled={state.connecting !== null} onClick={() => void social.connect(p)}>
                    {state.connecting === p ? 'Waiting for the browser' : `Connect ${LIMITS[p].name}`}
                  </Button>
                ))}
                {notSetUp.length > 0 && <p>{`${notSetUp.join(', ')}: not set up yet`}</p>}
                {state.connectError && (
                  <p className="m-error" role="alert">
                    {state.connectError.message}
                  </p>
                )}
              </>
            )}
          </fieldset>
          <label className="m-publish__field">
            <span>Title</span>
            <input aria-label="Title" maxLength={300} placeholder="What it is" value={words.title} onChange={(e) => setWords({ ...words, title: e.target.value })} />
          </label>
          <label className="m-publish__field">
            <span>Caption</span>
            <textarea aria-label="Caption" rows={3} placeholder="Say something about it" value={words.caption} onChange={(e) => setWords({ ...words, caption: e.target.value })} />
          </label>
          <label className="m-publish__field">
            <span>Hashtags</span>
            <input aria-label="Hashtags" placeholder="travel porto summer" value={words.hashtags} onChange={(e) => setWords({ ...words, hashtags: e.target.value })} />
          </label>
          <Segmented
            label="When"
            options={[
              { value: 'now', label: 'Post now' },
              { value: 'schedule', label: 'Schedule' },
            ]}
            value={scheduling ? 'schedule' : 'now'}
            onChange={(v) => setScheduling(v === 'schedule')}
          />
          {scheduling && (
            <label className="m-publish__field">
              <span>When to post</span>
              <input type="datetime-local" aria-label="When to post" step={60} value={when} onChange={(e) => setWhen(e.target.value)} />
            </label>
          )}
          {chosenPlatforms.length > 0 && (
            <div className="m-publish__tabs" role="tablist" aria-label="Platforms">
              {chosenPlatforms.map((p) => (
                <button key={p} type="button" role="tab" aria-selected={p === tab} data-platform={p} onClick={() => setOpenTab(p)}>
                  {LIMITS[p].name} <span>{blocks(issues.get(p) ?? []) ? 'Needs a change' : 'Ready'}</span>
                </button>
              ))}
            </div>
          )}
          {tab && (
            <PlatformTab
              key={tab}
              platform={tab}
              choices={choices[tab] ?? {}}
              change={change(tab)}
              request={requestFor(tab)}
              sharedCaption={words.caption}
              youtube={youtube}
              tiktok={tiktok}
              reelFits={facts ? isReel(facts) : null}
              issues={issues.get(tab) ?? []}
              fit={fits[tab]}
              fittedName={fits[tab]?.kind === 'done' ? fileName((fits[tab] as { file: string }).file) : undefined}
              canFit={canFit && fits[tab] === undefined && fitOffered(issues.get(tab) ?? [])}
              onFit={() => void makeItFit(tab)}
            />
          )}
        </div>
      </div>
    </Sheet>
  );
}

/** The jobs just started, carrying on whether or not this stays open. */
function PublishingView({ deps, ids, onClose }: { readonly deps: PublishDeps; readonly ids: readonly string[]; readonly onClose: () => void }) {
  const jobs = useStore(deps.social.store, (s) => s.jobs);
  const done = ids.length > 0 && ids.every((id) => jobs.find((j) => j.id === id)?.state === 'done');
  const showPosts = deps.showPosts;
  return (
    <Sheet
      label="Publishing"
      title={done ? 'Published' : 'Publishing'}
      width={560}
      onClose={onClose}
      footer={
        <>
          {showPosts && (
            <Button
              onClick={() => {
                onClose();
                showPosts();
              }}
            >
              See posts and insights
            </Button>
          )}
          <Button variant="primary" onClick={onClose}>
            Done
          </Button>
        </>
      }
    >
      <p>It carries on if you close this, and picks up where it left off if Mirvane quits.</p>
      <UploadsList deps={{ social: deps.social, fileSrc: deps.backend.fileSrc, openUrl: deps.backend.openUrl, now: () => deps.now() / 1000 }} ids={ids} />
    </Sheet>
  );
}
