// A page script for the browser tests: plays a project's sound through the preview's pool in an
// offline context and hands back the rendered samples. Bundled by the test that loads it.
import { type Project, sound } from '@mirvane/engine';
import { WORKLET_MODULE, buildChain } from './chain';
import { clipGain, sourceSpan, trackAudible } from './gain';
import { PcmCache, pcmContext } from './pcmCache';
import { PoolAudio, levels, trackLevels } from './poolAudio';

export interface RenderRequest {
  readonly project: Project;
  /** Seconds of the project to render. */
  readonly seconds: number;
  /** Context seconds before the playhead's 0, as the clock leaves before it starts. */
  readonly lead: number;
  /** Seconds between two synchronisation passes that write a voice's gain. */
  readonly pass: number;
}

async function decodeOverHttp(path: string, rate: number, start: number, duration: number, channels: number): Promise<Float32Array> {
  const query = new URLSearchParams({ path, rate: String(rate), start: String(start), duration: String(duration), channels: String(channels) });
  const answer = await fetch(`/pcm?${query}`);
  if (!answer.ok) throw new Error(await answer.text());
  return new Float32Array(await answer.arrayBuffer());
}

function base64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

/** Renders the project and answers interleaved stereo float samples from playhead 0, in base64. */
async function render(req: RenderRequest): Promise<string> {
  const { project } = req;
  const rate = project.settings.sampleRate;
  const ctx = new OfflineAudioContext({ numberOfChannels: 2, length: Math.round((req.lead + req.seconds) * rate), sampleRate: rate });
  const pcm = new PcmCache(decodeOverHttp);
  let arrive: () => void = () => undefined;
  pcm.setOnArrive(() => arrive());
  const pool = new PoolAudio({ pcm, clock: { audioTimeFor: (p) => req.lead + p }, createContext: () => ctx });
  pool.ensureAudio(false);
  if (!(await pool.workletLoad)) throw new Error('the worklet module did not load');
  for (const track of project.tracks) {
    const audible = trackAudible(project, track);
    for (const clip of track.clips) {
      const asset = project.assets.find((a) => a.id === clip.assetId);
      if (!asset) continue;
      const v = pool.voice(clip.id, track.id);
      if (!v) throw new Error('no voice');
      pool.effects(v, project, clip);
      pool.setPan(v, clip.pan, track.pan);
      const [from, to] = sourceSpan(clip);
      while (!pcm.lookup(pcmContext(ctx), asset.path, from, to)) {
        if (pcm.failed(asset.path, from, to)) throw new Error(`no sound decoded for ${asset.path}`);
        await new Promise<void>((resolve) => (arrive = resolve));
      }
      if (!pool.schedule(v, clip, asset, track, 0, 1)) throw new Error('not scheduled');
      // The synchronisation writes the clip gain on every pass while the clip plays; here a pass
      // runs every render quantum, without the smoothing the live viewer adds against clicks.
      const steps = pool.steps(v);
      const end = clip.start + clip.duration;
      for (let i = 0; clip.start + i * req.pass < end; i++) {
        const t = clip.start + i * req.pass;
        v.gain.gain.setValueAtTime(clipGain(clip, track, t, steps, audible), req.lead + t);
      }
      v.gain.gain.setValueAtTime(0, req.lead + end);
    }
  }
  const out = await ctx.startRendering();
  const skip = Math.round(req.lead * rate);
  const frames = out.length - skip;
  const left = out.getChannelData(0);
  const right = out.getChannelData(1);
  const interleaved = new Float32Array(frames * 2);
  for (let i = 0; i < frames; i++) {
    interleaved[2 * i] = left[skip + i]!;
    interleaved[2 * i + 1] = right[skip + i]!;
  }
  pool.dispose();
  return base64(new Uint8Array(interleaved.buffer));
}

export interface ChainRequest {
  readonly steps: readonly sound.SoundStep[];
  /** Peak of the stereo test tone. */
  readonly amplitude: number;
  readonly frequency: number;
  readonly seconds: number;
  /** Whether the worklet module is loaded before the chain is built. */
  readonly worklets: boolean;
}

/** Plays a tone through a chain built from steps and answers the left channel in base64. */
async function renderChain(req: ChainRequest): Promise<string> {
  const rate = 48000;
  const ctx = new OfflineAudioContext({ numberOfChannels: 2, length: Math.round(req.seconds * rate), sampleRate: rate });
  if (req.worklets) await ctx.audioWorklet.addModule(WORKLET_MODULE);
  const tone = ctx.createBuffer(2, ctx.length, rate);
  const data = new Float32Array(ctx.length);
  for (let i = 0; i < data.length; i++) data[i] = req.amplitude * Math.sin((2 * Math.PI * req.frequency * i) / rate);
  tone.copyToChannel(data, 0);
  tone.copyToChannel(data, 1);
  const source = ctx.createBufferSource();
  source.buffer = tone;
  const chain = buildChain(ctx, req.steps, { worklets: req.worklets });
  source.connect(chain.input);
  chain.output.connect(ctx.destination);
  source.start(0);
  const out = await ctx.startRendering();
  return base64(new Uint8Array(out.getChannelData(0).slice().buffer));
}

