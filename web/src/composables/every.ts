import { onScopeDispose } from 'vue';

// Calls `task` every `interval` milliseconds for as long as the calling
// screen is shown: leaving it ends its scope and the timer with it.
export function useEvery(interval: number, task: () => void): void {
  const timer = setInterval(task, interval);
  onScopeDispose(() => clearInterval(timer));
}
