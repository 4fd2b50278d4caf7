// A clip's sound effects as a chain of Web Audio nodes, built from the same steps the export
// writes as ffmpeg filters.
import { sound } from '@mirvane/engine';

type SoundStep = sound.SoundStep;

/** The module that registers the preview's own processors; a file of the page's own origin. */
export const WORKLET_MODULE = '/worklets/mirvane-audio.js';

export interface AudioChain {
  readonly input: GainNode;
  readonly output: GainNode;
  dispose(): void;
}

export interface ChainOptions {
  /** Whether the worklet module has loaded for this context. */
  readonly worklets: boolean;
}

/**
 * ffmpeg reads the width of its low- and high-pass filters as a plain Q, while Web Audio reads
 * the Q of those two types in decibels; the other types take a plain Q in both.
 */
export function webAudioQ(type: sound.BiquadType, q: number): number {
  return type === 'lowpass' || type === 'highpass' ? 20 * Math.log10(Math.max(1e-4, q)) : q;
}

/**
 * Sample i of channel c of a reverb's impulse: the export's aevalsrc expression, sample by sample,
 * with its terms grouped as the export prints them so that the noise rounds the same way.
 */
export function reverbImpulse(step: Extract<SoundStep, { op: 'reverb' }>, i: number, sampleRate: number, c: number): number {
  const t = i / sampleRate;
  const p = step.predelay / 1000;
  if (t < p) return 0;
  const s = Math.sin(i * 12.9898 + (step.seed + c * 78.233)) * 43758.5453;
  const noise = 2 * (s - Math.floor(s)) - 1;
  return step.norm * noise * Math.exp((-6.907755 * (t - p)) / step.decay);
}

/** The points of the soft clipper's curve: atan scaled so that full scale stays full scale. */
export function softclipCurve(drive: number, points = 4097): Float32Array<ArrayBuffer> {
  const curve = new Float32Array(points);
  const norm = (2 / Math.PI) * Math.atan(drive);
  for (let i = 0; i < points; i++) {
    const x = -1 + (2 * i) / (points - 1);
    curve[i] = ((2 / Math.PI) * Math.atan(drive * x)) / norm;
  }
  return curve;
}

