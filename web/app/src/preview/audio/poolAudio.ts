// The sound half of the media pool: one audio context, a master with meters, a bus per track and
// a voice per audible clip, each voice fed from decoded memory or from the clip's media element.
import type { Asset, Clip, Project, Track } from '@mirvane/engine';
import { sound } from '@mirvane/engine';
import { type AudioChain, WORKLET_MODULE, buildChain } from './chain';
import { chainKey, clipGain, panGains, planStart, scheduleKey, sourceSpan } from './gain';
import { type PcmCache, pcmContext } from './pcmCache';

/** Turns a playhead position into the audio context's time, while the clock runs on it. */
export interface AudioClock {
  audioTimeFor(position: number): number | undefined;
}

/** A media element of the pool whose sound a voice can take. */
export interface ElementEntry {
  readonly element: HTMLMediaElement;
}

export type VoiceMode = 'buffer' | 'element';

interface Pan {
  readonly split: ChannelSplitterNode;
  readonly l: GainNode;
  readonly r: GainNode;
  readonly merge: ChannelMergerNode;
  /** The gains last written, so that unchanged values are not written again. */
  left: number;
  right: number;
}

export interface Voice {
  readonly input: GainNode;
  readonly gain: GainNode;
  readonly pan: Pan;
  /** The track whose bus the voice feeds. */
  track: string;
  mode: VoiceMode | undefined;
  session: number;
  used: number;
  fx?: { readonly key: string; readonly chain: AudioChain | undefined; readonly steps: readonly sound.SoundStep[] };
  source?: { readonly node: AudioBufferSourceNode | undefined; readonly key: string };
  fed?: AudioNode;
}

interface Meters {
  readonly left: AnalyserNode;
  readonly right: AnalyserNode;
}

interface Bus {
  readonly input: GainNode;
  readonly meters: Meters;
}

/** Voices unused for more passes than this are taken apart. */
export const VOICE_IDLE_PASSES = 600;
/** How quickly a voice's gain follows the clip gain while it plays, in seconds. */
export const GAIN_TIME_CONSTANT = 0.01;
const FFT_SIZE = 1024;

export interface PoolAudioOptions {
  readonly pcm: PcmCache;
  readonly clock: AudioClock;
  /** Makes the context; a context that cannot be made gives none, and the preview is silent. */
  readonly createContext?: () => BaseAudioContext | undefined;
  /** Where the worklet module is served from the page's own origin. */
  readonly workletUrl?: string;
  /** The project's sample rate, for the steps of the effects. */
  readonly sampleRate?: () => number;
}

function liveContext(): BaseAudioContext | undefined {
  try {
    return new AudioContext({ latencyHint: 'interactive' });
  } catch {
    return undefined;
  }
}

/** Whether a context plays live (an offline context renders into a buffer instead). */
function isLive(ctx: BaseAudioContext | undefined): ctx is AudioContext {
  return typeof AudioContext !== 'undefined' && ctx instanceof AudioContext;
}

/** Disconnects a node from one destination; it may already be apart. */
function unplug(node: AudioNode | undefined, to: AudioNode): void {
  try {
    node?.disconnect(to);
  } catch {
    // Not connected to it: nothing to undo.
  }
}

let current: PoolAudio | undefined;

/** The master's [left, right] peaks of the current pool, for the editor's meters. */
export function levels(): readonly [number, number] | undefined {
  return current?.levels();
}

/** Each bus's [left, right] peaks of the current pool. */
export function trackLevels(): Map<string, readonly [number, number]> | undefined {
  return current?.trackLevels();
}

/** What the current pool's sound graph is doing, read without touching it. */
export interface AudioFacts {
  readonly state: AudioContextState;
  readonly currentTime: number;
  readonly sampleRate: number;
  /** Whether the module of the program's own processors loaded for this context. */
  readonly worklets: boolean;
  readonly buses: number;
  /** How many voices take their sound from decoded memory and how many from a media element. */
  readonly voices: { readonly buffer: number; readonly element: number; readonly idle: number };
  /** The master's peaks while the context runs; none otherwise. */
  readonly levels: readonly [number, number] | null;
}

