// The frame decoder's decoders, run off the page's thread: the page sends the encoded samples, the
// decoders' frames stay here until the page says which become bitmaps (made here too, the costly
// part, and sent over without a copy) and which are dropped. The page's thread only schedules.
import { type FromWorker, type ToWorker, workerSide } from './workerCodecs';

declare const self: {
  postMessage(message: FromWorker, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<ToWorker>) => void) | null;
};

const handle = workerSide((message, transfer) => self.postMessage(message, transfer ?? []));
self.onmessage = (event) => handle(event.data);
