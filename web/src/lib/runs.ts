// What the run screens show of a run and its changes.
import { buildUrl } from '../api/request';
import type { ChangeKind, Run, RunOutcome } from '../api/types';

// The counts of a run, in the order the screens show them.
export const kRunCounts = ['fetched', 'created', 'updated', 'zeroed', 'failed', 'requests'] as const;

export const kChangeKinds: readonly ChangeKind[] = ['created', 'price', 'stock', 'price_stock', 'zeroed', 'failed'];

const kOutcomeBadges: Record<RunOutcome, string> = {
  running: 'badge-blue',
  succeeded: 'badge-green',
  failed: 'badge-red',
  stopped: 'badge-yellow',
  blocked: 'badge-orange',
};

const kKindBadges: Record<ChangeKind, string> = {
  created: 'badge-blue',
  price: 'badge-yellow',
  stock: 'badge-yellow',
  price_stock: 'badge-yellow',
  zeroed: 'badge-orange',
  failed: 'badge-red',
};

// A newer server may report an outcome or kind this console does not know;
// it shows as a plain grey badge with the server's word.
export const outcomeBadge = (outcome: string) => kOutcomeBadges[outcome as RunOutcome] ?? '';
export const kindBadge = (kind: string) => kKindBadges[kind as ChangeKind] ?? '';

export interface ChangeFilter {
  kind: ChangeKind | '';
  search: string;
}

// The filter as the changes list and its CSV download both take it.
export function changeQuery(filter: ChangeFilter): { kind?: string; search?: string } {
  const search = filter.search.trim();
  return { kind: filter.kind || undefined, search: search || undefined };
}

// The CSV of the changes the screen shows, headed and formatted in `lang`.
export function changesCsvUrl(runId: number, lang: string, filter: ChangeFilter): string {
  return buildUrl(`/runs/${runId}/changes.csv`, { lang: lang === 'en' ? 'en' : 'pl', ...changeQuery(filter) });
}

export interface KindChip {
  kind: ChangeKind | '';
  count: number;
}

// "All" and each kind the run has; a chosen kind stays even when the run
// has none of it, so the choice can be seen and undone.
export function kindChips(counts: Partial<Record<ChangeKind, number>> | undefined, chosen: ChangeKind | ''): KindChip[] {
  const of = (kind: ChangeKind) => counts?.[kind] ?? 0;
  const all = kChangeKinds.reduce((sum, kind) => sum + of(kind), 0);
  const kinds = kChangeKinds.filter((kind) => of(kind) > 0 || kind === chosen).map((kind) => ({ kind, count: of(kind) }));
  return [{ kind: '', count: all }, ...kinds];
}

// The counts of a run worth a glance on a list: what it changed or failed on.
export function changeCounts(run: Run): { key: 'created' | 'updated' | 'zeroed' | 'failed'; count: number }[] {
  return (['created', 'updated', 'zeroed', 'failed'] as const)
    .map((key) => ({ key, count: run[key] }))
    .filter((entry) => entry.count > 0);
}

// An old and a new value of a change: unknown, the same, or changed.
export function valueChange(before: number | null, after: number | null): 'none' | 'same' | 'changed' {
  if (before === null && after === null) return 'none';
  return before === after ? 'same' : 'changed';
}
