// The background-task list that long interface work reports to (beat finding, downloads and the
// like), newest first, with one summary line for the status bar.

export type TaskState = 'running' | 'done' | 'failed' | 'cancelled';

export interface Task {
  readonly id: string;
  readonly kind: string;
  readonly label: string;
  /** From 0 to 1, or null when the work cannot tell how far it is. */
  readonly fraction: number | null;
  readonly state: TaskState;
  readonly started: number;
  readonly ended?: number;
  readonly detail?: string;
  readonly error?: string;
  /** Shows what the task made or works on; its label becomes a button. */
  readonly open?: () => unknown;
  readonly cancel?: () => unknown;
}

export interface TaskStart {
  readonly id?: string;
  readonly kind: string;
  readonly label: string;
  readonly fraction?: number | null;
  readonly detail?: string;
  readonly open?: () => unknown;
  readonly cancel?: () => unknown;
}

export type TaskChanges = Partial<Pick<Task, 'label' | 'fraction' | 'detail'>>;
export type TaskExtras = Partial<Pick<Task, 'detail' | 'error' | 'open'>>;

export interface TaskSummary {
  readonly running: number;
  readonly failed: number;
  readonly fraction: number | null;
  readonly label: string;
}

export const TASK_LIMIT = 40;

/** A fraction kept within 0..1; anything that is not a finite number means "cannot tell". */
function fractionOf(value: number | null | undefined): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : null;
}

export function summarise(tasks: readonly Task[]): TaskSummary {
  const running = tasks.filter((t) => t.state === 'running');
  // A failure stops counting once a later run of the same kind of work has gone well (the list is
  // newest first): the export that failed twice and then went through needs no more attention.
  const answered = new Set<string>();
  let failed = 0;
  for (const t of tasks) {
    if (t.state === 'done') answered.add(t.kind);
    else if (t.state === 'failed' && !answered.has(t.kind)) failed++;
  }
  const fractions = running.map((t) => t.fraction).filter((f): f is number => f !== null);
  const fraction = running.length > 0 && fractions.length === running.length ? fractions.reduce((a, b) => a + b, 0) / running.length : null;
  const label =
    running.length === 0 ? (failed > 0 ? `${failed} failed` : 'All done') : running.length === 1 ? (running[0]?.label ?? '') : `${running.length} tasks`;
  return { running: running.length, failed, fraction, label };
}

export type TaskList = ReturnType<typeof createTaskList>;

export function createTaskList(now: () => number = Date.now) {
  let tasks: readonly Task[] = [];
  let counter = 0;
  const listeners = new Set<(tasks: readonly Task[]) => void>();
  const set = (next: readonly Task[]) => {
    tasks = next;
    for (const listener of listeners) listener(tasks);
  };
  const change = (id: string, edit: (task: Task) => Task) => {
    const task = tasks.find((t) => t.id === id);
    // Only running work changes: a late report from work already finished or cancelled is dropped.
    if (task === undefined || task.state !== 'running') return;
    set(tasks.map((t) => (t === task ? edit(t) : t)));
  };

  function finish(id: string, state: Exclude<TaskState, 'running'>, extras: TaskExtras = {}): void {
    change(id, ({ cancel: _dropped, ...task }) => ({
      ...task,
      state,
      ended: now(),
      ...(state === 'done' ? { fraction: 1 } : {}),
      ...extras,
    }));
  }

  return {
    get: (): readonly Task[] => tasks,
    subscribe(listener: (tasks: readonly Task[]) => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    /** Starts a task, replacing any with the same id, and answers its id. */
    start(start: TaskStart): string {
      const at = now();
      const id = start.id ?? `task-${at.toString(36)}-${++counter}`;
      const task: Task = {
        id,
        kind: start.kind,
        label: start.label,
        fraction: fractionOf(start.fraction),
        state: 'running',
        started: at,
        ...(start.detail !== undefined ? { detail: start.detail } : {}),
        ...(start.open ? { open: start.open } : {}),
        ...(start.cancel ? { cancel: start.cancel } : {}),
      };
      set([task, ...tasks.filter((t) => t.id !== id)].slice(0, TASK_LIMIT));
      return id;
    },
    update(id: string, changes: TaskChanges): void {
      change(id, (task) => ({ ...task, ...changes, ...('fraction' in changes ? { fraction: fractionOf(changes.fraction) } : {}) }));
    },
    finish,
    /** Stops the task's work; a cancel operation that fails still leaves the task cancelled. */
    cancel(id: string): void {
      const task = tasks.find((t) => t.id === id);
      if (task === undefined || task.state !== 'running') return;
      try {
        const result = task.cancel?.();
        if (result instanceof Promise) result.catch(() => undefined);
      } catch {
        // The task is finished below all the same.
      }
      finish(id, 'cancelled');
    },
    clearFinished(): void {
      set(tasks.filter((t) => t.state === 'running'));
    },
    summary: (): TaskSummary => summarise(tasks),
  };
}

/** The editor's handle on one entry: it reports only the end of its work. */
export function editorTasks(list: TaskList) {
  return {
    start(kind: string, label: string) {
      const id = list.start({ kind, label });
      return {
        done: (detail?: string) => list.finish(id, 'done', detail === undefined ? {} : { detail }),
        fail: (message: string) => list.finish(id, 'failed', { error: message }),
      };
    },
  };
}

/** An export's entry: progress with a line of text; when done, opening it shows the written file. */
export function exportTask(list: TaskList, label: string, cancel: () => void, reveal?: (path: string) => void) {
  const id = list.start({ kind: 'export', label, fraction: 0, cancel });
  return {
    progress: (fraction: number, text: string) => list.update(id, { fraction, detail: text }),
    done: (output: string) => list.finish(id, 'done', reveal ? { detail: 'Click to show the file', open: () => reveal(output) } : { detail: output }),
    cancelled: () => list.finish(id, 'cancelled'),
    fail: (message: string) => list.finish(id, 'failed', { error: message }),
  };
}
