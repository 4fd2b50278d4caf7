// The small busy indicator shown wherever pictures or work are loading.
import './spinner.css';

export type SpinnerProps = {
  /** What is loading, for assistive technology. */
  readonly label?: string;
  /** Width and height in pixels. */
  readonly size?: number;
  readonly className?: string;
};

export function Spinner({ label = 'Loading', size = 16, className }: SpinnerProps) {
  return <span className={className ? `m-spinner ${className}` : 'm-spinner'} role="status" aria-label={label} style={{ width: size, height: size }} />;
}
