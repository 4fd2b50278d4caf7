// The preview's own sound processors, run on the audio rendering thread: a gate, a bit crusher
// and a pitch shifter. They share nothing with the page beyond the options they are made with.
// Served as a file of the page's own origin because the page's policy refuses blob: and data:
// modules.

/** Channel c of an input, or channel 0 when the input has fewer channels. */
function channel(input, c) {
  return input[c] ?? input[0];
}

class GateProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions ?? {};
    this.th = 10 ** ((o.threshold ?? -45) / 20);
    this.range = 10 ** ((o.range ?? -40) / 20);
    this.ratio = o.ratio ?? 4;
    this.attack = Math.exp(-1 / (sampleRate * Math.max(1e-6, o.attack ?? 5) / 1000));
    this.release = Math.exp(-1 / (sampleRate * Math.max(1e-6, o.release ?? 150) / 1000));
    this.env = 0;
    this.gain = 1;
  }

  process(inputs, outputs) {
    const input = inputs[0];
    const output = outputs[0];
    if (!input || input.length === 0) return true;
    const frames = output[0].length;
    for (let i = 0; i < frames; i++) {
      let peak = 0;
      for (let c = 0; c < input.length; c++) peak = Math.max(peak, Math.abs(input[c][i]));
      this.env = peak > this.env ? peak : this.env * this.release + peak * (1 - this.release);
      const target = this.env < this.th ? Math.max(this.range, (this.th / Math.max(this.env, 0.000001)) ** (1 - this.ratio)) : 1;
      const k = target < this.gain ? this.release : this.attack;
      this.gain = this.gain * k + target * (1 - k);
      for (let c = 0; c < output.length; c++) output[c][i] = channel(input, c)[i] * this.gain;
    }
    return true;
  }
}

class CrusherProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions ?? {};
    this.levels = 2 ** ((o.bits ?? 8) - 1);
    this.hold = Math.max(1, Math.round(o.hold ?? 1));
    this.count = 0;
    this.held = [];
  }

  process(inputs, outputs) {
    const input = inputs[0];
    const output = outputs[0];
    if (!input || input.length === 0) return true;
    const frames = output[0].length;
    for (let i = 0; i < frames; i++) {
      if (this.count === 0) {
        for (let c = 0; c < input.length; c++) this.held[c] = Math.round(input[c][i] * this.levels) / this.levels;
      }
      this.count = (this.count + 1) % this.hold;
      for (let c = 0; c < output.length; c++) output[c][i] = this.held[c] ?? this.held[0] ?? 0;
    }
    return true;
  }
}

class PitchProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions ?? {};
    this.ratio = o.ratio ?? 1;
    this.S = Math.round(sampleRate * 0.06);
    this.size = 4 * this.S;
    this.buffers = [new Float32Array(this.size), new Float32Array(this.size)];
    this.write = 0;
    this.phase = 0;
  }

  tap(buffer, d) {
    const pos = (((this.write - d - 1) % this.size) + this.size) % this.size;
    const i = Math.floor(pos);
    const frac = pos - i;
    return buffer[i] * (1 - frac) + buffer[(i + 1) % this.size] * frac;
  }

  process(inputs, outputs) {
    const input = inputs[0];
    const output = outputs[0];
    if (!input || input.length === 0) return true;
    const frames = output[0].length;
    const S = this.S;
    for (let i = 0; i < frames; i++) {
      this.buffers[0][this.write] = channel(input, 0)[i];
      this.buffers[1][this.write] = channel(input, 1)[i];
      this.phase = (((this.phase + 1 - this.ratio + S) % S) + S) % S;
      for (let c = 0; c < output.length; c++) {
        const buffer = this.buffers[Math.min(c, 1)];
        let sum = 0;
        for (let k = 0; k < 2; k++) {
          const d = (this.phase + (k * S) / 2) % S;
          sum += this.tap(buffer, d) * Math.sin((Math.PI * d) / S);
        }
        output[c][i] = sum * 0.7071;
      }
      this.write = (this.write + 1) % this.size;
    }
    return true;
  }
}

registerProcessor('mirvane-gate', GateProcessor);
registerProcessor('mirvane-crusher', CrusherProcessor);
registerProcessor('mirvane-pitch', PitchProcessor);
