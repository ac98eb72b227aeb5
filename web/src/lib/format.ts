// Times and amounts as the screens show them.

function parse(value: string | null | undefined): Date | undefined {
  if (!value) return undefined;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? undefined : date;
}

// Date and time in Polish style, whatever the console's language.
export function polishDateTime(value: string | null | undefined): string {
  return parse(value)?.toLocaleString('pl-PL') ?? '-';
}

// Date, hour and minute in the given language.
export function dateTimeMinutes(value: string | null | undefined, locale: string): string {
  const date = parse(value);
  if (!date) return '—';
  return date.toLocaleString(locale, { dateStyle: 'short', timeStyle: 'short' });
}

// Date and time with seconds in the given language.
export function dateTimeSeconds(value: string | null | undefined, locale: string): string {
  const date = parse(value);
  if (!date) return '—';
  return date.toLocaleString(locale, { dateStyle: 'short', timeStyle: 'medium' });
}

export function twoDecimals(value: number): string {
  return value.toFixed(2);
}

// A price with two decimals in the language's own style (12,50 in Polish).
export function amount(value: number, locale: string): string {
  return value.toLocaleString(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

// How long something took: "850 ms", "42 s", "3 min 05 s", "1 h 02 min".
export function duration(milliseconds: number): string {
  if (!Number.isFinite(milliseconds) || milliseconds < 0) return '—';
  if (milliseconds < 1000) return `${Math.round(milliseconds)} ms`;
  const seconds = Math.round(milliseconds / 1000);
  if (seconds < 60) return `${seconds} s`;
  const pad = (value: number) => String(value).padStart(2, '0');
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} min ${pad(seconds % 60)} s`;
  return `${Math.floor(minutes / 60)} h ${pad(minutes % 60)} min`;
}
