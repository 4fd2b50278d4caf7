export function bundleServer(outfile: string): Promise<void>;
export function buildAll(dist: string): Promise<void>;
