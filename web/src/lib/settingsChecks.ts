// The checks a wholesaler form makes before it saves. Each failure names the
// text for the error box and, where it differs, for the toast.
import type { Config } from '../api/types';
import { isFilled } from './secrets';

export interface CheckFailure {
  text: string;
  toast?: string;
  // A translation key rather than a fixed text.
  translated?: boolean;
}

export function checkWholesaler(
  type: string,
  config: Config,
  options: { form: 'new' | 'edit' },
): CheckFailure | undefined {
  if (type === 'aw_narzedzia_xml' && !isFilled(config, 'feedUrl')) {
    return { text: 'errors.feedUrlRequired', translated: true };
  }
  if (type === 'aw_narzedzia_json' && options.form === 'new' && !isFilled(config, 'token')) {
    return { text: 'API Token jest wymagany', toast: 'API Token jest wymagany dla AW Narzędzia JSON' };
  }
  if (type === 'subiekt_gt_mssql') {
    if (!isFilled(config, 'server') || !isFilled(config, 'database') || !isFilled(config, 'authType')) {
      return { text: 'Serwer, baza danych i typ autentykacji są wymagane' };
    }
    if (config.authType === 'sql_server' && !isFilled(config, 'username')) {
      return { text: 'Username jest wymagany dla SQL Server Authentication' };
    }
  }
  return undefined;
}

export function checkPlatform(type: string, config: Config, saved: ReadonlySet<string> = new Set()): string | undefined {
  if (type === 'ido-sell' && (!isFilled(config, 'domain') || !isFilled(config, 'token', saved))) {
    return 'errors.idoSellConfigRequired';
  }
  if (type === 'prestashop' && (!isFilled(config, 'baseUrl') || !isFilled(config, 'apiKey', saved))) {
    return 'errors.prestashopConfigRequired';
  }
  return undefined;
}
