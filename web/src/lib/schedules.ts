// Quick choices of the schedule field: cron text and its label.
export const kScheduleChoices = [
  { cron: '*/5 * * * *', label: 'Every 5 minutes' },
  { cron: '*/15 * * * *', label: 'Every 15 minutes' },
  { cron: '0 * * * *', label: 'Every hour' },
  { cron: '0 */6 * * *', label: 'Every 6 hours' },
  { cron: '0 0 * * *', label: 'Daily at midnight' },
  { cron: '0 0 * * 1', label: 'Weekly on Monday' },
  { cron: '0 0 1 * *', label: 'Monthly on 1st' },
] as const;
