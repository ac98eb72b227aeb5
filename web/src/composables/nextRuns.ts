import { reactive, ref } from 'vue';
import { FetchError, type Request } from '../api/request';
import type { Integration, Schedule } from '../api/types';

// Next run times from GET /api/integrations/{id}/schedule. A server without
// that endpoint answers its plain 404; the console then stops asking and
// shows nothing. A time is asked again only when what decides it changes.
export function useNextRuns(request: Request) {
  const times = reactive(new Map<number, string>());
  const supported = ref(true);
  const asked = new Map<number, string>();

  async function ask(id: number) {
    try {
      const answer = await request<Schedule>(`/integrations/${id}/schedule`);
      if (answer.next_run_at) times.set(id, answer.next_run_at);
      else times.delete(id);
    } catch (error) {
      times.delete(id);
      if (error instanceof FetchError && error.status === 404 && !('code' in error.data)) supported.value = false;
    }
  }

  function update(integrations: readonly Integration[]) {
    for (const integration of integrations) {
      if (!supported.value) return;
      const basis = `${integration.schedule}|${integration.is_enabled}|${integration.last_run_at}|${integration.status}`;
      if (asked.get(integration.id) === basis) continue;
      asked.set(integration.id, basis);
      if (integration.schedule) void ask(integration.id);
      else times.delete(integration.id);
    }
  }

  return { times, supported, update };
}