/** The current pool's facts, or none before a pool has made its context (or when it could not). */
export function audioFacts(): AudioFacts | undefined {
  return current?.facts();
}

export class PoolAudio {
  ctx: BaseAudioContext | undefined;
  private master: GainNode | undefined;
  private meters: Meters | undefined;
  private readonly meterBuf = new Float32Array(FFT_SIZE);
  private readonly buses = new Map<string, Bus>();
  readonly voices = new Map<string, Voice>();
  /** Grows when the worklet module has loaded, so that every chain is built again with it. */
  fxGeneration = 0;
  /** Grows when playback starts, stops or changes rate. */
  session = 0;
  private passes = 0;
  private worklets = false;
  /** Settles once the worklet module has loaded or failed for this context. */
  workletLoad: Promise<boolean> = Promise.resolve(false);
  private readonly nodes = new WeakMap<HTMLMediaElement, MediaElementAudioSourceNode | null>();
  private created = false;
  /** A suspension asked for and not yet done. */
  private resting = false;

  constructor(private readonly options: PoolAudioOptions) {}

  /** Creates the context and the master graph on first use; resumes a suspended context when asked. */
  ensureAudio(resume = true): BaseAudioContext | undefined {
    current = this;
    if (!this.created) {
      this.created = true;
      const ctx = (this.options.createContext ?? liveContext)();
      if (ctx !== undefined) this.build(ctx);
    }
    const ctx = this.ctx;
    // A suspension still under way would stop the context after this resume had found it running.
    if (resume && isLive(ctx) && (ctx.state === 'suspended' || this.resting)) void ctx.resume().catch(() => undefined);
    return ctx;
  }

  /**
   * Suspends the context while nothing plays: a running context keeps its rendering threads (and
   * the worklet processors in them) going over silence, and over a sound device that does not
   * block they spin. Playing resumes it (`ensureAudio`).
   */
  rest(): void {
    const ctx = this.ctx;
    if (!isLive(ctx) || ctx.state !== 'running' || this.resting) return;
    this.resting = true;
    void ctx
      .suspend()
      .catch(() => undefined)
      .finally(() => {
        this.resting = false;
      });
  }

  private build(ctx: BaseAudioContext): void {
    this.ctx = ctx;
    this.master = ctx.createGain();
    this.master.connect(ctx.destination);
    this.meters = this.makeMeters(ctx, this.master);
    this.workletLoad = ctx.audioWorklet
      .addModule(this.options.workletUrl ?? WORKLET_MODULE)
      .then(() => {
        if (this.ctx !== ctx) return false;
        this.worklets = true;
        this.fxGeneration++;
        return true;
      })
      .catch(() => false);
  }

  private makeMeters(ctx: BaseAudioContext, from: AudioNode): Meters {
    const split = ctx.createChannelSplitter(2);
    const left = ctx.createAnalyser();
    const right = ctx.createAnalyser();
    left.fftSize = FFT_SIZE;
    right.fftSize = FFT_SIZE;
    from.connect(split);
    split.connect(left, 0);
    split.connect(right, 1);
    return { left, right };
  }

  private peak(analyser: AnalyserNode): number {
    analyser.getFloatTimeDomainData(this.meterBuf);
    let peak = 0;
    for (const x of this.meterBuf) peak = Math.max(peak, Math.abs(x));
    return peak;
  }

  levels(): readonly [number, number] | undefined {
    if (!this.meters || this.ctx?.state !== 'running') return undefined;
    return [this.peak(this.meters.left), this.peak(this.meters.right)];
  }

  facts(): AudioFacts | undefined {
    const ctx = this.ctx;
    if (ctx === undefined) return undefined;
    const voices = { buffer: 0, element: 0, idle: 0 };
    for (const v of this.voices.values()) voices[v.mode ?? 'idle']++;
    return {
      state: ctx.state,
      currentTime: ctx.currentTime,
      sampleRate: ctx.sampleRate,
      worklets: this.worklets,
      buses: this.buses.size,
      voices,
      levels: this.levels() ?? null,
    };
  }

