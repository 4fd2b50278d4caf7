// Released media elements kept to serve the next clips. WebKitGTK does not give back the memory of a
// media element the page let go of (each split or undo lets one or two go): the pool makes new
// elements only when none is spare.
import { ELEMENT_LIMIT, type PoolElement, empty } from './poolElement';

/** Released elements kept, of each kind. */
export const SPARE_LIMIT = ELEMENT_LIMIT;
/**
 * Of the spare elements, this many (the last released) keep their file loaded: a split, an undo or
 * a delete hands a clip of the same file a new id, and loading the file again costs a load and a
 * seek, and in WebKitGTK memory that it does not give back. The others are emptied.
 */
export const LOADED_SPARE_LIMIT = 2;

/** A released element; `src` while it still holds that file, `loads` its frame-key count so far. */
export interface Spare {
  readonly el: PoolElement;
  readonly src?: string;
  readonly loads: number;
  /** The key of its last picture, while it holds its file (the renderer may still hold the picture). */
  readonly shown?: string;
}

export type ElementKind = 'video' | 'audio';

export class SpareElements {
  /** Released elements, without listeners, by kind; the last few released still hold their file. */
  private readonly lists: Record<ElementKind, Spare[]> = { video: [], audio: [] };

  /** A spare still holding this file first, then an empty one, then any; taken out of the spares. */
  take(kind: ElementKind, src: string): Spare | undefined {
    const list = this.lists[kind];
    let at = list.findIndex((s) => s.src === src);
    if (at < 0) at = list.findIndex((s) => s.src === undefined);
    if (at < 0 && list.length > 0) at = 0;
    return at >= 0 ? list.splice(at, 1)[0] : undefined;
  }

  /** Keeps a released element; beyond the limits the oldest lose their file, then go to the collector. */
  keep(kind: ElementKind, spare: Spare): void {
    const list = this.lists[kind];
    list.push(spare);
    const loaded = list.filter((s) => s.src !== undefined);
    for (const old of loaded.slice(0, Math.max(0, loaded.length - LOADED_SPARE_LIMIT))) {
      empty(old.el);
      list[list.indexOf(old)] = { el: old.el, loads: old.loads };
    }
    if (list.length > SPARE_LIMIT) list.shift();
  }

  /** How many spares there are of each kind, and how many of them still hold a file. */
  counts(): { readonly video: number; readonly audio: number; readonly loaded: number } {
    const loaded = [...this.lists.video, ...this.lists.audio].filter((s) => s.src !== undefined).length;
    return { video: this.lists.video.length, audio: this.lists.audio.length, loaded };
  }

  /** Lets go of every spare, emptying those that still hold a file. */
  clear(): void {
    for (const list of Object.values(this.lists)) {
      for (const spare of list) if (spare.src !== undefined) empty(spare.el);
      list.length = 0;
    }
  }
}
