// How long work has been running, as the title bar and the quick panel say it.

export function runningText(minutes: number): string {
  const whole = Math.max(0, Math.floor(minutes));
  if (whole < 60) return `${whole}分`;
  const rest = whole % 60;
  return `${Math.floor(whole / 60)}時間${rest === 0 ? "" : `${rest}分`}`;
}