  trackLevels(): Map<string, readonly [number, number]> | undefined {
    if (!this.meters || this.ctx?.state !== 'running') return undefined;
    const out = new Map<string, readonly [number, number]>();
    for (const [id, bus] of this.buses) out.set(id, [this.peak(bus.meters.left), this.peak(bus.meters.right)]);
    return out;
  }

  private bus(trackId: string): Bus | undefined {
    const ctx = this.ctx;
    if (!ctx || !this.master) return undefined;
    let bus = this.buses.get(trackId);
    if (!bus) {
      const input = ctx.createGain();
      input.connect(this.master);
      bus = { input, meters: this.makeMeters(ctx, input) };
      this.buses.set(trackId, bus);
    }
    return bus;
  }

  /** The clip's voice, made when missing; it moves to the track's bus when the clip moved. */
  voice(clipId: string, trackId: string): Voice | undefined {
    const ctx = this.ctx;
    const bus = this.bus(trackId);
    if (!ctx || !bus) return undefined;
    let v = this.voices.get(clipId);
    if (!v) {
      const input = ctx.createGain();
      const gain = ctx.createGain();
      gain.gain.value = 0;
      gain.channelCount = 2;
      gain.channelCountMode = 'explicit';
      gain.channelInterpretation = 'speakers';
      const split = ctx.createChannelSplitter(2);
      const l = ctx.createGain();
      const r = ctx.createGain();
      const merge = ctx.createChannelMerger(2);
      input.connect(gain).connect(split);
      split.connect(l, 0).connect(merge, 0, 0);
      split.connect(r, 1).connect(merge, 0, 1);
      merge.connect(bus.input);
      v = { input, gain, pan: { split, l, r, merge, left: 1, right: 1 }, track: trackId, mode: undefined, session: this.session, used: this.passes };
      this.voices.set(clipId, v);
    } else if (v.track !== trackId) {
      v.pan.merge.disconnect();
      v.pan.merge.connect(bus.input);
      v.track = trackId;
    }
    v.used = this.passes;
    return v;
  }

  /** Rebuilds the voice's effect chain when the clip's effects, length or loudness changed. */
  effects(v: Voice, project: Project, clip: Clip): void {
    const ctx = this.ctx;
    if (!ctx) return;
    const asset = clip.assetId === undefined ? undefined : project.assets.find((a) => a.id === clip.assetId);
    const loudness = asset?.loudness;
    const key = chainKey(this.fxGeneration, clip.audioEffects, clip.duration, loudness);
    if (v.fx?.key === key) return;
    v.fx?.chain?.dispose();
    v.input.disconnect();
    const steps = sound.soundSteps(clip.audioEffects ?? [], {
      sampleRate: this.options.sampleRate?.() ?? project.settings.sampleRate,
      duration: clip.duration,
      head: 0,
      filters: new Set(),
      ...(loudness !== undefined ? { loudness } : {}),
      fresh: () => '',
    });
    if (steps.every((s) => s.op === 'fade')) {
      v.input.connect(v.gain);
      v.fx = { key, chain: undefined, steps };
      return;
    }
    const chain = buildChain(ctx, steps, { worklets: this.worklets });
    v.input.connect(chain.input);
    chain.output.connect(v.gain);
    v.fx = { key, chain, steps };
  }

  /** The steps of the voice's chain, for the shaped fades of the clip gain. */
  steps(v: Voice): readonly sound.SoundStep[] {
    return v.fx?.steps ?? [];
  }

  /** Writes the voice's left and right gains when they changed. */
  setPan(v: Voice, clipPan: number, trackPan: number | undefined): void {
    const [left, right] = panGains(clipPan, trackPan);
    if (left !== v.pan.left) v.pan.l.gain.value = left;
    if (right !== v.pan.right) v.pan.r.gain.value = right;
    v.pan.left = left;
    v.pan.right = right;
  }

  /** Moves the voice's gain towards a value, smoothly so that a change makes no click. */
  moveGain(v: Voice, value: number): void {
    const ctx = this.ctx;
    if (!ctx) return;
    v.gain.gain.setTargetAtTime(value, ctx.currentTime, GAIN_TIME_CONSTANT);
  }

