import { describe, expect, it } from 'vitest';
import type { SyncPreview } from '../api/types';
import { previewFigures, safetyConfig } from './syncSafety';

describe('a new integration', () => {
  it('stores the safety options only when they differ from the defaults', () => {
    expect(safetyConfig(false, '')).toEqual({});
    expect(safetyConfig(false, undefined)).toEqual({});
    expect(safetyConfig(false, Number.NaN)).toEqual({});
    expect(safetyConfig(true, '')).toEqual({ zeroMissing: true });
    expect(safetyConfig(false, 0)).toEqual({ shrinkGuardPercent: 0 });
    expect(safetyConfig(true, 30)).toEqual({ zeroMissing: true, shrinkGuardPercent: 30 });
  });
});

describe('a preview', () => {
  it('shows every count of the answer once, in the order of a run', () => {
    const preview = {
      to_create: 1,
      to_update_price: 2,
      to_update_stock: 3,
      to_update_both: 4,
      to_zero: 5,
      excluded: 6,
      unchanged: 7,
    } as SyncPreview;
    expect(previewFigures(preview)).toEqual([
      { key: 'toCreate', value: 1 },
      { key: 'toUpdatePrice', value: 2 },
      { key: 'toUpdateStock', value: 3 },
      { key: 'toUpdateBoth', value: 4 },
      { key: 'toZero', value: 5 },
      { key: 'excluded', value: 6 },
      { key: 'unchanged', value: 7 },
    ]);
  });
});
