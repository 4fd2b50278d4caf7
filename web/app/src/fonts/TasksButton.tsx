// The background tasks as the editor shows them: a button with a progress ring and the summary,
// opening the list of tasks with their progress, details and Cancel buttons.
import { useSyncExternalStore } from 'react';
import { Button } from '../kit/controls';
import { Icon, type IconName } from '../kit/icons';
import { Popover } from '../kit/overlays';
import { summarise, type Task, type TaskList } from './tasks';
import './tasks.css';

export const NO_TASKS_TEXT = 'Optimised copies, exports, conversions and uploads show here while they run.';

export type TaskSource = Pick<TaskList, 'get' | 'subscribe' | 'cancel' | 'clearFinished'>;

function useTasks(list: TaskSource): readonly Task[] {
  return useSyncExternalStore(
    (listener) => {
      const stop = list.subscribe(() => listener());
      return () => void stop();
    },
    list.get,
  );
}

/** A ring whose dash shows the fraction; spinning at 70 % when the fraction is unknown. */
export function ProgressRing({ fraction, size = 16 }: { readonly fraction: number | null; readonly size?: number }) {
  const r = size / 2 - 2;
  const length = 2 * Math.PI * r;
  const shown = fraction ?? 0.7;
  return (
    <svg className={fraction === null ? 'm-ring m-ring--spin' : 'm-ring'} width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true">
      <circle className="m-ring__track" cx={size / 2} cy={size / 2} r={r} fill="none" strokeWidth={2} />
      <circle
        className="m-ring__fill"
        cx={size / 2}
        cy={size / 2}
        r={r}
        fill="none"
        strokeWidth={2}
        strokeDasharray={length}
        strokeDashoffset={length * (1 - Math.min(1, Math.max(0, shown)))}
        transform={`rotate(-90 ${size / 2} ${size / 2})`}
      />
    </svg>
  );
}

export function taskIcon(task: Pick<Task, 'state' | 'kind'>): IconName {
  if (task.state === 'done') return 'check';
  if (task.state === 'failed') return 'warning';
  switch (task.kind) {
    case 'proxy':
      return 'film';
    case 'thumbnails':
      return 'photos';
    case 'export':
      return 'export';
    case 'convert':
      return 'duplicate';
    case 'upload':
      return 'upload';
    case 'download':
      return 'download';
    case 'analysis':
      return 'waveform';
    case 'import':
      return 'import';
    default:
      return 'clock';
  }
}

/** The line under a task's label. */
export function taskDetail(task: Pick<Task, 'state' | 'fraction' | 'detail' | 'error'>): string {
  switch (task.state) {
    case 'failed':
      return task.error ?? 'Did not finish.';
    case 'cancelled':
      return 'Stopped';
    case 'done':
      return task.detail ?? 'Done';
    case 'running': {
      const progress = task.fraction === null ? 'Working' : `${Math.round(task.fraction * 100)}%`;
      return task.detail === undefined ? progress : `${progress} · ${task.detail}`;
    }
    default: {
      const never: never = task.state;
      return never;
    }
  }
}

/** The button's text: the summary, with the percentage while the running tasks can tell it. */
export function buttonText(tasks: readonly Task[]): string {
  if (tasks.length === 0) return 'No tasks';
  const s = summarise(tasks);
  return s.running > 0 && s.fraction !== null ? `${s.label} · ${Math.round(s.fraction * 100)}%` : s.label;
}

function TaskRow({ task, onCancel }: { readonly task: Task; readonly onCancel: () => void }) {
  return (
    <li className={`m-task m-task--${task.state}`} data-task={task.id}>
      <Icon name={taskIcon(task)} size={16} className="m-task__icon" />
      <div className="m-task__main">
        {task.open ? (
          <button type="button" className="m-task__label m-task__label--open" onClick={() => void task.open?.()}>
            {task.label}
          </button>
        ) : (
          <span className="m-task__label">{task.label}</span>
        )}
        {task.state === 'running' && (
          <span className={task.fraction === null ? 'm-task__bar m-task__bar--unknown' : 'm-task__bar'} role="progressbar" aria-label={task.label} {...(task.fraction === null ? {} : { 'aria-valuenow': Math.round(task.fraction * 100), 'aria-valuemin': 0, 'aria-valuemax': 100 })}>
            <span style={{ width: `${(task.fraction ?? 0.3) * 100}%` }} />
          </span>
        )}
        <span className="m-task__detail">{taskDetail(task)}</span>
      </div>
      {task.state === 'running' && task.cancel !== undefined && (
        <Button size="s" variant="ghost" onClick={onCancel}>
          Cancel
        </Button>
      )}
    </li>
  );
}

export function TaskPanel({ list }: { readonly list: TaskSource }) {
  const tasks = useTasks(list);
  return (
    <div className="m-tasks">
      <div className="m-tasks__head">
        <h2 className="m-tasks__title">Tasks</h2>
        {tasks.some((t) => t.state !== 'running') && (
          <Button size="s" variant="ghost" onClick={() => list.clearFinished()}>
            Clear finished
          </Button>
        )}
      </div>
      {tasks.length === 0 ? (
        <p className="m-tasks__empty">{NO_TASKS_TEXT}</p>
      ) : (
        <ul className="m-tasks__list">
          {tasks.map((t) => (
            <TaskRow key={t.id} task={t} onCancel={() => list.cancel(t.id)} />
          ))}
        </ul>
      )}
    </div>
  );
}

/** The tasks button: the full form in the status bar, the compact one (hidden when empty) in the title bar. */
export function TasksButton({ list, compact = false }: { readonly list: TaskSource; readonly compact?: boolean }) {
  const tasks = useTasks(list);
  if (compact && tasks.length === 0) return null;
  const s = summarise(tasks);
  const lead = s.running > 0 ? <ProgressRing fraction={s.fraction} /> : <Icon name={s.failed > 0 ? 'warning' : 'check'} size={16} />;
  return (
    <Popover label="Tasks" content={<TaskPanel list={list} />} className="m-tasks-trigger">
      <button type="button" className={compact ? 'm-tasks-button m-tasks-button--compact' : 'm-tasks-button'} data-tooltip="Background tasks">
        {lead}
        <span className="m-tasks-button__label">{buttonText(tasks)}</span>
      </button>
    </Popover>
  );
}
