import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createToasts, kToastLife } from './toasts';

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('stack newest last and leave 5 seconds after each was added', () => {
    const toasts = createToasts();
    toasts.add({ title: 'First', color: 'green' });
    vi.advanceTimersByTime(2000);
    toasts.add({ title: 'Second', description: 'details', color: 'red' });
    expect(toasts.items.map((t) => t.title)).toEqual(['First', 'Second']);

    vi.advanceTimersByTime(kToastLife - 2000 - 1);
    expect(toasts.items).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(toasts.items.map((t) => t.title)).toEqual(['Second']);
    vi.advanceTimersByTime(2000);
    expect(toasts.items).toHaveLength(0);
  });

  it('close at once on request and pick an icon by colour', () => {
    const toasts = createToasts();
    const id = toasts.add({ title: 'Deleted', color: 'orange' });
    const other = toasts.add({ title: 'Other', color: 'purple' });
    expect(id).toMatch(/^[0-9a-f]{24}$/);
    expect(other).not.toBe(id);
    expect(toasts.items.map((t) => t.icon)).toEqual(['trash', 'info']);
    toasts.remove(id);
    expect(toasts.items.map((t) => t.title)).toEqual(['Other']);
    expect(vi.getTimerCount()).toBe(1);
  });
});
