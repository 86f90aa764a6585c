// The single-page application: navigation, history routing and pages.
import './shell/style.js';
import { applyTheme, setTheme } from './shell/theme.js';
import { h } from './shell/dom.js';
import { PAGES, matchRoute, documentTitle } from './pages/routes.js';
import { renderOverview } from './pages/overview.js';
import { renderScreenList } from './pages/screens.js';
import { renderScreenPage } from './screen/screenPage.js';
import { renderTags } from './pages/tags.js';
import { renderSettings } from './pages/settings.js';
import { renderAlarms } from './pages/alarms.js';
import { renderHistory } from './pages/history.js';
import { renderAi } from './pages/ai.js';
import { renderOee } from './pages/oee.js';
import { renderPluginPage } from './shell/pluginView.js';
import { renderPlugins } from './pages/plugins.js';
import { quickAskPanel } from './pages/quickAsk.js';
import { hasUnsavedDialog } from './pages/kit.js';
import { loadServerZone, serverClock } from './shell/zone.js';
import { startAnnunciator } from './shell/annunciator.js';
import { ackDialog } from './pages/alarmForms.js';
import { onServerBack } from './shell/reconnect.js';
import { whoAmI, showSignIn, accountLine } from './shell/signIn.js';

applyTheme();
const app = document.getElementById('app');
const nav = h('nav', { class: 'nav' });
const header = h('header', { class: 'page-head' });
const main = h('main', { class: 'page-body' });
const shellTools = h('div', { class: 'shell-tools' },
  serverClock(),
  h('button', {
    class: 'theme-toggle',
    onclick: () => setTheme(document.documentElement.dataset.theme === 'light' ? 'dark' : 'light'),
  }, '切换主题'));
const content = h('section', { class: 'content' }, header, main);
app.replaceChildren(
  h('aside', { class: 'sidebar' },
    h('a', { class: 'brand', href: '/', 'data-link': '' }, h('img', { src: '/favicon.svg', alt: '' }), 'Orvanta'),
    nav,
    quickAskPanel({ navigate }),
    shellTools),
  content,
);

for (const pg of PAGES) {
  nav.append(h('a', { href: pg.path, 'data-link': '', 'data-page': pg.key }, pg.nav));
}

const annunciator = startAnnunciator({
  navLink: nav.querySelector('[data-page="alarms"]'),
  shell: shellTools,
  content,
  onView: () => navigate('/alarms'),
  onAck: (alarm, done) => ackDialog({ alarm, onDone: done }),
});
const setDocumentTitle = (t) => (document.title = annunciator.title(documentTitle(t)));

let teardown = null;

export function navigate(path) {
  if (path !== location.pathname + location.search) history.pushState(null, '', path);
  render();
}

function render() {
  teardown?.();
  teardown = null;
  // A dialog belongs to the page that opened it.
  for (const d of document.querySelectorAll('.dlg-back')) d.dispatchEvent(new CustomEvent('page-leave'));
  const route = matchRoute(location.pathname);
  setDocumentTitle(route.title);
  for (const a of nav.children) a.classList.toggle('active', a.dataset.page === route.page.key);
  header.replaceChildren(h('h1', {}, route.title));
  if (route.page.desc) header.append(h('p', { class: 'page-desc' }, route.page.desc));
  main.replaceChildren();
  main.dataset.page = route.page.key;
  const ctx = { navigate, setTitle: setDocumentTitle };
  switch (route.page.key) {
    case 'overview':
      teardown = renderOverview(main, ctx);
      break;
    case 'screens':
      teardown = route.param ? renderScreenPage(main, route.param, ctx) : renderScreenList(main, ctx);
      break;
    case 'tags':
      teardown = renderTags(main, ctx);
      break;
    case 'alarms':
      teardown = renderAlarms(main, ctx);
      break;
    case 'settings':
      teardown = renderSettings(main, ctx);
      break;
    case 'history':
      teardown = renderHistory(main, ctx);
      break;
    case 'ai':
      teardown = renderAi(main, ctx);
      break;
    case 'oee':
      teardown = renderOee(main, ctx);
      break;
    case 'plugins':
      if (route.param) teardown = renderPluginPage(main, route.param);
      else teardown = renderPlugins(main, ctx);
      break;
  }
}

document.addEventListener('click', (ev) => {
  const a = ev.target.closest?.('a[data-link]');
  if (!a || ev.button !== 0 || ev.metaKey || ev.ctrlKey || ev.shiftKey) return;
  ev.preventDefault();
  navigate(a.getAttribute('href'));
});
window.addEventListener('popstate', render);
// A page that found no server is drawn again, reading all it shows, once
// the server is back; a dialog with unsaved input is not taken away.
onServerBack(() => {
  if (!hasUnsavedDialog()) render();
});
// With access on, nobody signed in sees the sign-in form and no page; the
// times the pages show are written in the server's zone.
whoAmI().then((me) => {
  if (me?.enabled && !me.signed_in) {
    showSignIn();
    return;
  }
  if (me?.enabled) document.querySelector('.sidebar .theme-toggle')?.before(accountLine(me));
  loadServerZone().finally(render);
});
