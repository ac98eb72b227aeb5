// The sync safety options of a new integration and the figures of a preview.
import type { Config, SyncPreview } from '../api/types';

// The options a new integration stores: only those changed from their
// defaults (no zeroing, the guard at 50 %), so a new integration's settings
// read as before unless the owner chose otherwise.
export function safetyConfig(zeroMissing: boolean, shrinkGuardPercent: number | '' | undefined): Config {
  const config: Config = {};
  if (zeroMissing) config.zeroMissing = true;
  if (typeof shrinkGuardPercent === 'number' && !Number.isNaN(shrinkGuardPercent)) {
    config.shrinkGuardPercent = shrinkGuardPercent;
  }
  return config;
}

export interface Figure {
  key: string; // under integrations.preview
  value: number;
}

// The counts of a preview in the order the screen shows them.
export function previewFigures(preview: SyncPreview): Figure[] {
  return [
    { key: 'toCreate', value: preview.to_create },
    { key: 'toUpdatePrice', value: preview.to_update_price },
    { key: 'toUpdateStock', value: preview.to_update_stock },
    { key: 'toUpdateBoth', value: preview.to_update_both },
    { key: 'toZero', value: preview.to_zero },
    { key: 'excluded', value: preview.excluded },
    { key: 'unchanged', value: preview.unchanged },
  ];
}
