import { createRouter, createWebHistory } from 'vue-router';
import DashboardView from './views/DashboardView.vue';
import AlertSettings from './views/alerts/AlertSettings.vue';
import IntegrationCreate from './views/integrations/IntegrationCreate.vue';
import IntegrationEdit from './views/integrations/IntegrationEdit.vue';
import IntegrationList from './views/integrations/IntegrationList.vue';
import IntegrationPreview from './views/integrations/IntegrationPreview.vue';
import IntegrationProducts from './views/integrations/IntegrationProducts.vue';
import IntegrationRuns from './views/integrations/IntegrationRuns.vue';
import LogView from './views/logs/LogView.vue';
import PlatformCreate from './views/platforms/PlatformCreate.vue';
import PlatformEdit from './views/platforms/PlatformEdit.vue';
import PlatformList from './views/platforms/PlatformList.vue';
import PriceTierForm from './views/priceTiers/PriceTierForm.vue';
import PriceTierList from './views/priceTiers/PriceTierList.vue';
import RunView from './views/runs/RunView.vue';
import WholesalerCreate from './views/wholesalers/WholesalerCreate.vue';
import WholesalerEdit from './views/wholesalers/WholesalerEdit.vue';
import WholesalerList from './views/wholesalers/WholesalerList.vue';
import WholesalerProducts from './views/wholesalers/WholesalerProducts.vue';

// Record ids are numbers; the screens read them as props.
const id = (route: { params: Record<string, unknown> }) => ({ id: Number(route.params.id) });
const runId = (route: { params: Record<string, unknown> }) => ({ id: Number(route.params.id), runId: Number(route.params.runId) });

export const router = createRouter({
  history: createWebHistory(),
  routes: [
    { path: '/', component: DashboardView },
    { path: '/wholesalers', component: WholesalerList },
    { path: '/wholesalers/create', component: WholesalerCreate },
    { path: '/wholesalers/:id(\\d+)', component: WholesalerEdit, props: id },
    { path: '/wholesalers/:id(\\d+)/products', component: WholesalerProducts, props: id },
    { path: '/platforms', component: PlatformList },
    { path: '/platforms/create', component: PlatformCreate },
    { path: '/platforms/:id(\\d+)', component: PlatformEdit, props: id },
    { path: '/price-tiers', component: PriceTierList },
    { path: '/price-tiers/create', component: PriceTierForm },
    { path: '/price-tiers/:id(\\d+)', component: PriceTierForm, props: id },
    { path: '/integrations', component: IntegrationList },
    { path: '/integrations/create', component: IntegrationCreate },
    { path: '/integrations/:id(\\d+)', component: IntegrationEdit, props: id },
    { path: '/integrations/:id(\\d+)/products', component: IntegrationProducts, props: id },
    { path: '/integrations/:id(\\d+)/preview', component: IntegrationPreview, props: id },
    { path: '/integrations/:id(\\d+)/runs', component: IntegrationRuns, props: id },
    { path: '/integrations/:id(\\d+)/runs/:runId(\\d+)', component: RunView, props: runId },
    { path: '/logs', component: LogView },
    { path: '/alerts', component: AlertSettings },
    { path: '/:rest(.*)*', redirect: '/' },
  ],
  scrollBehavior: () => ({ top: 0 }),
});
