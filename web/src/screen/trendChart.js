// The trend panel's chart: one Chart.js line chart per screen page, kept
// across frames and fed with the samples of each new frame.
import { Chart, LineController, LineElement, PointElement, LinearScale, CategoryScale, Legend, Tooltip } from 'chart.js';
import { h } from '../shell/dom.js';
import { pointText } from './live.js';

Chart.register(LineController, LineElement, PointElement, LinearScale, CategoryScale, Legend, Tooltip);

const COLORS = ['#38bdf8', '#f472b6', '#a3e635', '#fbbf24', '#c084fc'];
const numeric = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

function seriesOf(trend, frame) {
  return (trend.series ?? []).map((id, i) => {
    const samples = frame?.trends?.[id] ?? [];
    return { id, label: frame?.points?.[id]?.label ?? id, color: COLORS[i % COLORS.length], samples };
  });
}

export class TrendChart {
  constructor() {
    this.canvas = h('canvas', { class: 'trend-canvas', 'aria-label': '趋势曲线' });
    this.values = h('div', { class: 'trend-values' });
    this.title = h('h3', {});
    this.el = h('section', { class: 'panel', 'data-panel': 'trend' }, this.title,
      h('div', { class: 'trend-box' }, this.canvas), this.values);
    this.chart = null;
  }

  update(trend, frame) {
    this.title.textContent = trend.title || '趋势';
    const series = seriesOf(trend, frame);
    const length = Math.max(0, ...series.map((s) => s.samples.length));
    const labels = Array.from({ length }, (_, i) => {
      const withTime = series.find((s) => s.samples[i]?.t);
      return withTime ? String(withTime.samples[i].t) : String(i + 1);
    });
    const datasets = series.map((s) => ({
      label: s.label,
      data: s.samples.map((x) => numeric(x?.v)),
      borderColor: s.color,
      backgroundColor: s.color,
      borderWidth: 2,
      pointRadius: 0,
      tension: 0.3,
      spanGaps: true,
    }));
    this.el.dataset.series = String(series.length);
    this.el.dataset.samples = String(length);
    this.values.replaceChildren(...series.map((s) => h('div', { class: 'trend-row', 'data-series': s.id },
      h('span', { class: 'trend-name', style: `color:${s.color}` }, s.label),
      h('span', { class: 'num' }, pointText(frame?.points?.[s.id])))));
    if (!this.chart) {
      this.chart = new Chart(this.canvas, {
        type: 'line',
        data: { labels, datasets },
        options: {
          animation: false,
          responsive: true,
          maintainAspectRatio: false,
          plugins: { legend: { display: false }, tooltip: { intersect: false, mode: 'index' } },
          scales: {
            x: { ticks: { color: '#8a9bb8', maxTicksLimit: 4, font: { size: 10 } }, grid: { color: 'rgba(138,155,184,0.12)' } },
            y: { ticks: { color: '#8a9bb8', font: { size: 10 } }, grid: { color: 'rgba(138,155,184,0.12)' } },
          },
        },
      });
      return;
    }
    this.chart.data.labels = labels;
    this.chart.data.datasets = datasets;
    this.chart.update('none');
  }

  destroy() {
    this.chart?.destroy();
    this.chart = null;
  }
}
