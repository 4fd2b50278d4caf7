// What the window benchmarks read about the program's processes from /proc: the tree under the
// WebDriver (the program, WebKit's web and network processes and whatever else it starts), the CPU
// time each has used and the memory each holds.
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';

const ticksPerSecond = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;

// The fields of /proc/<pid>/stat after the command name (which may hold spaces and parentheses),
// numbered as proc(5) numbers them; null once the process is gone.
function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return (field) => rest[field - 3];
  } catch {
    return null;
  }
}

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// Every living process under `root` (not `root` itself), as { pid, ppid, name }.
export function descendants(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const s = stat(entry);
    if (!s) continue;
    const ppid = Number(s(4));
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const out = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      out.push({ pid: child, ppid: pid, name: comm(child) });
      walk(child);
    }
  };
  walk(root);
  return out;
}

// The program's own process under the driver (the one running `binary`), or null.
export function programPid(driverPid, binary) {
  const want = realpathSync(binary);
  for (const p of descendants(driverPid)) {
    try {
      if (realpathSync(`/proc/${p.pid}/exe`) === want) return p.pid;
    } catch {
      // Gone, or not ours to read.
    }
  }
  return null;
}

// The program and everything under it, each with its role: 'main' for the program, 'web' for
// WebKit's web process, otherwise its command name. Sandbox wrappers (bwrap, xdg-dbus-proxy) are
// kept: their CPU time counts too.
export function programProcesses(mainPid) {
  const all = [{ pid: mainPid, ppid: 0, name: comm(mainPid) }, ...descendants(mainPid)];
  return all.map((p) => ({ ...p, role: p.pid === mainPid ? 'main' : p.name.startsWith('WebKitWebProces') ? 'web' : p.name }));
}

// CPU time (user and system) a process has used so far, in seconds; null once it is gone.
export function cpuSeconds(pid) {
  const s = stat(pid);
  return s ? (Number(s(14)) + Number(s(15))) / ticksPerSecond : null;
}

// Resident memory of a process in bytes (VmRSS), or null once it is gone.
export function rssBytes(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
    return m ? Number(m[1]) * 1024 : null;
  } catch {
    return null;
  }
}

// Proportional resident memory of a process in bytes (Pss: each shared page counted in part, by
// how many processes map it), or null once it is gone.
export function pssBytes(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) * 1024 : null;
  } catch {
    return null;
  }
}

// The machine's load averages, for the figures' context.
export const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

export const MiB = (bytes) => (bytes / 1048576).toFixed(1);

// When a process started, in milliseconds since the epoch (to a clock tick): its start in ticks
// since boot, set against the time since boot read now.
export function startedAt(pid) {
  const s = stat(pid);
  if (!s) return null;
  const now = Date.now();
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return now - (uptime - Number(s(22)) / ticksPerSecond) * 1000;
}

/** Says what stopped a window benchmark and photographs the window at that moment into `root`. */
export async function reportFailure(drv, root, error) {
  console.error(String(error));
  const shot = join(root, 'failed.png');
  await drv.screenshot(shot).then(() => console.error(`the window then: ${shot}`), () => undefined);
}

/** Ends a window benchmark's WebDriver session and its driver, whatever state they are in. */
export async function closeDriver(drv) {
  if (drv.session) await drv.wd('DELETE', `/session/${drv.session}`).catch(() => undefined);
  drv.process.kill();
}

// How many media pipelines the web process has made so far: WebKit plays each media source
// through a GStreamer pipeline whose demuxer threads are numbered in the order made ("qtdemux12").
// The highest number among the threads still alive gives a lower bound, read from the outside.
export function pipelinesMade(pid) {
  let most = -1;
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      try {
        const m = /^[a-z]*demux(\d+)/.exec(readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8'));
        if (m) most = Math.max(most, Number(m[1]));
      } catch {
        // The thread ended while being read.
      }
    }
  } catch {
    return null;
  }
  return most + 1;
}

