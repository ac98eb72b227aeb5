// Figures of the dashboard's chart and ring, computed from /api/stats.

export interface PriceRange {
  min: number;
  max: number | null;
  count: number;
}

export interface Availability {
  available: number;
  unavailable: number;
}

export interface Bar {
  count: number;
  caption: string;
  hover: string;
  height: number;
}

export const kChartHeight = 220;
export const kRingRadius = 60;
export const kRingCircumference = 376.99;

export function priceBars(ranges: readonly PriceRange[]): Bar[] {
  const largest = ranges.length ? Math.max(...ranges.map((range) => range.count)) : 1;
  return ranges.map((range) => {
    const caption =
      range.max === null || !Number.isFinite(range.max) ? `${range.min}+` : `${range.min}-${range.max}`;
    return {
      count: range.count,
      caption,
      hover: `${caption}: ${range.count} products`,
      height: largest > 0 ? Math.round((range.count / largest) * kChartHeight) : 0,
    };
  });
}

export interface Ring {
  availableArc: number;
  unavailableArc: number;
  percent: number;
}

export function availabilityRing(availability: Availability): Ring {
  const total = availability.available + availability.unavailable;
  if (total <= 0) return { availableArc: 0, unavailableArc: 0, percent: 0 };
  const availableArc = (availability.available / total) * kRingCircumference;
  return {
    availableArc,
    unavailableArc: kRingCircumference - availableArc,
    percent: Math.round((availability.available / total) * 100),
  };
}
