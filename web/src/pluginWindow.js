// Entry of the plug-in window: one plug-in's page alone.
import './shell/style.js';
import { applyTheme, THEME_KEY } from './shell/theme.js';
import { renderPluginPage } from './shell/pluginView.js';

applyTheme();
window.addEventListener('storage', (ev) => {
  if (ev.key === THEME_KEY) applyTheme();
});
renderPluginPage(document.getElementById('app'), new URLSearchParams(location.search).get('id') ?? '');
