// Records of the REST API as the console reads them.
import type { TierRule } from '../lib/priceTier';

export type Config = Record<string, unknown>;

export interface Wholesaler {
  id: number;
  name: string;
  type: string;
  config: Config | null;
  description: string;
  last_processed_at: string | null;
  created_at: string;
  updated_at: string;
}

export interface Platform {
  id: number;
  name: string;
  type: string;
  config: Config | null;
  description: string;
  created_at: string;
  updated_at: string;
}

export interface PriceTier {
  id: number;
  name: string;
  description: string;
  tiers: TierRule[] | null;
  created_at: string;
  updated_at: string;
}

interface Related {
  id: number;
  name: string;
  type?: string;
}

export interface Integration {
  id: number;
  name: string;
  wholesaler_id: number;
  platform_id: number;
  price_tier_id: number;
  is_enabled: boolean;
  status: string;
  config: Config | null;
  schedule: string;
  last_run_at: string;
  run_count: number;
  created_at: string;
  updated_at: string;
  wholesaler?: Related;
  platform?: Related;
  price_tier?: Related;
}

export interface IntegrationRequest {
  name: string;
  wholesalerId: number;
  platformId: number;
  priceTierId: number | null;
  schedule: string;
  isEnabled: boolean;
  config: Config;
}

export interface Product {
  id: number;
  wholesaler_id: number;
  wholesaler_product_id: string;
  sku: string | null;
  name: string | null;
  ean: string | null;
  image_urls: string | null;
  price: number | null;
  stock: number | null;
  updated_at: string;
}

export interface ProductPage {
  data: Product[];
  pagination: { page: number; limit: number; total: number };
}

export interface IntegrationProduct {
  id: number;
  integration_id: number;
  product_id: number;
  platform_product_id: string;
  price: string;
  currency: string;
  quantity: number;
  product_name: string;
  product_sku: string;
  created_at: string;
  updated_at: string;
}

export interface Page<T> {
  data: T[];
  total: number;
  page: number;
  per_page: number;
  total_pages: number;
}

export interface LogError {
  message?: string;
  created?: number;
  updated?: number;
  failed?: number;
  mapped?: number;
  errors?: { wholesaler_product_id?: string; message?: string }[];
}

export interface LogEntry {
  id: number;
  integration_id: number;
  level: string;
  message: string;
  error: LogError;
  duration: number;
  created_at: string;
}

export interface Stats {
  wholesalers?: number;
  platforms?: number;
  integrations?: number;
  recentErrors?: number;
  totalProducts?: number;
  priceRanges?: { min: number; max: number | null; count: number }[];
  availability?: { available: number; unavailable: number };
}

export interface VersionInfo {
  version?: string;
  downloadUrl?: string;
  fileName?: string;
  size?: number;
  date?: string;
}

export interface Schedule {
  schedule: string;
  next_run_at: string;
}

export interface Warehouse {
  id: number;
  name: string;
}

// POST /api/wholesalers|platforms[/{id}]/check.
export interface CheckOutcome {
  ok: boolean;
  code: string;
  message: string;
}

export interface PlannedChange {
  kind: 'create' | 'update' | 'zero';
  product_id: number;
  sku: string;
  name: string;
  old_price: number | null;
  new_price: number | null;
  old_stock: number | null;
  new_stock: number | null;
}

// POST /api/integrations/{id}/preview.
export interface SyncPreview {
  changes: PlannedChange[];
  excluded: number;
  fetched: number;
  missing: number;
  previous_fetched: number | null;
  shrink_guard_percent: number;
  shrink_guard_stops_run: boolean;
  to_create: number;
  to_update_both: number;
  to_update_price: number;
  to_update_stock: number;
  to_zero: number;
  unchanged: number;
  write_requests: number;
  write_requests_by_kind: Record<string, number>;
  zeroing_held_back: boolean;
}

export type RunOutcome = 'running' | 'succeeded' | 'failed' | 'stopped' | 'blocked';
export type RunTrigger = 'schedule' | 'api' | 'preview';
export type ChangeKind = 'created' | 'price' | 'stock' | 'price_stock' | 'zeroed' | 'failed';

// One run of an integration, from GET /api/runs and its neighbours.
export interface Run {
  id: number;
  integration_id: number;
  // The integration's current name; "" once it is deleted.
  integration_name: string;
  trigger: RunTrigger;
  outcome: RunOutcome;
  started_at: string;
  // "" and 0 while the run goes on.
  ended_at: string;
  duration_ms: number;
  fetched: number;
  created: number;
  updated: number;
  zeroed: number;
  failed: number;
  requests: number;
  message: string;
}

export interface RunChange {
  id: number;
  product_id: number | null;
  shop_product_id: string | null;
  name: string | null;
  sku: string | null;
  ean: string | null;
  kind: ChangeKind;
  // The old values are what was last sent to the shop, null when never sent.
  old_price: number | null;
  new_price: number | null;
  old_stock: number | null;
  new_stock: number | null;
  error: string | null;
}

// GET /api/runs/{id}/changes: a page of the filtered changes and the whole
// run's count of each kind.
export interface RunChangePage extends Page<RunChange> {
  counts: Record<ChangeKind, number>;
}

export interface AlertSettings {
  webhook: { enabled: boolean; url: string; secret: string };
  email: {
    enabled: boolean;
    server: string;
    port: number;
    user: string;
    password: string;
    sender: string;
    recipients: string[];
    language: 'pl' | 'en';
  };
  // Only in answers: the base of the links an alert carries.
  console_url?: string;
}

// POST /api/alerts/test.
export interface AlertTestAnswer {
  ok: boolean;
  results: { channel: 'webhook' | 'email'; ok: boolean; message: string }[];
  message?: string;
}
