// A filter graph under construction: chains "[in]filter,...[label]" joined by ";", with labels
// drawn from one counter so no two chains ever share one.

export class GraphBuilder {
  readonly chains: string[] = [];
  private counter = 0;

  label(prefix: string): string {
    return `${prefix}${this.counter++}`;
  }

  chain(inputs: readonly string[], filters: readonly string[], outputs: readonly string[]): void {
    this.chains.push(`${inputs.map((l) => `[${l}]`).join('')}${filters.join(',')}${outputs.map((l) => `[${l}]`).join('')}`);
  }

  text(): string {
    return this.chains.join(';');
  }
}

/** One stream's road through the graph: filters gather until a fork or the end needs a label. */
export class Pipe {
  private inputs: string[];
  private pending: string[] = [];
  private labelled = false;

  constructor(readonly graph: GraphBuilder, input: string) {
    this.inputs = [input];
  }

  add(...filters: string[]): void {
    this.pending.push(...filters);
  }

  /** Ends the pending filters in a fork into two labelled branches. */
  fork(prefixes: readonly [string, string]): [string, string] {
    const a = this.graph.label(prefixes[0]);
    const b = this.graph.label(prefixes[1]);
    this.graph.chain(this.inputs, [...this.pending, 'split=2'], [a, b]);
    this.pending = [];
    return [a, b];
  }

  /** Continues from graph labels, with the filter that brings them together. */
  join(inputs: readonly string[], filter: string): void {
    this.inputs = [...inputs];
    this.pending = [filter];
    this.labelled = true;
  }

  /**
   * Closes the pipe into a label and returns it; without any filter, undefined, and the stream
   * is mapped as it came in.
   */
  end(prefix: string): string | undefined {
    if (this.pending.length === 0) return this.labelled ? this.inputs[0] : undefined;
    const out = this.graph.label(prefix);
    this.graph.chain(this.inputs, this.pending, [out]);
    this.pending = [];
    this.inputs = [out];
    this.labelled = true;
    return out;
  }
}