/** How often a voice's chain is built while its clip's effects change or stay. */
async function chainBuilds(project: Project): Promise<boolean[]> {
  const ctx = new OfflineAudioContext({ numberOfChannels: 2, length: 128, sampleRate: 48000 });
  const pool = new PoolAudio({ pcm: new PcmCache(decodeOverHttp), clock: { audioTimeFor: () => undefined }, createContext: () => ctx });
  pool.ensureAudio(false);
  await pool.workletLoad;
  const track = project.tracks.find((t) => t.clips.length > 0)!;
  const clip = track.clips[0]!;
  const v = pool.voice(clip.id, track.id)!;
  const seen: unknown[] = [];
  const look = (c: typeof clip): void => {
    pool.effects(v, project, c);
    seen.push(v.fx?.chain);
  };
  look(clip);
  look(clip);
  look({ ...clip });
  look({ ...clip, audioEffects: [...(clip.audioEffects ?? []), sound.createSoundEffect('mono', {}, 'afx_0000000000ff')] });
  look({ ...clip, audioEffects: [...(clip.audioEffects ?? []), sound.createSoundEffect('mono', {}, 'afx_0000000000ff')] });
  pool.dispose();
  // Whether each look built a new chain.
  return seen.map((c, i) => i === 0 || c !== seen[i - 1]);
}

/** The meters of the master and of a bus while a steady tone plays live, and once the pool is gone. */
async function meterReadings(project: Project): Promise<unknown> {
  const pool = new PoolAudio({ pcm: new PcmCache(decodeOverHttp), clock: { audioTimeFor: () => undefined } });
  const ctx = pool.ensureAudio(true);
  if (!ctx) throw new Error('no audio context');
  const track = project.tracks.find((t) => t.clips.length > 0)!;
  const clip = track.clips[0]!;
  const v = pool.voice(clip.id, track.id)!;
  pool.effects(v, project, clip);
  pool.setPan(v, clip.pan, track.pan);
  v.gain.gain.value = 1;
  const osc = ctx.createOscillator();
  osc.frequency.value = 440;
  osc.connect(v.input);
  osc.start();
  // Wait for the tone to reach the meters: the live context starts on its own schedule.
  let during = levels();
  for (let i = 0; i < 200 && !(during !== undefined && during[0] > 0.9); i++) {
    await new Promise((resolve) => setTimeout(resolve, 20));
    during = levels();
  }
  const tracks = Object.fromEntries(trackLevels() ?? []);
  pool.dispose();
  return { during: during ?? null, tracks, disposed: levels() ?? null };
}

/** Whether a voice is still there after passes that did not want it. */
async function voiceLife(passes: readonly number[]): Promise<boolean[]> {
  const ctx = new OfflineAudioContext({ numberOfChannels: 2, length: 128, sampleRate: 48000 });
  const pool = new PoolAudio({ pcm: new PcmCache(decodeOverHttp), clock: { audioTimeFor: () => undefined }, createContext: () => ctx });
  pool.ensureAudio(false);
  const out: boolean[] = [];
  for (const n of passes) {
    pool.voice('clip_a', 'track_a');
    pool.endPass(new Set(['clip_a']));
    for (let i = 0; i < n; i++) pool.endPass(new Set());
    out.push(pool.voices.has('clip_a'));
  }
  pool.dispose();
  return out;
}

/** How two voices share one element's source node, and what stopping a feed leaves. */
function feeds(url: string): boolean[] {
  const pool = new PoolAudio({ pcm: new PcmCache(decodeOverHttp), clock: { audioTimeFor: () => undefined } });
  pool.ensureAudio(false);
  const element = new Audio(url);
  const a = pool.voice('clip_a', 'track_a')!;
  const b = pool.voice('clip_b', 'track_a')!;
  pool.feed(a, { element });
  const first = a.fed;
  pool.feed(a, undefined);
  pool.feed(b, { element });
  const out = [first !== undefined, b.fed === first, a.fed === undefined];
  pool.dispose();
  return out;
}

Object.assign(globalThis, {
  mirvaneFeeds: feeds,
  mirvaneMeters: meterReadings,
  mirvaneVoiceLife: voiceLife, mirvaneRender: render, mirvaneChain: renderChain, mirvaneChainBuilds: chainBuilds });