  /** Routes an element's sound into the voice (none stops the feed). */
  feed(v: Voice, entry: ElementEntry | undefined): void {
    const node = entry === undefined ? undefined : this.elementNode(entry.element);
    if (v.fed === node) return;
    unplug(v.fed, v.input);
    v.fed = node;
    node?.connect(v.input);
  }

  private elementNode(element: HTMLMediaElement): MediaElementAudioSourceNode | undefined {
    const ctx = this.ctx;
    if (!isLive(ctx)) return undefined;
    // An element can be taken by one source node only, ever: a failure is remembered too.
    let node = this.nodes.get(element);
    if (node === undefined) {
      try {
        node = ctx.createMediaElementSource(element);
      } catch {
        node = null;
      }
      this.nodes.set(element, node);
    }
    return node ?? undefined;
  }

  /** Stops the voice's buffer source. */
  stopSource(v: Voice): void {
    const node = v.source?.node;
    delete v.source;
    if (!node) return;
    try {
      node.stop();
    } catch {
      // Never started: nothing to stop.
    }
    node.disconnect();
  }

  /**
   * Plays the clip from decoded memory, sample-accurately on the audio clock. False when the
   * sound is not in memory yet or the clock does not run on audio time; the caller then waits or
   * plays the clip through its element.
   */
  schedule(v: Voice, clip: Clip, asset: Asset, track: Track, t: number, rate: number): boolean {
    const ctx = this.ctx;
    if (!ctx) return false;
    const [from, to] = sourceSpan(clip);
    const hit = this.options.pcm.lookup(pcmContext(ctx), asset.path, from, to);
    if (!hit) return false;
    const at = Math.max(t, clip.start);
    const when = this.options.clock.audioTimeFor(at);
    if (when === undefined || !Number.isFinite(when)) return false;
    const key = scheduleKey(this.session, clip);
    if (v.source?.key === key) return true;
    this.stopSource(v);
    v.mode = 'buffer';
    const speed = clip.speed > 0 ? clip.speed : 1;
    const plan = planStart({ when, now: ctx.currentTime, t, clipStart: clip.start, from, to, speed, rate, bufferStart: hit.start });
    if (!plan) {
      v.source = { node: undefined, key };
      return true;
    }
    const node = ctx.createBufferSource();
    node.buffer = hit.buffer;
    node.playbackRate.value = plan.playbackRate;
    node.connect(v.input);
    node.start(plan.when, Math.max(0, plan.offset), plan.length);
    v.source = { node, key };
    v.gain.gain.cancelScheduledValues(plan.when);
    v.gain.gain.setValueAtTime(clipGain(clip, track, at + 0.001, this.steps(v), true), plan.when);
    return true;
  }

  /** Starts a new playback session: every buffer source stops and voices are decided afresh. */
  newSession(): void {
    this.session++;
    for (const v of this.voices.values()) this.stopSource(v);
  }

  /**
   * Ends a synchronisation pass: voices not wanted in it stop their source and feed, and voices
   * unused for a long while are taken apart.
   */
  endPass(wanted: ReadonlySet<string>): void {
    for (const [id, v] of this.voices) {
      if (wanted.has(id)) continue;
      this.stopSource(v);
      this.feed(v, undefined);
      if (this.passes - v.used > VOICE_IDLE_PASSES) this.disposeVoice(id, v);
    }
    this.passes++;
  }

  private disposeVoice(id: string, v: Voice): void {
    this.stopSource(v);
    unplug(v.fed, v.input);
    v.fx?.chain?.dispose();
    for (const node of [v.input, v.gain, v.pan.split, v.pan.l, v.pan.r, v.pan.merge]) node.disconnect();
    this.voices.delete(id);
  }

  /** Stops every source, forgets every voice and closes the context. */
  dispose(): void {
    for (const [id, v] of [...this.voices]) this.disposeVoice(id, v);
    this.buses.clear();
    const ctx = this.ctx;
    this.ctx = undefined;
    this.master = undefined;
    this.meters = undefined;
    this.worklets = false;
    if (current === this) current = undefined;
    if (isLive(ctx)) void ctx.close().catch(() => undefined);
  }
}
