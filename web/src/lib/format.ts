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
