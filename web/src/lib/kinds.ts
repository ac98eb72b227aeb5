// The wholesaler and platform types the console can set up.

export const kWholesalerTypes = [
  { key: 'aw_narzedzia_xml', label: 'AW Narzędzia (XML)' },
  { key: 'aw_narzedzia_json', label: 'AW Narzędzia (JSON)' },
  // Shown through the translation table.
  { key: 'subiekt_gt_mssql', label: '' },
] as const;

export const kPlatformTypes = [
  { key: 'ido-sell', label: 'IdoSell' },
  { key: 'prestashop', label: 'PrestaShop' },
] as const;

export const kPriceLevels = Array.from({ length: 10 }, (_, i) => ({ value: i + 1, label: `Cena ${i + 1}` }));

export const kDefaultSqlPort = 1433;
