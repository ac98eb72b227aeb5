import { effectScope } from 'vue';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { useEvery } from './every';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it('repeats while its screen is shown and stops when the screen is left', () => {
  const task = vi.fn();
  const screen = effectScope();
  screen.run(() => useEvery(5000, task));
  vi.advanceTimersByTime(4999);
  expect(task).not.toHaveBeenCalled();
  vi.advanceTimersByTime(1);
  vi.advanceTimersByTime(10_000);
  expect(task).toHaveBeenCalledTimes(3);

  screen.stop();
  expect(vi.getTimerCount()).toBe(0);
  vi.advanceTimersByTime(60_000);
  expect(task).toHaveBeenCalledTimes(3);
});