// Where a process's resident memory lies, in bytes, from its memory map: anonymous memory (the
// heaps, thread arenas and the JavaScript engine's pages), shared libraries, shared memory and
// other mapped files. A library's pages count in full though other processes share them.
export function residentSplit(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return null;
  }
  const split = { anonymous: 0, libraries: 0, shared: 0, files: 0 };
  let kind = 'anonymous';
  for (const line of text.split('\n')) {
    const mapping = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (mapping) {
      const name = mapping[1];
      kind = name === '' || name.startsWith('[') ? 'anonymous' : name.startsWith('/memfd:') || name.startsWith('/dev/shm') ? 'shared'
        : /\.so(\.|$)/.test(name) ? 'libraries' : 'files';
    } else if (line.startsWith('Rss:')) {
      split[kind] += Number(line.split(/\s+/)[1]) * 1024;
    }
  }
  return split;
}

// CPU time (user and system) each thread of a process has used so far, in seconds, by thread id,
// with the thread's name and how often it has gone to sleep by itself (each is a wake-up after);
// empty once the process is gone.
export function threadSeconds(pid) {
  const out = new Map();
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const task of tasks) {
    const s = stat(`${pid}/task/${task}`);
    if (!s) continue; // The thread ended while being read.
    let sleeps = 0;
    try {
      sleeps = Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8'))?.[1] ?? 0);
    } catch {
      // Ended meanwhile: its count is lost with it.
    }
    out.set(task, { name: comm(`${pid}/task/${task}`), cpu: (Number(s(14)) + Number(s(15))) / ticksPerSecond, sleeps });
  }
  return out;
}

// The kind of one mapping of a memory map, by its name: what the web process's memory is made of.
// Anonymous mappings are split by size and by their rights (a compiler's code is executable, a
// guard page has no rights at all), since the allocators' arenas and a graphics driver's or a
// decoder's buffers differ mostly in that.
function mappingKind(name, bytes, perms) {
  if (name === '') return `${bytes >= 8 << 20 ? 'anonymous, 8 MiB or more' : bytes >= 1 << 20 ? 'anonymous, 1-8 MiB' : 'anonymous, under 1 MiB'} ${perms}`;
  if (name.startsWith('[')) return name.replace(/:.*$/, ']').replace(/\]\]$/, ']');
  if (name.startsWith('/memfd:')) return `memfd ${name.slice(7).replace(/\s*\(deleted\)$/, '').replace(/[-_.]?\d+$/, '')}`;
  if (name.startsWith('/dev/shm')) return 'shared memory (/dev/shm)';
  if (name.startsWith('/dev/')) return name.replace(/\d+$/, '');
  if (/\.so(\.|$)/.test(name)) return 'shared libraries';
  return name.endsWith('(deleted)') ? 'deleted files' : 'other files';
}

// A process's memory map read once: its resident and private dirty bytes, how many mappings it
// has, and the same by kind of mapping (mappingKind), largest resident first; null once it is gone.
// `footprint` is what WebKit's memory watch weighs against its levels: the private dirty bytes of
// the anonymous mappings, the heap and the stacks (mapped files and shared memory left out).
export function memoryMap(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return null;
  }
  const kinds = new Map();
  const total = { mappings: 0, rss: 0, privateDirty: 0, footprint: 0 };
  let current = null;
  let name = '';
  let size = 0;
  let perms = '';
  const close = () => {
    if (current === null) return;
    const kind = mappingKind(name, size, perms);
    const k = kinds.get(kind) ?? { kind, mappings: 0, rss: 0, privateDirty: 0 };
    k.mappings++;
    k.rss += current.rss;
    k.privateDirty += current.privateDirty;
    kinds.set(kind, k);
    total.mappings++;
    total.rss += current.rss;
    total.privateDirty += current.privateDirty;
    if (name === '' || name === '[heap]' || name.startsWith('[stack')) total.footprint += current.privateDirty;
  };
  for (const line of text.split('\n')) {
    const mapping = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (mapping) {
      close();
      current = { rss: 0, privateDirty: 0 };
      perms = mapping[3];
      name = mapping[4];
      size = parseInt(mapping[2], 16) - parseInt(mapping[1], 16);
    } else if (current !== null && line.startsWith('Rss:')) {
      current.rss = Number(line.split(/\s+/)[1]) * 1024;
    } else if (current !== null && line.startsWith('Private_Dirty:')) {
      current.privateDirty = Number(line.split(/\s+/)[1]) * 1024;
    }
  }
  close();
  return { ...total, kinds: [...kinds.values()].sort((a, b) => b.rss - a.rss) };
}
