import { describe, expect, it } from 'vitest';
import { FetchError, type Request } from '../api/request';
import type { Integration } from '../api/types';
import { useNextRuns } from './nextRuns';

function integration(id: number, schedule: string, last_run_at = ''): Integration {
  return { id, schedule, last_run_at, is_enabled: true, status: 'idle' } as Integration;
}

const flush = () => new Promise((done) => setTimeout(done));

describe('next run times', () => {
  it('asks once per schedule and again only when the integration changes', async () => {
    const asked: string[] = [];
    const request = (async (path: string) => {
      asked.push(path);
      return { schedule: '*/5 * * * *', next_run_at: '2026-06-01T10:05:00Z' };
    }) as Request;
    const runs = useNextRuns(request);
    runs.update([integration(1, '*/5 * * * *'), integration(2, '')]);
    runs.update([integration(1, '*/5 * * * *'), integration(2, '')]);
    await flush();
    expect(asked).toEqual(['/integrations/1/schedule']);
    expect(runs.times.get(1)).toBe('2026-06-01T10:05:00Z');
    expect(runs.times.has(2)).toBe(false);

    runs.update([integration(1, '*/5 * * * *', '2026-06-01T10:05:02Z')]);
    await flush();
    expect(asked).toHaveLength(2);
  });

  it('stops asking when the server has no such endpoint', async () => {
    let calls = 0;
    const request = (async () => {
      calls++;
      throw new FetchError(404, {});
    }) as Request;
    const runs = useNextRuns(request);
    runs.update([integration(1, '0 * * * *')]);
    await flush();
    expect(runs.supported.value).toBe(false);
    runs.update([integration(1, '0 0 * * *'), integration(2, '0 * * * *')]);
    await flush();
    expect(calls).toBe(1);
    expect(runs.times.size).toBe(0);
  });

  it('keeps asking after a missing integration, which the server names', async () => {
    const request = (async () => {
      throw new FetchError(404, { code: 'NOT_FOUND', message: 'Integration not found' });
    }) as Request;
    const runs = useNextRuns(request);
    runs.update([integration(9, '0 * * * *')]);
    await flush();
    expect(runs.supported.value).toBe(true);
  });
});
