import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { addedRule, calculatePrice, newTierFirstRule, preview, previewSamples, type TierRule } from './priceTier';

interface SharedCase {
  name: string;
  tiers: TierRule[];
  price: number;
  expected: number;
}

// The same table checks the engine's calculator, so both compute alike.
const shared: { cases: SharedCase[] } = JSON.parse(
  readFileSync(new URL('../../../testdata/price_tier_cases.json', import.meta.url), 'utf8'),
);

function rule(minPrice: number | null, modifierType: string, modifierValue: number, roundingType = 'nearest', roundingPrecision = 2): TierRule {
  return { minPrice, modifierType, modifierValue, roundingType, roundingPrecision };
}

describe('computed price', () => {
  it.each(shared.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    expect(calculatePrice(c.tiers, c.price)).toBe(c.expected);
  });

  it('leaves NaN and prices below every rule as they are', () => {
    expect(calculatePrice([rule(10, 'fixed', 1)], Number.NaN)).toBeNaN();
    expect(calculatePrice([], 3.333)).toBe(3.333);
  });
});

describe('preview samples', () => {
  it.each([
    ['minimums 100 and 500', [rule(100, 'percent', 10), rule(500, 'percent', 5)], [50, 100, 500, 1000]],
    ['one rule without a minimum', [rule(null, 'percent', 10)], [0]],
    ['unsorted and repeated minimums', [rule(500, 'fixed', 1), rule(0, 'fixed', 1), rule(500, 'fixed', 2)], [0, 500, 1000]],
    ['a half that rounds down to 0 becomes 10', [rule(1, 'fixed', 1)], [10, 1, 2]],
    ['an odd smallest minimum', [rule(75, 'fixed', 1)], [37, 75, 150]],
    ['no rules', [], []],
  ] as const)('%s', (_name, rules, samples) => {
    expect(previewSamples(rules)).toEqual(samples);
  });

  it('pairs every sample with the price a run would send', () => {
    const rules = [rule(200, 'percent', 5), rule(0, 'percent', 10)];
    expect(preview(rules)).toEqual([
      { price: 0, computed: 0 },
      { price: 200, computed: 220 },
      { price: 400, computed: 440 },
    ]);
  });
});

it('starts new tiers and added rules with their defaults', () => {
  expect(newTierFirstRule()).toEqual(rule(null, 'percent', 15, 'up', 0));
  expect(addedRule()).toEqual(rule(null, 'percent', 10, 'nearest', 2));
});
