export interface NavItem {
  path: string;
  label: string;
}

export const kNavItems: readonly NavItem[] = [
  { path: '/', label: 'nav.dashboard' },
  { path: '/wholesalers', label: 'nav.wholesalers' },
  { path: '/platforms', label: 'nav.platforms' },
  { path: '/price-tiers', label: 'nav.priceTiers' },
  { path: '/integrations', label: 'nav.integrations' },
  { path: '/logs', label: 'nav.logs' },
  { path: '/alerts', label: 'nav.alerts' },
];

// The dashboard is current only on the root path; every other item on its
// own path and everything below it.
export function isCurrent(itemPath: string, currentPath: string): boolean {
  if (itemPath === '/') return currentPath === '/' || currentPath === '';
  return currentPath.startsWith(itemPath);
}
