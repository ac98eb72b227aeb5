import { describe, expect, it } from 'vitest';
import type { Run } from '../api/types';
import { amount, duration } from './format';
import { changeCounts, changesCsvUrl, kindChips, valueChange } from './runs';

describe('run figures', () => {
  it.each([
    [0, '0 ms'],
    [850, '850 ms'],
    [42_400, '42 s'],
    [59_600, '1 min 00 s'],
    [185_000, '3 min 05 s'],
    [3_720_000, '1 h 02 min'],
    [-1, '—'],
    [Number.NaN, '—'],
  ])('a run of %d ms took %s', (milliseconds, text) => {
    expect(duration(milliseconds)).toBe(text);
  });

  it('write prices with two decimals in the language of the console', () => {
    expect(amount(1234.5, 'en')).toBe('1,234.50');
    expect(amount(12.5, 'pl').replace(/\s/g, ' ')).toBe('12,50');
    expect(amount(0.005, 'en')).toBe('0.01');
  });

  it('list only the counts a run changed or failed on', () => {
    const run = { created: 3, updated: 0, zeroed: 2, failed: 0, fetched: 90, requests: 7 } as Run;
    expect(changeCounts(run)).toEqual([
      { key: 'created', count: 3 },
      { key: 'zeroed', count: 2 },
    ]);
    expect(changeCounts({ ...run, created: 0, zeroed: 0 })).toEqual([]);
  });

  it.each([
    [null, null, 'none'],
    [null, 5, 'changed'],
    [5, null, 'changed'],
    [4, 4, 'same'],
    [4, 0, 'changed'],
  ] as const)('tells %s → %s as %s', (before, after, kind) => {
    expect(valueChange(before, after)).toBe(kind);
  });
});

describe('the change list of a run', () => {
  it('downloads the CSV with the shown filter, in the console language', () => {
    expect(changesCsvUrl(7, 'en', { kind: '', search: '' })).toBe('/api/runs/7/changes.csv?lang=en');
    expect(changesCsvUrl(7, 'pl', { kind: 'price_stock', search: '  wkręt &ó ' })).toBe(
      '/api/runs/7/changes.csv?lang=pl&kind=price_stock&search=wkr%C4%99t+%26%C3%B3',
    );
    expect(changesCsvUrl(7, 'de', { kind: 'failed', search: '' })).toBe('/api/runs/7/changes.csv?lang=pl&kind=failed');
  });

  it('offers "all" and the kinds the run has, keeping a chosen empty kind', () => {
    const counts = { created: 2, price: 0, stock: 5, price_stock: 0, zeroed: 0, failed: 1 };
    expect(kindChips(counts, '')).toEqual([
      { kind: '', count: 8 },
      { kind: 'created', count: 2 },
      { kind: 'stock', count: 5 },
      { kind: 'failed', count: 1 },
    ]);
    expect(kindChips(counts, 'zeroed').map((chip) => chip.kind)).toEqual(['', 'created', 'stock', 'zeroed', 'failed']);
    expect(kindChips(undefined, '')).toEqual([{ kind: '', count: 0 }]);
  });
});
