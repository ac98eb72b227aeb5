-- Generated catalogue for the API benchmark, written into the schema the
-- server created. Sizes come in as CLI parameters: @products, @logs,
-- @mappings. Names are "<noun> <brand> KX<n>": each noun is in 1 of 20
-- names, each KX code in one. Times run back from now, one product a second
-- and one log line every three seconds, newest first by id.
PRAGMA journal_mode = DELETE;
PRAGMA synchronous = OFF;
BEGIN;

INSERT INTO wholesalers (id, name, type, config, created_at, updated_at) VALUES
  (1, 'Bench wholesaler A', 'aw_narzedzia_json', '{}', '2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00'),
  (2, 'Bench wholesaler B', 'aw_narzedzia_xml', '{}', '2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00');
INSERT INTO platforms (id, name, type, config, created_at, updated_at) VALUES
  (1, 'Bench shop', 'prestashop', '{}', '2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00');
-- Disabled and unscheduled: nothing runs while the benchmark measures.
INSERT INTO integrations (id, name, wholesaler_id, platform_id, is_enabled, status, config, run_count,
                          created_at, updated_at)
  SELECT value, 'Bench integration ' || value, 1 + value % 2, 1, 0, 'idle', '{}', 0,
         '2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00'
  FROM (WITH RECURSIVE s(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM s WHERE value < 4)
        SELECT value FROM s);

CREATE TEMP TABLE nouns (i INTEGER PRIMARY KEY, word TEXT);
INSERT INTO nouns VALUES
  (0, 'Wiertarka'), (1, 'Szlifierka'), (2, 'Wkretarka'), (3, 'Pilarka'), (4, 'Mlotowiertarka'),
  (5, 'Frezarka'), (6, 'Strug'), (7, 'Kompresor'), (8, 'Spawarka'), (9, 'Odkurzacz'),
  (10, 'Zakretarka'), (11, 'Nozyce'), (12, 'Klucz'), (13, 'Poziomica'), (14, 'Dalmierz'),
  (15, 'Imadlo'), (16, 'Szczypce'), (17, 'Mlotek'), (18, 'Lutownica'), (19, 'Opalarka');
CREATE TEMP TABLE brands (i INTEGER PRIMARY KEY, word TEXT);
INSERT INTO brands VALUES
  (0, 'Makita'), (1, 'Bosch'), (2, 'DeWalt'), (3, 'Metabo'), (4, 'Stanley'), (5, 'Yato'), (6, 'Graphite');

INSERT INTO products (id, wholesaler_id, wholesaler_product_id, sku, name, description, manufacturer,
                      ean, weight, width, height, depth, image_urls, price, currency, stock,
                      attributes, created_at, updated_at)
  WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < @products)
  SELECT n, 1 + n % 2, 'AW-' || n, printf('SKU-%07d', n),
         nouns.word || ' ' || brands.word || ' KX' || n,
         'Narzedzie ' || nouns.word || ' marki ' || brands.word
           || ', solidna obudowa, dwa akumulatory w zestawie, walizka transportowa, gwarancja 24 miesiace. Model KX'
           || n || '.',
         brands.word, printf('590%010d', n), 0.5 + (n % 50) / 10.0, 10 + n % 30, 20 + n % 40,
         5 + n % 20,
         'https://img.example.test/p/' || n || '/1.jpg https://img.example.test/p/' || n || '/2.jpg',
         round(9.99 + (n % 5000) * 1.37, 2), 'PLN', n % 40,
         '{"napiecie":"18V","kolor":"' || brands.word || '","waga_kg":' || (n % 9) || '}',
         strftime('%Y-%m-%d %H:%M:%S', 'now', '-' || (n + 86400) || ' seconds') || '+00:00',
         strftime('%Y-%m-%d %H:%M:%S', 'now', '-' || (@products - n) || ' seconds') || '+00:00'
  FROM s JOIN nouns ON nouns.i = n % 20 JOIN brands ON brands.i = n % 7;

-- Four integrations, each mapping the same leading products.
INSERT INTO integration_products (integration_id, product_id, platform_product_id, price, currency,
                                  quantity, created_at, updated_at)
  WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < @mappings - 1)
  SELECT 1 + n % 4, 1 + n / 4, 'PS-' || n, printf('%.2f', (n % 7000) * 1.13), 'PLN', n % 7,
         '2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00'
  FROM s;

CREATE TEMP TABLE levels (i INTEGER PRIMARY KEY, level TEXT);
INSERT INTO levels VALUES
  (0, 'info'), (1, 'info'), (2, 'info'), (3, 'info'), (4, 'info'), (5, 'info'), (6, 'info'),
  (7, 'info'), (8, 'info'), (9, 'info'), (10, 'info'), (11, 'info'), (12, 'info'), (13, 'info'),
  (14, 'success'), (15, 'success'), (16, 'success'), (17, 'warn'), (18, 'warn'), (19, 'error');

INSERT INTO integration_logs (id, integration_id, level, message, strategy_type, metadata, error,
                              duration, created_at)
  WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < @logs)
  SELECT n, 1 + n % 4, levels.level,
         CASE levels.level WHEN 'error' THEN 'Synchronizacja przerwana: blad platformy przy produkcie '
                           ELSE 'Zsynchronizowano partie produktow od ' END || (n % 50000),
         'full_sync',
         '{"batch":' || (n % 100) || ',"processed":' || (n % 1000) || ',"skipped":' || (n % 13) || '}',
         CASE levels.level WHEN 'error' THEN '{"message":"HTTP 503 from the shop","attempt":3}' END,
         n % 60000,
         strftime('%Y-%m-%d %H:%M:%S', 'now', '-' || ((@logs - n) * 3) || ' seconds') || '+00:00'
  FROM s JOIN levels ON levels.i = n % 20;

COMMIT;
PRAGMA journal_mode = WAL;