/** Builds the chain of a list of steps; fades make no node (the clip's gain carries them). */
export function buildChain(ctx: BaseAudioContext, steps: readonly SoundStep[], options: ChainOptions): AudioChain {
  const nodes: AudioNode[] = [];
  const oscillators: OscillatorNode[] = [];
  const keep = <N extends AudioNode>(node: N): N => {
    nodes.push(node);
    return node;
  };
  const gain = (value: number): GainNode => {
    const g = keep(ctx.createGain());
    g.gain.value = value;
    return g;
  };
  const input = gain(1);
  // A mono element becomes two equal channels here, so that the splitters below see both.
  input.channelCount = 2;
  input.channelCountMode = 'explicit';
  input.channelInterpretation = 'speakers';
  let cursor: AudioNode = input;
  const append = (node: AudioNode): void => {
    cursor.connect(node);
    cursor = node;
  };
  const lfo = (freq: number, depth: number, param: AudioParam): void => {
    const osc = keep(ctx.createOscillator());
    osc.frequency.value = freq;
    const amount = gain(depth);
    osc.connect(amount).connect(param);
    osc.start();
    oscillators.push(osc);
  };
  const wetDry = (build: (from: AudioNode) => AudioNode, dry: number, wet: number): void => {
    const out = gain(1);
    cursor.connect(gain(dry)).connect(out);
    const end = build(cursor);
    end.connect(gain(wet)).connect(out);
    cursor = out;
  };
  const matrix = (a: number, b: number, c: number, d: number): void => {
    const split = keep(ctx.createChannelSplitter(2));
    const merge = keep(ctx.createChannelMerger(2));
    const ll = gain(a);
    const rl = gain(b);
    const lr = gain(c);
    const rr = gain(d);
    cursor.connect(split);
    split.connect(ll, 0).connect(merge, 0, 0);
    split.connect(rl, 1).connect(merge, 0, 0);
    split.connect(lr, 0).connect(merge, 0, 1);
    split.connect(rr, 1).connect(merge, 0, 1);
    cursor = merge;
  };
  const biquad = (type: BiquadFilterType, freq: number, q: number, g = 0): BiquadFilterNode => {
    const node = keep(ctx.createBiquadFilter());
    node.type = type;
    node.frequency.value = freq;
    node.Q.value = q;
    node.gain.value = g;
    return node;
  };
  const compressor = (threshold: number, ratio: number, knee: number, attack: number, release: number): DynamicsCompressorNode => {
    const node = keep(ctx.createDynamicsCompressor());
    node.threshold.value = threshold;
    node.ratio.value = ratio;
    node.knee.value = knee;
    node.attack.value = attack;
    node.release.value = release;
    return node;
  };
  const worklet = (name: string, processorOptions: Record<string, number>): AudioNode | undefined => {
    if (!options.worklets) return undefined;
    try {
      return keep(new AudioWorkletNode(ctx, name, { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], processorOptions }));
    } catch {
      return undefined;
    }
  };
  const appendWorklet = (name: string, processorOptions: Record<string, number>): void => {
    const node = worklet(name, processorOptions);
    if (node) append(node);
  };

  for (const step of steps) {
    switch (step.op) {
      case 'biquad':
        append(biquad(step.type, step.freq, webAudioQ(step.type, step.q), step.gain));
        break;
      case 'gain':
        append(gain(10 ** (step.db / 20)));
        break;
      case 'normalise':
        append(gain(10 ** ((step.gainDb ?? 0) / 20)));
        break;
      case 'compressor':
        append(compressor(step.threshold, Math.min(20, step.ratio), step.knee, step.attack / 1000, step.release / 1000));
        if (step.makeup !== 0) append(gain(10 ** (step.makeup / 20)));
        break;
      case 'limiter':
        append(compressor(step.ceiling, 20, 0, 0.003, step.release / 1000));
        break;
      case 'gate':
        appendWorklet('mirvane-gate', { threshold: step.threshold, ratio: step.ratio, attack: step.attack, release: step.release, range: step.range });
        break;
      case 'denoise':
        appendWorklet('mirvane-gate', { threshold: step.floor + 6, ratio: 2, attack: 5, release: 120, range: -step.reduction });
        break;
      case 'deesser':
        append(biquad('peaking', step.freq, 2, -12 * step.intensity));
        break;
      case 'reverb': {
        const rate = ctx.sampleRate;
        const frames = Math.max(1, Math.ceil((step.predelay / 1000 + step.decay) * rate));
        const impulse = ctx.createBuffer(2, frames, rate);
        for (let c = 0; c < 2; c++) {
          const data = new Float32Array(frames);
          for (let i = 0; i < frames; i++) data[i] = reverbImpulse(step, i, rate, c);
          impulse.copyToChannel(data, c);
        }
        wetDry(
          (from) => {
            const conv = keep(ctx.createConvolver());
            conv.normalize = false;
            conv.buffer = impulse;
            const damp = biquad('lowpass', step.damping, webAudioQ('lowpass', 0.707));
            from.connect(conv).connect(damp);
            return damp;
          },
          1 - step.mix,
          step.mix,
        );
        break;
      }
      case 'echo': {
        const out = gain(1);
        cursor.connect(out);
        for (let r = 0; r < step.taps; r++) {
          const delay = keep(ctx.createDelay(10));
          delay.delayTime.value = Math.min(10, (step.delay * (r + 1)) / 1000);
          cursor.connect(delay).connect(gain(step.mix * step.feedback ** r)).connect(out);
        }
        cursor = out;
        break;
      }
      case 'chorus':
      case 'flanger': {
        const flanger = step.op === 'flanger';
        wetDry(
          (from) => {
            const delay = keep(ctx.createDelay(0.2));
            delay.delayTime.value = Math.min(0.2, (step.delay + step.depth / 2) / 1000);
            lfo(step.rate, step.depth / 2000, delay.delayTime);
            from.connect(delay);
            if (step.op === 'flanger' && step.regen !== 0) delay.connect(gain(step.regen)).connect(delay);
            return delay;
          },
          flanger ? 1 - step.mix : 1,
          step.mix,
        );
        break;
      }
      case 'phaser':
        wetDry(
          (from) => {
            const stages = [0, 1, 2, 3].map(() => {
              const ap = biquad('allpass', 700, 0.7);
              lfo(step.rate, 600 * step.depth, ap.frequency);
              return ap;
            });
            let last: AudioNode = from;
            for (const s of stages) last = last.connect(s);
            // Web Audio silences a cycle without a delay in it; the shortest delay a cycle
            // allows (one render quantum) carries the feedback.
            const loop = keep(ctx.createDelay(1));
            loop.delayTime.value = 128 / ctx.sampleRate;
            last.connect(gain(step.feedback * 0.6)).connect(loop).connect(stages[0]!);
            return last;
          },
          0.6,
          0.6,
        );
        break;
      case 'tremolo': {
        const g = gain(1 - step.depth / 2);
        lfo(step.rate, step.depth / 2, g.gain);
        append(g);
        break;
      }
      case 'softclip': {
        const shaper = keep(ctx.createWaveShaper());
        shaper.curve = softclipCurve(step.drive);
        shaper.oversample = '2x';
        append(shaper);
        break;
      }
      case 'crusher':
        appendWorklet('mirvane-crusher', { bits: step.bits, hold: step.hold });
        break;
      case 'pitch':
        appendWorklet('mirvane-pitch', { ratio: 2 ** (step.semitones / 12) });
        break;
      case 'ringmod': {
        const g = gain(1 - step.mix);
        lfo(step.freq, step.mix, g.gain);
        append(g);
        break;
      }
      case 'widen': {
        const w = step.width;
        matrix((1 + w) / 2, (1 - w) / 2, (1 - w) / 2, (1 + w) / 2);
        break;
      }
      case 'mono':
        matrix(0.5, 0.5, 0.5, 0.5);
        break;
      case 'autopan': {
        const panner = keep(ctx.createStereoPanner());
        panner.pan.value = 0;
        lfo(step.rate, step.depth, panner.pan);
        append(panner);
        break;
      }
      case 'fade':
        break;
      default: {
        const never: never = step;
        throw new Error(`Unknown sound step ${String(never)}`);
      }
    }
  }
  const output = gain(1);
  cursor.connect(output);
  return {
    input,
    output,
    dispose() {
      for (const osc of oscillators) {
        try {
          osc.stop();
        } catch {
          // Already stopped: nothing more to do.
        }
      }
      for (const node of nodes) node.disconnect();
    },
  };
}
