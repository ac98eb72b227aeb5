// How long the owner waits for the dashboard's figures on a large catalogue:
// from navigation start to the counters showing numbers, in headless
// Chromium against the Release binary. Prints every round; fails when even
// the fastest round is above the bar, since other work on the machine only
// ever adds to a round. Catalogue: bench/api/seed.sql with BENCH_PRODUCTS (100,000),
// BENCH_LOGS (10,000) and BENCH_MAPPINGS (20,000).
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { updateServer, type FakeServer } from '../e2e/fakes';
import { startBrowser, startServer, type RunningServer } from '../e2e/harness';

const kBar = 500;
const kRounds = 7;
const kSeed = resolve(import.meta.dirname, '../../../bench/api/seed.sql');

let server: RunningServer;
let updates: FakeServer;
let browser: Awaited<ReturnType<typeof startBrowser>>;
let seeded = '';

beforeAll(async () => {
  updates = await updateServer('v2.2.18');
  const env = { KESTROVA_UPDATE_SERVER_URL: updates.url };
  // The first start creates the schema; the catalogue is filled while the server is down.
  const schema = await startServer(env);
  const database = join(schema.dir, 'kestrova.db');
  seeded = join(schema.dir, '..', `kestrova-bench-${process.pid}.db`);
  await schema.stopKeeping(database, seeded);
  execFileSync('sqlite3', [
    seeded,
    `.parameter set @products ${process.env.BENCH_PRODUCTS ?? 100000}`,
    `.parameter set @logs ${process.env.BENCH_LOGS ?? 10000}`,
    `.parameter set @mappings ${process.env.BENCH_MAPPINGS ?? 20000}`,
    `.read ${kSeed}`,
  ]);
  server = await startServer({ ...env, KESTROVA_DATABASE_PATH: seeded });
  browser = await startBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  await updates?.close();
  for (const suffix of ['', '-wal', '-shm']) rmSync(`${seeded}${suffix}`, { force: true });
});

it(`shows the dashboard's figures within ${kBar} ms of navigation`, async () => {
  const page = await browser.context.newPage();
  // Notes the moment the counters first show figures: loaded, and the start screen gone.
  await page.addInitScript(() => {
    const observer = new MutationObserver(() => {
      const counters = document.querySelector('[data-testid="counters"]');
      const shown = counters && !document.querySelector('.start-overlay');
      if (shown && counters.getAttribute('aria-busy') === 'false' && /\d/.test(counters.textContent ?? '')) {
        (window as unknown as { shownAt: number }).shownAt = performance.now();
        observer.disconnect();
      }
    });
    observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const times: number[] = [];
  for (let round = 0; round < kRounds; round++) {
    await page.goto(`${server.url}/`);
    await page.waitForFunction(() => (window as unknown as { shownAt?: number }).shownAt !== undefined, null, { timeout: 30_000 });
    times.push(await page.evaluate(() => (window as unknown as { shownAt: number }).shownAt));
    if (process.env.BENCH_DETAILS) {
      console.log(
        await page.evaluate(() =>
          JSON.stringify({
            dcl: Math.round((performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming).domContentLoadedEventEnd),
            resources: (performance.getEntriesByType('resource') as PerformanceResourceTiming[]).map((r) => [r.name.replace(location.origin, ''), Math.round(r.startTime), Math.round(r.responseEnd)]),
          }),
        ),
      );
    }
  }
  const stats = await (await fetch(`${server.url}/api/stats`)).json();
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log(
    `dashboard figures shown after ${sorted[0].toFixed(0)} ms at best, ${median.toFixed(0)} ms median ` +
      `(${kRounds} rounds: ${times.map((t) => t.toFixed(0)).join(', ')} ms); ` +
      `catalogue: ${stats.totalProducts} mappings shown, ${process.env.BENCH_PRODUCTS ?? 100000} products, ${process.env.BENCH_LOGS ?? 10000} log rows`,
  );
  expect(sorted[0]).toBeLessThan(kBar);
});
