// Starts the built binary on a fresh catalogue and a headless Chromium.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, renameSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext } from 'playwright-core';

const kWebDir = resolve(import.meta.dirname, '../..');
export const kBinary = process.env.KESTROVA_BINARY ?? resolve(kWebDir, '../build/kestrova');
// Left behind by the run for people to look at; not committed.
export const kResultsDir = resolve(kWebDir, 'test-results');

export async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as { port: number };
  await new Promise((done) => server.close(done));
  return port;
}

export interface RunningServer {
  url: string;
  dir: string;
  output: () => string;
  stop(): Promise<void>;
  // Stops the server and moves its catalogue file to `target` before the
  // temporary folder goes.
  stopKeeping(database: string, target: string): Promise<void>;
}

export async function startServer(env: Record<string, string> = {}, prepare?: (dir: string) => void): Promise<RunningServer> {
  const dir = mkdtempSync(join(tmpdir(), 'kestrova-e2e-'));
  mkdirSync(join(dir, 'logs'));
  prepare?.(dir);
  const port = await freePort();
  let output = '';
  const child: ChildProcess = spawn(kBinary, [], {
    cwd: dir,
    env: {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      TZ: process.env.TZ ?? 'Europe/Warsaw',
      KESTROVA_SERVER_HOST: '127.0.0.1',
      KESTROVA_SERVER_PORT: String(port),
      KESTROVA_DATABASE_PATH: join(dir, 'kestrova.db'),
      KESTROVA_SECRET_KEY_FILE: join(dir, 'secret.key'),
      KESTROVA_FILE_LOGGER_FILENAME: join(dir, 'logs', 'kestrova.log'),
      KESTROVA_UPDATE_SERVER_URL: 'http://127.0.0.1:1',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout?.on('data', (chunk) => (output += chunk));
  child.stderr?.on('data', (chunk) => (output += chunk));
  const url = `http://127.0.0.1:${port}`;

  const deadline = Date.now() + 30_000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`kestrova ended at start:\n${output}`);
    try {
      if ((await fetch(`${url}/api/health`)).ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error(`kestrova did not answer:\n${output}`);
    await new Promise((done) => setTimeout(done, 100));
  }

  async function end() {
    if (child.exitCode !== null) return;
    const ended = new Promise((done) => child.once('exit', done));
    child.kill('SIGTERM');
    await ended;
  }

  return {
    url,
    dir,
    output: () => output,
    async stop() {
      await end();
      rmSync(dir, { recursive: true, force: true });
    },
    async stopKeeping(database, target) {
      await end();
      renameSync(database, target);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Debian's Chromium with a fresh profile; the flags keep it off the network.
export async function startBrowser(): Promise<{ context: BrowserContext; close(): Promise<void> }> {
  const profile = mkdtempSync(join(tmpdir(), 'kestrova-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1280, height: 800 },
    locale: 'en-GB',
    timezoneId: 'Europe/Warsaw',
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
