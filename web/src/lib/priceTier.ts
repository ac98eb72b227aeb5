// Price tier rules as the console edits them, and the preview of what a
// run would send. The arithmetic follows the engine's calculator step for
// step, in the same double-precision order, so the preview never shows a
// price that a run would not send.

export type ModifierType = 'percent' | 'fixed';
export type RoundingType = 'up' | 'down' | 'nearest' | 'none' | 'ending';

export interface TierRule {
  minPrice: number | null;
  modifierType: ModifierType | string;
  modifierValue: number | null;
  roundingType: RoundingType | string;
  roundingPrecision: number | null;
  // Only for the "ending" rounding: the fraction every price ends in (0 to 0.99).
  roundingEnding?: number | null;
}

export function newTierFirstRule(): TierRule {
  return { minPrice: null, modifierType: 'percent', modifierValue: 15, roundingType: 'up', roundingPrecision: 0 };
}

export function addedRule(): TierRule {
  return { minPrice: null, modifierType: 'percent', modifierValue: 10, roundingType: 'nearest', roundingPrecision: 2 };
}

function numberOr(value: number | null | undefined, fallback: number): number {
  return typeof value === 'number' && !Number.isNaN(value) ? value : fallback;
}

// Halves go away from zero (2.5 -> 3, -2.5 -> -3), unlike Math.round.
function roundHalfAway(value: number): number {
  return Math.sign(value) * Math.round(Math.abs(value));
}

// The smallest price at or above `price` whose fraction is `ending`,
// counted in whole grosze so that 18.990000000000002 counts as 18.99.
function roundToEnding(price: number, ending: number): number {
  const grosze = roundHalfAway(price * 100);
  const endingGrosze = Math.min(99, Math.max(0, roundHalfAway(ending * 100)));
  let result = Math.floor(grosze / 100) * 100 + endingGrosze;
  if (result < grosze) result += 100;
  return result / 100;
}

// The last rule whose minimum price (absent: 0) the price reaches, as the
// engine picks it; undefined when none does.
export function chooseRule(rules: readonly TierRule[], price: number): TierRule | undefined {
  let chosen: TierRule | undefined;
  for (const rule of rules) {
    if (price >= numberOr(rule.minPrice, 0)) chosen = rule;
  }
  return chosen;
}

export function calculatePrice(rules: readonly TierRule[], basePrice: number): number {
  const rule = chooseRule(rules, basePrice);
  if (!rule) return basePrice;

  const value = numberOr(rule.modifierValue, 0);
  let price = basePrice;
  if (rule.modifierType === 'percent') price = (value / 100 + 1) * basePrice;
  else if (rule.modifierType === 'fixed') price = basePrice + value;

  if (rule.roundingType === 'ending') return roundToEnding(price, numberOr(rule.roundingEnding, 0));
  const multiplier = 10 ** numberOr(rule.roundingPrecision, 0);
  if (rule.roundingType === 'up') return Math.ceil(price * multiplier) / multiplier;
  if (rule.roundingType === 'down') return Math.floor(price * multiplier) / multiplier;
  // "nearest", "none" and anything else round to nearest, as the engine does.
  return roundHalfAway(price * multiplier) / multiplier;
}

// The sample prices of the preview: each distinct minimum price (empty: 0)
// in ascending order, half of the smallest first when it is above 0 (10 when
// the half rounds down to 0), twice the largest last.
export function previewSamples(rules: readonly TierRule[]): number[] {
  if (rules.length === 0) return [];
  const minimums = [...new Set(rules.map((rule) => numberOr(rule.minPrice, 0)))].sort((a, b) => a - b);
  const samples = [...minimums];
  const smallest = minimums[0];
  if (smallest > 0) samples.unshift(Math.floor(smallest / 2) || 10);
  const doubled = minimums[minimums.length - 1] * 2;
  if (!samples.includes(doubled)) samples.push(doubled);
  return samples;
}

export interface PreviewLine {
  price: number;
  computed: number;
}

export function preview(rules: readonly TierRule[]): PreviewLine[] {
  return previewSamples(rules).map((price) => ({ price, computed: calculatePrice(rules, price) }));
}
