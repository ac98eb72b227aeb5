// The console in Chromium against the real binary with a fresh catalogue:
// one owner's first session, from the first supplier to a run's log.
import { mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';
import AxeBuilder from '@axe-core/playwright';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { alertReceiver, brokenShop, feedServer, kFeedProducts, updateServer, type FakeServer } from './fakes';
import { kBinary, kResultsDir, startBrowser, startServer, type RunningServer } from './harness';

let server: RunningServer;
let browser: Awaited<ReturnType<typeof startBrowser>>;
let context: BrowserContext;
let page: Page;
let updates: FakeServer;
let feed: FakeServer;
let shop: FakeServer;
let alerts: FakeServer;
let feedDelay = 0;
const foreignRequests: string[] = [];
const pageErrors: string[] = [];

async function api<T>(path: string): Promise<T> {
  const response = await fetch(`${server.url}/api${path}`);
  expect(response.status, path).toBe(200);
  return (await response.json()) as T;
}

async function go(path: string) {
  await page.goto(`${server.url}${path}`);
  await page.locator('main h1').first().waitFor();
}

function toast(text: string) {
  return page.locator('.toast', { hasText: text });
}

beforeAll(async () => {
  updates = await updateServer('v99.0.0');
  feed = await feedServer(() => feedDelay);
  shop = await brokenShop();
  alerts = await alertReceiver();
  server = await startServer({ KESTROVA_UPDATE_SERVER_URL: updates.url });
  browser = await startBrowser();
  context = browser.context;
  const origin = new URL(server.url).origin;
  context.on('request', (request) => {
    const url = new URL(request.url());
    if (url.origin !== origin && url.protocol !== 'data:') foreignRequests.push(request.url());
  });
  page = context.pages()[0] ?? (await context.newPage());
  page.on('dialog', (dialog) => void dialog.accept());
  page.on('pageerror', (error) => pageErrors.push(error.message));
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  await Promise.all([updates?.close(), feed?.close(), shop?.close(), alerts?.close()]);
});

describe('console', () => {
  it('starts in English, with the published version as an update notice', async () => {
    await go('/');
    expect(await page.locator('main h1').textContent()).toBe('Dashboard');
    expect(await page.title()).toBe('Dashboard');
    expect(await page.getAttribute('html', 'lang')).toBe('en');
    const link = page.locator('footer a', { hasText: 'v99.0.0' });
    await link.waitFor();
    expect(await link.getAttribute('href')).toBe('https://updates.example/kestrova/Kestrova-v99.0.0.exe');
    expect(await link.getAttribute('target')).toBe('_blank');
    // The console carries the version setting of the build that made the binary.
    const cache = readFileSync(join(dirname(kBinary), 'CMakeCache.txt'), 'utf8');
    const version = /^KESTROVA_VERSION:STRING=(.*)$/m.exec(cache)?.[1];
    expect(version).toBeTruthy();
    expect(await page.locator('footer').textContent()).toContain(`${version} → v99.0.0`);
    await page.getByTestId('counters').getByText('0', { exact: true }).first().waitFor();
    expect(await page.locator('nav a[aria-current="page"]').first().textContent()).toContain('Dashboard');
  });

  it('creates a wholesaler of each type, checking the settings first', async () => {
    await go('/wholesalers');
    await page.getByText('No wholesalers yet.').waitFor();
    await page.getByRole('link', { name: 'Add wholesaler' }).click();
    await page.getByLabel('Name', { exact: true }).fill('AW XML');
    await page.getByLabel('Type', { exact: true }).selectOption('aw_narzedzia_xml');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('.error-box', { hasText: 'The feed address is required.' }).waitFor();
    await page.getByLabel('Feed address', { exact: true }).fill(`${feed.url}/feed.xml`);
    await page.getByRole('button', { name: 'Save' }).click();
    await toast('Wholesaler created').waitFor();
    await page.waitForURL(/\/wholesalers$/);

    await page.getByRole('link', { name: 'Add wholesaler' }).click();
    await page.getByLabel('Name', { exact: true }).fill('AW API');
    await page.getByLabel('Type', { exact: true }).selectOption('aw_narzedzia_json');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('.error-box', { hasText: 'API Token jest wymagany' }).waitFor();
    await toast('API Token jest wymagany dla AW Narzędzia JSON').waitFor();
    await page.getByLabel('API token', { exact: true }).fill('aw-token-1');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.waitForURL(/\/wholesalers$/);

    await page.getByRole('link', { name: 'Add wholesaler' }).click();
    await page.getByLabel('Name', { exact: true }).fill('Subiekt');
    await page.getByLabel('Type', { exact: true }).selectOption('subiekt_gt_mssql');
    expect(await page.getByLabel('Port', { exact: true }).inputValue()).toBe('1433');
    expect(await page.getByLabel('SQL Server Authentication', { exact: true }).isChecked()).toBe(true);
    expect(await page.getByLabel('Price level', { exact: true }).inputValue()).toBe('1');
    await page.getByLabel('Server', { exact: true }).fill('sql.local');
    await page.getByLabel('Database', { exact: true }).fill('FIRMA');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('.error-box', { hasText: 'Username jest wymagany dla SQL Server Authentication' }).waitFor();
    await page.getByLabel('User name', { exact: true }).fill('sa');
    await page.getByLabel('Password', { exact: true }).fill('sql-secret');
    await page.getByLabel('Price level', { exact: true }).selectOption('3');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.waitForURL(/\/wholesalers$/);

    const wholesalers = await api<{ name: string; type: string; config: Record<string, unknown> }[]>('/wholesalers');
    expect(wholesalers.map((w) => [w.name, w.type])).toEqual([
      ['AW XML', 'aw_narzedzia_xml'],
      ['AW API', 'aw_narzedzia_json'],
      ['Subiekt', 'subiekt_gt_mssql'],
    ]);
    expect(wholesalers[2].config).toEqual({
      authType: 'sql_server',
      database: 'FIRMA',
      password: '********',
      port: 1433,
      priceLevel: 3,
      server: 'sql.local',
      username: 'sa',
    });
  });

  it('asks for the Subiekt GT warehouses on the edit form and keeps saved credentials', async () => {
    const asked = page.waitForRequest((request) => request.url().endsWith('/api/subiekt-gt/warehouses'));
    await go('/wholesalers/3');
    const request = await asked;
    // A saved password is never shown, so none can be sent until typed again.
    expect(JSON.parse(request.postData() ?? '{}')).toEqual({
      server: 'sql.local',
      port: 1433,
      database: 'FIRMA',
      authType: 'sql_server',
      username: 'sa',
      password: '',
    });
    // No SQL Server listens here: the endpoint fails (or is not there yet).
    await toast('Nie udało się pobrać magazynów. Sprawdź konfigurację MSSQL.').waitFor();
    await page.getByText('Leave empty to keep the saved value.').waitFor();
    expect(await page.getByLabel('Password', { exact: true }).inputValue()).toBe('');
    await page.getByRole('button', { name: 'Save' }).click();
    await toast('Wholesaler updated').waitFor();

    // The JSON source has no settings on its edit form; its token stays.
    await go('/wholesalers/2');
    await page.getByRole('button', { name: 'Save' }).click();
    await toast('Wholesaler updated').waitFor();
    const [, json, subiekt] = await api<{ config: Record<string, unknown> }[]>('/wholesalers');
    expect(json.config).toEqual({ token: '********' });
    expect(subiekt.config.password).toBe('********');
  });

  it('creates a platform of each type', async () => {
    await go('/platforms');
    await page.getByRole('link', { name: 'Add platform' }).click();
    await page.getByLabel('Name', { exact: true }).fill('Shop PS');
    await page.getByLabel('Type', { exact: true }).selectOption('prestashop');
    await page.getByLabel('Shop address', { exact: true }).fill(shop.url);
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('.error-box', { hasText: 'The shop address and webservice key are required.' }).waitFor();
    await page.getByLabel('Webservice key', { exact: true }).fill('PSKEY');
    await page.getByRole('button', { name: 'Save' }).click();
    await toast('Platform created').waitFor();
    await page.waitForURL(/\/platforms$/);

    await page.getByRole('link', { name: 'Add platform' }).click();
    await page.getByLabel('Name', { exact: true }).fill('Shop Ido');
    await page.getByLabel('Type', { exact: true }).selectOption('ido-sell');
    await page.getByLabel('IdoSell domain', { exact: true }).fill('shop.idosell.example');
    await page.getByLabel('API key', { exact: true }).fill('IDOKEY');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.waitForURL(/\/platforms$/);
    await page.getByRole('cell', { name: 'Shop Ido' }).waitFor();

    // On the edit form an empty key field keeps the saved key.
    await go('/platforms/2');
    await page.getByText('Leave empty to keep the saved value.').waitFor();
    await page.getByLabel('Name', { exact: true }).fill('Shop IdoSell');
    await page.getByRole('button', { name: 'Save' }).click();
    await toast('Platform updated').waitFor();
    const platforms = await api<{ name: string; config: Record<string, unknown> }[]>('/platforms');
    expect(platforms.map((p) => [p.name, p.config])).toEqual([
      ['Shop PS', { apiKey: '********', baseUrl: shop.url }],
      ['Shop IdoSell', { domain: 'shop.idosell.example', token: '********' }],
    ]);
  });

  it('tests the connection of a wholesaler and a platform from their forms', async () => {
    await go('/wholesalers/1');
    await page.getByRole('button', { name: 'Test connection' }).click();
    await page.getByTestId('check-result').getByText('✓ The connection works.').waitFor();

    await go('/platforms/1');
    await page.getByRole('button', { name: 'Test connection' }).click();
    await page.getByTestId('check-result').getByText('✓ The connection works.').waitFor();

    // An unsaved form is checked as typed: nothing answers as a shop there.
    await go('/platforms/create');
    await page.getByLabel('Type', { exact: true }).selectOption('prestashop');
    await page.getByLabel('Shop address', { exact: true }).fill(updates.url);
    await page.getByLabel('Webservice key', { exact: true }).fill('PSKEY');
    await page.getByRole('button', { name: 'Test connection' }).click();
    const failed = page.getByTestId('check-result');
    await failed.getByText('✕ Nothing answers at this address.').waitFor();
    expect(await failed.textContent()).toContain('No PrestaShop webservice at this address (404)');
    expect((await api<unknown[]>('/platforms')).length).toBe(2);
    expect(shop.received.filter((r) => r.method !== 'GET')).toEqual([]);
  });

  it('creates a price tier and previews the prices a run would send', async () => {
    await go('/price-tiers/create');
    const lines = page.getByTestId('preview-line');
    expect(await lines.allTextContents()).toEqual(['0.00 zł0.00 zł']);
    await page.getByRole('button', { name: 'Add rule' }).click();
    await page.getByLabel('Rule 2: Minimum price', { exact: true }).fill('100');
    expect(await lines.allTextContents()).toEqual(['0.00 zł0.00 zł', '100.00 zł110.00 zł', '200.00 zł220.00 zł']);
    await page.getByLabel('Rule 2: Rounding', { exact: true }).selectOption('ending');
    expect(await page.getByLabel('Rule 2: Ending', { exact: true }).inputValue()).toBe('0.99');
    expect(await lines.allTextContents()).toEqual(['0.00 zł0.00 zł', '100.00 zł110.99 zł', '200.00 zł220.99 zł']);

    await page.getByRole('button', { name: 'Save' }).click();
    await toast('Please fill in all required fields').waitFor();
    await page.getByLabel('Name', { exact: true }).fill('Retail');
    await page.getByRole('button', { name: 'Save' }).click();
    await toast('Price tier created').waitFor();
    await page.waitForURL(/\/price-tiers$/);
    await page.getByText('From: 0 zł = +15%').waitFor();
    await page.getByText('From: 100 zł = +10%').waitFor();

    const [tier] = await api<{ tiers: unknown[] }[]>('/price-tiers');
    expect(tier.tiers).toEqual([
      { minPrice: null, modifierType: 'percent', modifierValue: 15, roundingType: 'up', roundingPrecision: 0 },
      { minPrice: 100, modifierType: 'percent', modifierValue: 10, roundingType: 'ending', roundingPrecision: 2, roundingEnding: 0.99 },
    ]);
  });

  it('creates an integration named after its ends, with the default options stored', async () => {
    await go('/integrations/create');
    await page.getByLabel('Wholesaler', { exact: true }).selectOption({ label: 'AW XML (aw_narzedzia_xml)' });
    await page.getByLabel('Platform', { exact: true }).selectOption({ label: 'Shop IdoSell (ido-sell)' });
    expect(await page.getByLabel('Name', { exact: true }).inputValue()).toBe('AW XML → Shop IdoSell');
    await page.getByLabel('IdoSell - ID magazynu', { exact: true }).waitFor();
    await page.getByLabel('Platform', { exact: true }).selectOption({ label: 'Shop PS (prestashop)' });
    expect(await page.getByLabel('Name', { exact: true }).inputValue()).toBe('AW XML → Shop PS');
    expect(await page.getByLabel('IdoSell - ID magazynu', { exact: true }).count()).toBe(0);
    await page.getByLabel('Price tier', { exact: true }).selectOption({ label: 'Retail' });
    await page.getByRole('button', { name: 'Every hour' }).click();
    expect(await page.getByLabel('Schedule', { exact: true }).inputValue()).toBe('0 * * * *');
    await page.getByRole('button', { name: 'No schedule (Manual only)' }).click();
    await page.getByRole('button', { name: 'Save' }).click();
    await toast('Integration created').waitFor();
    await page.waitForURL(/\/integrations$/);

    const [integration] = await api<{ name: string; config: unknown; price_tier_id: number; schedule: string; is_enabled: boolean }[]>(
      '/integrations',
    );
    expect(integration).toMatchObject({ name: 'AW XML → Shop PS', price_tier_id: 1, schedule: '', is_enabled: true });
    expect(integration.config).toEqual({
      addNewProducts: false,
      productVisible: false,
      updateInventories: true,
      updatePrices: true,
      warehouseId: 3,
    });
  });

  it('runs the integration and follows it from running to idle without reloading', async () => {
    feedDelay = 6000;
    await go('/integrations');
    await page.evaluate(() => ((window as unknown as { marker: number }).marker = 1));
    const row = page.getByTestId('integration-1');
    await row.getByTestId('run').click();
    await toast('Execution Started').waitFor();
    await row.locator('[data-status="running"]').waitFor({ timeout: 10_000 });
    await row.locator('[data-status="idle"]').waitFor({ timeout: 30_000 });
    expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(1);

    // A second run is stopped from the list while it waits for the feed.
    await row.getByTestId('run').click();
    await row.locator('[data-status="running"]').waitFor({ timeout: 10_000 });
    await row.getByTestId('run').click();
    await toast('Integration Stopped').waitFor();
    await row.locator('[data-status="idle"]').waitFor({ timeout: 30_000 });
    feedDelay = 0;
  });

  it('shows the run log and opens the details of an error row', async () => {
    await go('/logs');
    await page.getByLabel('Integration', { exact: true }).selectOption({ label: 'AW XML → Shop PS' });
    await page.getByRole('cell', { name: 'Integration sync started' }).first().waitFor();
    await page.getByRole('cell', { name: 'Integration execution cancelled' }).waitFor();
    const failed = page.locator('tr', { hasText: '[Shop PS] Sync completed with errors' });
    await failed.waitFor();
    expect(await failed.locator('.badge').textContent()).toBe('Error');
    const toggle = failed.getByRole('button', { name: 'Show details' });
    await toggle.click();
    const details = page.locator('.details-row');
    await details.getByText(`Błędy synchronizacji (${kFeedProducts.length})`).waitFor();
    expect(await details.locator('thead th').allTextContents()).toEqual(['ID Produktu', 'Błąd']);
    expect(await details.locator('tbody td.mono').allTextContents()).toEqual(kFeedProducts.map((p) => p.numer));
    expect(await details.textContent()).toContain('Failed: 3');
    await failed.getByRole('button', { name: 'Hide details' }).click();
    expect(await page.locator('.details-row').count()).toBe(0);
    // Rows without a list of errors have no marker.
    const started = page.locator('tr', { hasText: 'Integration sync started' }).first();
    expect(await started.getByRole('button').count()).toBe(0);
    await page.getByRole('button', { name: 'Clear filters' }).click();
  });

  it('lists the products the run staged and the (empty) platform products', async () => {
    await go('/wholesalers/1/products');
    const first = kFeedProducts[0];
    const row = page.locator('tbody tr', { hasText: first.name });
    await row.waitFor();
    expect(await row.locator('td').nth(4).textContent()).toBe(String(first.images));
    expect(await row.locator('td').nth(5).textContent()).toBe('12.50 PLN');
    const free = page.locator('tbody tr', { hasText: kFeedProducts[2].name });
    expect(await free.locator('td').nth(5).textContent()).toBe('-');
    await page.getByLabel('SKU', { exact: true }).fill('SZ');
    await page.getByText('Found: 1').waitFor();
    await page.getByRole('button', { name: 'Clear filters' }).click();
    await page.getByText(`Found: ${kFeedProducts.length}`).waitFor();

    await go('/integrations/1/products');
    await page.getByText('No products linked yet.').waitFor();
    expect(await page.getByRole('button', { name: 'Clear all products' }).isDisabled()).toBe(true);
  });

  it('keeps the sync safety options and previews what a run would send, sending nothing', async () => {
    await go('/integrations/1');
    await page.getByLabel('Set stock to 0 for products that leave the offer').check();
    await page.getByLabel('Shrink guard (%)', { exact: true }).fill('30');
    await page.getByRole('button', { name: 'Save' }).click();
    await toast('Integration updated').waitFor();
    const [integration] = await api<{ config: Record<string, unknown> }[]>('/integrations');
    expect(integration.config).toMatchObject({ zeroMissing: true, shrinkGuardPercent: 30 });

    const writesBefore = shop.received.filter((r) => r.method !== 'GET').length;
    const logsBefore = (await api<{ total: number }>('/logs?integration_id=1')).total;
    await go('/integrations');
    await page.getByTestId('integration-1').getByRole('link', { name: 'Preview' }).click();
    await page.waitForURL(/\/integrations\/1\/preview$/);
    await page.getByTestId('count-toCreate').getByText(String(kFeedProducts.length), { exact: true }).waitFor({ timeout: 30_000 });
    // Each product created, the two with stock get it, and four pictures.
    expect(await page.getByTestId('count-writeRequests').locator('dd').textContent()).toBe('9');
    const rows = page.getByTestId('preview-changes').locator('tbody tr');
    expect(await rows.count()).toBe(kFeedProducts.length);
    expect(await rows.first().textContent()).toContain(kFeedProducts[0].name);
    expect(shop.received.filter((r) => r.method !== 'GET').length).toBe(writesBefore);
    expect((await api<{ total: number }>('/logs?integration_id=1')).total).toBe(logsBefore);
    expect((await api<{ status: string }>('/integrations/1')).status).toBe('idle');
  });

  it('lists the runs on the Runs tab, newest first, and opens a failed run with its changes, CSV and log', async () => {
    await go('/integrations/1');
    await page.getByRole('link', { name: 'Runs', exact: true }).click();
    await page.waitForURL(/\/integrations\/1\/runs$/);
    // The preview, the stopped run and the run whose every write the shop refused.
    const rows = page.getByTestId('runs').locator('tbody tr');
    await rows.first().waitFor();
    expect(await rows.locator('[data-outcome]').evaluateAll((badges) => badges.map((b) => b.getAttribute('data-outcome')))).toEqual([
      'succeeded',
      'stopped',
      'failed',
    ]);
    expect(await rows.first().textContent()).toContain('Preview');
    const failed = rows.nth(2);
    expect(await failed.textContent()).toContain('Run now or API');
    expect(await failed.textContent()).toContain('[Shop PS] Sync completed with errors');
    await failed.getByRole('link').click();
    await page.waitForURL(/\/integrations\/1\/runs\/1$/);

    expect(await page.locator('main h1').textContent()).toBe('Run 1');
    const counts = page.getByTestId('run-counts');
    expect(await counts.getByTestId('count-fetched').locator('dd').textContent()).toBe(String(kFeedProducts.length));
    expect(await counts.getByTestId('count-failed').locator('dd').textContent()).toBe(String(kFeedProducts.length));
    expect(await counts.getByTestId('count-created').locator('dd').textContent()).toBe('0');

    const changes = page.getByTestId('changes').locator('tbody tr');
    await changes.first().waitFor();
    expect(await changes.count()).toBe(kFeedProducts.length);
    expect(await page.getByTestId('kind-chips').getByRole('button').allTextContents()).toEqual([
      `All (${kFeedProducts.length})`,
      `Failed (${kFeedProducts.length})`,
    ]);
    for (const product of kFeedProducts) {
      const row = changes.filter({ hasText: product.name });
      expect(await row.locator('.badge').textContent()).toBe('Failed');
      expect((await row.locator('td.error').textContent())?.trim()).not.toBe('');
    }

    await page.getByLabel('Search by name or EAN', { exact: true }).fill(kFeedProducts[1].ean);
    await page.getByText('Found: 1').waitFor();
    expect(await changes.textContent()).toContain(kFeedProducts[1].name);
    const href = await page.getByTestId('download-csv').getAttribute('href');
    expect(href).toBe(`/api/runs/1/changes.csv?lang=en&search=${kFeedProducts[1].ean}`);
    const csv = await fetch(`${server.url}${href}`);
    expect(csv.headers.get('content-type')).toBe('text/csv; charset=utf-8');
    const lines = Buffer.from(await csv.arrayBuffer()).toString('utf8').split('\r\n');
    expect(lines[0]).toBe('\ufeffProduct id;Shop product id;Name;SKU;EAN;Change;Old price;New price;Old stock;New stock;Error');
    expect(lines[1]).toContain(`;${kFeedProducts[1].name};${kFeedProducts[1].sku};${kFeedProducts[1].ean};failed;`);
    expect(lines.slice(2)).toEqual(['']);

    // The chips keep the counts of the whole run while filtered.
    await page.getByRole('button', { name: `Failed (${kFeedProducts.length})` }).click();
    expect(await page.getByTestId('download-csv').getAttribute('href')).toBe(
      `/api/runs/1/changes.csv?lang=en&kind=failed&search=${kFeedProducts[1].ean}`,
    );
    await page.getByLabel('Search by name or EAN', { exact: true }).fill('');
    await page.getByText(`Found: ${kFeedProducts.length}`).waitFor();

    // Only the lines this run wrote: the stopped run's are not among them.
    const log = page.getByTestId('run-log');
    await log.getByText('Integration sync started').waitFor();
    expect(await log.textContent()).toContain('[Shop PS] Sync completed with errors');
    expect(await log.textContent()).not.toContain('Integration execution cancelled');

    await page.getByRole('button', { name: 'PL' }).click();
    await page.getByRole('heading', { name: 'Zmiany' }).waitFor();
    expect(await page.getByTestId('download-csv').getAttribute('href')).toBe('/api/runs/1/changes.csv?lang=pl&kind=failed');
    await page.getByRole('button', { name: 'EN' }).click();
  });

  it('shows a preview as a run with its planned changes and no log', async () => {
    await go('/integrations/1/runs/3');
    await page.getByText('A preview: these changes were planned, nothing was sent to the shop.').waitFor();
    await page.getByText('A preview writes no log lines.').waitFor();
    await page.getByRole('button', { name: `Created (${kFeedProducts.length})` }).waitFor();
    const first = page.getByTestId('changes').locator('tbody tr').first();
    expect(await first.textContent()).toContain('never sent');
  });

  it('lists the last runs of every integration on the dashboard, each leading to its page', async () => {
    await go('/');
    const panel = page.getByTestId('recent-runs');
    const rows = panel.locator('tbody tr');
    await rows.first().waitFor();
    expect(await rows.count()).toBe(3);
    expect(await rows.nth(2).textContent()).toContain(`Failed: ${kFeedProducts.length}`);
    await rows.first().getByRole('link', { name: 'AW XML → Shop PS' }).waitFor();
    await rows.nth(2).locator('a[href="/integrations/1/runs/1"]').click();
    await page.locator('main h1', { hasText: 'Run 1' }).waitFor();
  });

  it('keeps the alert settings with the secret sealed, checks them at the fields, and sends a test alert', async () => {
    await go('/');
    await page.locator('header').getByRole('link', { name: 'Alerts' }).click();
    await page.locator('main h1', { hasText: 'Alerts' }).waitFor();
    expect(await page.getByLabel('Console address in alerts').inputValue()).toBe(`http://localhost:${new URL(server.url).port}`);
    expect(await page.getByLabel('Language of the e-mails').inputValue()).toBe('en');

    await page.getByRole('button', { name: 'Send a test alert' }).click();
    await page.getByTestId('test-results').getByText('No alert channel is enabled.').waitFor();

    await page.getByLabel('Send alerts to a webhook').check();
    await page.getByLabel('Webhook address', { exact: true }).fill('hooks.example');
    await page.getByLabel('Secret', { exact: true }).fill('hook-secret');
    await page.getByLabel(/^Send alerts by e-mail/).check();
    await page.getByLabel('Recipients', { exact: true }).fill('owner@shop.example, nobody');
    await page.getByRole('button', { name: 'Save' }).click();
    await toast('Correct the marked fields.').waitFor();
    for (const text of [
      'Enter an address that starts with http:// or https://.',
      'Enter the SMTP server.',
      'Enter a valid sender address.',
      'One of the recipients is not a valid e-mail address.',
    ])
      await page.getByText(text).waitFor();
    expect(await page.getByLabel('SMTP server', { exact: true }).getAttribute('aria-invalid')).toBe('true');

    await page.getByLabel('Webhook address', { exact: true }).fill(`${alerts.url}/hook`);
    await page.getByLabel(/^Send alerts by e-mail/).uncheck();
    await page.getByRole('button', { name: 'Save' }).click();
    await toast('Alert settings saved').waitFor();
    const stored = await api<{ webhook: unknown; email: { enabled: boolean; recipients: string[] } }>('/alerts');
    expect(stored.webhook).toEqual({ enabled: true, url: `${alerts.url}/hook`, secret: '********' });
    expect(stored.email).toMatchObject({ enabled: false, recipients: ['owner@shop.example', 'nobody'] });

    // Saved again untouched, the secret stays and is what the receiver gets.
    await page.reload();
    await page.getByText('A value is saved.').waitFor();
    expect(await page.getByLabel('Secret', { exact: true }).inputValue()).toBe('');
    await page.getByRole('button', { name: 'Save' }).click();
    await toast('Alert settings saved').waitFor();
    await page.getByRole('button', { name: 'Send a test alert' }).click();
    await page.getByTestId('test-results').getByText('✓ Webhook: Sent').waitFor({ timeout: 30_000 });
    const sent = alerts.received.filter((r) => r.url === '/hook');
    expect(sent).toHaveLength(1);
    expect(sent[0].headers['x-kestrova-secret']).toBe('hook-secret');
    expect(JSON.parse(sent[0].body)).toMatchObject({ event: 'test' });
  });

  it('switches to Polish at once, keeps it over a reload, and back', async () => {
    await go('/integrations');
    await page.getByRole('button', { name: 'PL' }).click();
    expect(await page.locator('main h1').textContent()).toBe('Integracje');
    expect(await page.title()).toBe('Integracje');
    expect(await page.getByRole('link', { name: 'Pulpit' }).count()).toBeGreaterThan(0);
    expect(await page.getAttribute('html', 'lang')).toBe('pl');
    await page.reload();
    await page.locator('main h1', { hasText: 'Integracje' }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem('locale'))).toBe('pl');
    await page.getByRole('button', { name: 'EN' }).click();
    expect(await page.locator('main h1').textContent()).toBe('Integrations');
  });

  it('navigates on a phone through the menu button', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    try {
      await go('/');
      expect(await page.getByRole('link', { name: 'Logs' }).isVisible()).toBe(false);
      await page.getByRole('button', { name: 'Menu' }).click();
      const menu = page.locator('#nav-narrow');
      await menu.getByRole('link', { name: 'Logs' }).click();
      await page.locator('main h1', { hasText: 'Integration log' }).waitFor();
      expect(await menu.isVisible()).toBe(false);
      expect(await page.getByRole('button', { name: 'Menu' }).getAttribute('aria-expanded')).toBe('false');
      await page.getByRole('button', { name: 'Menu' }).click();
      expect(await menu.locator('[aria-current="page"]').textContent()).toContain('Logs');
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  it('opens a deep link directly', async () => {
    await page.goto(`${server.url}/integrations/1`);
    await page.locator('main h1', { hasText: 'Edit integration' }).waitFor();
    expect(await page.getByLabel('Name', { exact: true }).inputValue()).toBe('AW XML → Shop PS');
    expect(await page.getByLabel('Wholesaler', { exact: true }).inputValue()).toBe('AW XML');
    expect(await page.title()).toBe('Edit integration');
  });

  it('asks for the API token when the server wants one and keeps it for the tab', async () => {
    const kToken = 'e2e-token';
    // Stands in for the server's token check: the binary under test runs without one.
    await page.route('**/api/**', (route) => {
      const sent = route.request().headers().authorization;
      if (route.request().url().endsWith('/api/health') || sent === `Bearer ${kToken}`) return route.continue();
      return route.fulfill({ status: 401, contentType: 'application/json', body: '{"code":"UNAUTHORIZED","message":"API token required"}' });
    });
    try {
      await page.goto(`${server.url}/`);
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      await page.getByLabel('API token', { exact: true }).fill('wrong');
      await page.getByRole('button', { name: 'Sign in' }).click();
      await page.getByText('The server did not accept this token.').waitFor();
      await page.getByRole('button', { name: 'PL' }).click();
      await page.getByRole('heading', { name: 'Logowanie' }).waitFor();
      await page.getByRole('button', { name: 'EN' }).click();
      await page.getByLabel('API token', { exact: true }).fill(kToken);
      await page.getByRole('button', { name: 'Sign in' }).click();
      await page.locator('main h1', { hasText: 'Dashboard' }).waitFor();
      await page.getByTestId('counters').getByText('3', { exact: true }).first().waitFor();
      await page.reload();
      await page.locator('main h1', { hasText: 'Dashboard' }).waitFor();
      expect(await page.evaluate(() => sessionStorage.getItem('kestrova.apiToken'))).toBe(kToken);
    } finally {
      await page.unroute('**/api/**');
      await page.evaluate(() => sessionStorage.clear());
    }
  });
});

const kScreens = [
  '/',
  '/wholesalers',
  '/wholesalers/create',
  '/wholesalers/3',
  '/wholesalers/1/products',
  '/platforms',
  '/platforms/create',
  '/platforms/1',
  '/price-tiers',
  '/price-tiers/create',
  '/price-tiers/1',
  '/integrations',
  '/integrations/create',
  '/integrations/1',
  '/integrations/1/products',
  '/integrations/1/preview',
  '/integrations/1/runs',
  '/integrations/1/runs/1',
  '/integrations/1/runs/3',
  '/logs',
  '/alerts',
];
const kWidths = [
  { name: 'wide', width: 1280, height: 800 },
  { name: 'narrow', width: 390, height: 844 },
];

describe('every screen', () => {
  it('has no serious or critical accessibility fault, in both languages and at both widths; screenshots each', { timeout: 600_000 }, async () => {
    const shots = join(kResultsDir, 'screenshots');
    mkdirSync(shots, { recursive: true });
    const faults: string[] = [];
    const impacts: Record<string, number> = {};
    let checks = 0;
    for (const size of kWidths) {
      await page.setViewportSize({ width: size.width, height: size.height });
      for (const locale of ['en', 'pl']) {
        await page.goto(`${server.url}/`);
        await page.evaluate((value) => localStorage.setItem('locale', value), locale);
        for (const path of kScreens) {
          await go(path);
          // Let the screen's loads answer before looking.
          await page.waitForLoadState('networkidle');
          await page.waitForFunction(() => !document.querySelector('[aria-busy="true"]'));
          const name = `${path === '/' ? 'dashboard' : path.slice(1).replaceAll('/', '-')}-${locale}-${size.name}.png`;
          await page.screenshot({ path: join(shots, name), fullPage: true });
          const result = await new AxeBuilder({ page }).analyze();
          checks += result.passes.length + result.violations.length;
          for (const violation of result.violations) {
            impacts[violation.impact ?? 'none'] = (impacts[violation.impact ?? 'none'] ?? 0) + 1;
            if (violation.impact === 'serious' || violation.impact === 'critical') {
              faults.push(`${path} ${locale} ${size.name}: ${violation.id} (${violation.impact}) ${violation.nodes.map((n) => n.target.join(' ')).join(', ')}`);
            }
          }
        }
      }
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.evaluate(() => localStorage.removeItem('locale'));
    console.log(`axe: ${kScreens.length * 4} screen views, ${checks} rule checks, violations by impact: ${JSON.stringify(impacts)}`);
    expect(faults).toEqual([]);
  });

  it('fetched nothing from outside the binary and raised no script error', () => {
    expect(foreignRequests).toEqual([]);
    expect(pageErrors).toEqual([]);
  });
});

describe('console files', () => {
  it('weigh at most 150 KB gzip-compressed, fonts and scripts included, all from the binary', async () => {
    const dist = resolve(import.meta.dirname, '../../dist');
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const entry of readdirSync(dir)) {
        const path = join(dir, entry);
        if (statSync(path).isDirectory()) walk(path);
        else files.push(path);
      }
    };
    walk(dist);
    let compressed = 0;
    for (const file of files) {
      const bytes = readFileSync(file);
      compressed += gzipSync(bytes, { level: 9 }).length;
      // What the binary serves is exactly what was built.
      const served = await fetch(`${server.url}/${file.slice(dist.length + 1)}`);
      expect(Buffer.from(await served.arrayBuffer()).equals(bytes), file).toBe(true);
    }
    console.log(`console files: ${files.length}, ${(compressed / 1024).toFixed(1)} KB gzip-compressed`);
    expect(compressed).toBeLessThanOrEqual(150 * 1024);
    const html = readFileSync(join(dist, 'index.html'), 'utf8');
    expect(html).not.toMatch(/(src|href)="(https?:)?\/\//);
  });
});
