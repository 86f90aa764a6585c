// The colour theme chosen in the application, kept in browser storage.
export const THEME_KEY = 'vexa.appTheme';

export function applyTheme() {
  const theme = localStorage.getItem(THEME_KEY) === 'light' ? 'light' : 'dark';
  document.documentElement.dataset.theme = theme;
}

export function setTheme(theme) {
  localStorage.setItem(THEME_KEY, theme);
  applyTheme();
}
