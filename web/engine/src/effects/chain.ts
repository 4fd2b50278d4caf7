// The picture effect chain of a clip: every enabled instance of a known effect, its
// steps in order, printed as one ffmpeg filter text.
import { pictureEffect } from './catalogue';
import { type EffectInstance, normaliseParams, randomId } from './params';
import { type PictureStep, type StepContext, sizeAfter, stepToFfmpeg } from './steps';

export interface PlacedStep {
  readonly step: PictureStep;
  /** The layer size the step works on (earlier pads grow it). */
  readonly ctx: StepContext;
}

/** The steps of every enabled instance whose entry exists and exports steps, in order. */
export function pictureSteps(effects: readonly EffectInstance[], ctx: StepContext): PlacedStep[] {
  const out: PlacedStep[] = [];
  let current = ctx;
  for (const inst of effects) {
    if (!inst.enabled) continue;
    const def = pictureEffect(inst.kind);
    if (!def || def.export !== 'steps') continue;
    const steps = def.steps(normaliseParams(def.params, inst.params), current);
    for (const step of steps) {
      out.push({ step, ctx: current });
      const size = sizeAfter(step, current.w, current.h);
      if (size.w !== current.w || size.h !== current.h) current = { ...current, w: size.w, h: size.h };
    }
  }
  return out;
}

/** The ffmpeg filters of every step joined with ","; empty when there is none. */
export function pictureChainFfmpeg(effects: readonly EffectInstance[], ctx: StepContext): string {
  return pictureSteps(effects, ctx)
    .map(({ step, ctx: c }) => stepToFfmpeg(step, c))
    .join(',');
}

/** A new picture effect instance; an unknown kind is a program fault. */
export function createPictureEffect(kind: string, values: unknown = {}, id?: string): EffectInstance {
  const def = pictureEffect(kind);
  if (!def) throw new Error(`Unknown effect ${kind}`);
  return { id: id ?? randomId('fx'), kind, params: normaliseParams(def.params, values), enabled: true };
}
