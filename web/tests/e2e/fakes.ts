// Outside services for the end-to-end run: real HTTP servers on 127.0.0.1
// that record what they receive.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface Received {
  method: string;
  url: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

export interface FakeServer {
  url: string;
  received: Received[];
  close(): Promise<void>;
}

type Answer = (request: Received, response: ServerResponse) => void | Promise<void>;

export async function startFake(answer: Answer): Promise<FakeServer> {
  const received: Received[] = [];
  const server: Server = createServer(async (request: IncomingMessage, response) => {
    const chunks: Buffer[] = [];
    for await (const chunk of request) chunks.push(chunk as Buffer);
    const record = { method: request.method ?? '', url: request.url ?? '', headers: request.headers, body: Buffer.concat(chunks).toString() };
    received.push(record);
    await answer(record, response);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    received,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

// The update server: publishes a version newer than any build.
export function updateServer(version: string) {
  return startFake((request, response) => {
    if (request.url !== '/kestrova/version.json') {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end(
      JSON.stringify({
        version,
        downloadUrl: `https://updates.example/kestrova/Kestrova-${version}.exe`,
        fileName: `Kestrova-${version}.exe`,
        size: 1048576,
        date: '2026-06-01',
      }),
    );
  });
}

export const kFeedProducts = [
  { numer: 'AW-1', sku: 'WK-18', name: 'Wkrętarka 18V', ean: '5901234123457', price: '12,5', stock: '4', images: 3 },
  { numer: 'AW-2', sku: 'SZ-125', name: 'Szlifierka kątowa 125 mm', ean: '5901234123464', price: '249,99', stock: '0', images: 1 },
  { numer: 'AW-3', sku: 'PI-55', name: 'Pilarka tarczowa', ean: '5901234123471', price: '0', stock: '2', images: 0 },
];

// An AW Narzędzia XML feed that answers after `delay` milliseconds, so a run
// stays "running" long enough to be seen.
export function feedServer(delay: () => number) {
  const products = kFeedProducts
    .map(
      (p) =>
        `<produkt><numer>${p.numer}</numer><indeks_katalogowy>${p.sku}</indeks_katalogowy><nazwa>${p.name}</nazwa>` +
        `<kod_kreskowy>${p.ean}</kod_kreskowy><cena_tylko_netto>${p.price}</cena_tylko_netto><vat>23</vat>` +
        `<stan_liczbowy>${p.stock}</stan_liczbowy><zdjecia_list>` +
        Array.from({ length: p.images }, (_, i) => `<zdjecie>https://img.example/${p.numer}/${i}.jpg</zdjecie>`).join('') +
        `</zdjecia_list></produkt>`,
    )
    .join('\n');
  const body = `<?xml version="1.0" encoding="UTF-8"?>\n<produkty>\n${products}\n</produkty>\n`;
  return startFake(async (_request, response) => {
    await new Promise((resolve) => setTimeout(resolve, delay()));
    response.writeHead(200, { 'Content-Type': 'application/xml' });
    response.end(body);
  });
}

// A PrestaShop webservice that lets the key read its (empty) product list
// but refuses every write, so each product of a run ends as a sync error
// while a preview and a connection check get their answers.
export function brokenShop() {
  return startFake((request, response) => {
    if (request.method === 'GET' && request.url.startsWith('/api/products')) {
      response.writeHead(200, { 'Content-Type': 'text/xml;charset=utf-8' });
      response.end('<?xml version="1.0" encoding="UTF-8"?>\n<prestashop><products></products></prestashop>');
      return;
    }
    response.writeHead(503, { 'Content-Type': 'text/plain' });
    response.end('Service Unavailable');
  });
}

// A webhook receiver that takes every alert.
export function alertReceiver() {
  return startFake((_request, response) => {
    response.writeHead(204).end();
  });
}
