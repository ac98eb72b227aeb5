import { describe, expect, it } from 'vitest';
import { availabilityRing, kRingCircumference, priceBars } from './dashboard';

describe('price range bars', () => {
  it('scales counts to 220 pixels, rounded, in the given order', () => {
    const bars = priceBars([
      { min: 0, max: 100, count: 3 },
      { min: 100, max: 500, count: 8 },
      { min: 500, max: 1000, count: 1 },
      { min: 1000, max: 5000, count: 0 },
      { min: 5000, max: null, count: 5 },
    ]);
    expect(bars.map((bar) => bar.height)).toEqual([83, 220, 28, 0, 138]);
    expect(bars.map((bar) => bar.caption)).toEqual(['0-100', '100-500', '500-1000', '1000-5000', '5000+']);
    expect(bars[1].hover).toBe('100-500: 8 products');
  });

  it('treats a maximum that is not finite as open and all-zero counts as flat', () => {
    const bars = priceBars([
      { min: 0, max: Number.POSITIVE_INFINITY, count: 0 },
      { min: 10, max: 20, count: 0 },
    ]);
    expect(bars.map((bar) => [bar.caption, bar.height])).toEqual([
      ['0+', 0],
      ['10-20', 0],
    ]);
    expect(priceBars([])).toEqual([]);
  });
});

describe('availability ring', () => {
  it.each([
    [{ available: 3, unavailable: 1 }, 282.7425, 94.2475, 75],
    [{ available: 1, unavailable: 2 }, 125.66333, 251.32667, 33],
    [{ available: 1, unavailable: 199 }, 1.88495, 375.10505, 1],
    [{ available: 5, unavailable: 0 }, kRingCircumference, 0, 100],
    [{ available: 0, unavailable: 0 }, 0, 0, 0],
  ])('%o', (availability, green, orange, percent) => {
    const ring = availabilityRing(availability);
    expect(ring.availableArc).toBeCloseTo(green, 4);
    expect(ring.unavailableArc).toBeCloseTo(orange, 4);
    expect(ring.percent).toBe(percent);
  });

  it('rounds the centre figure halfway cases up', () => {
    expect(availabilityRing({ available: 1, unavailable: 7 }).percent).toBe(13);
  });
});
