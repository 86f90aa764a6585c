// The client-side pages: path, navigation label, title and description.
export const PAGES = [
  { key: 'overview', path: '/overview', nav: '总览', title: '工程总览', desc: '' },
  { key: 'screens', path: '/screens', nav: '画面', title: '监控画面', desc: '' },
  { key: 'tags', path: '/tags', nav: '点表', title: '点表', desc: '管理外部采集点、内部变量、计算点、引用关系及表格导入导出。' },
  { key: 'alarms', path: '/alarms', nav: '报警', title: '报警监控', desc: '实时与历史报警监控、延时回差、停机抑制、确认与定时屏蔽。' },
  { key: 'history', path: '/history', nav: '历史', title: '历史曲线', desc: '变化与定时历史归档、多天趋势曲线对比与数据导出。' },
  { key: 'oee', path: '/oee', nav: '统计', title: '设备统计', desc: '设备运行、停机与报警时长统计、班次汇总与 OEE 分析。' },
  { key: 'plugins', path: '/plugins', nav: '插件', title: '插件', desc: '已装插件的状态、工具借出与日志，本机可安装、回退、卸载。' },
  { key: 'ai', path: '/ai', nav: 'AI 助手', title: 'AI 助手', desc: '一键连接本机 AI 助手、快捷发起监控与运维任务。' },
  { key: 'settings', path: '/settings', nav: '设置', title: '系统设置', desc: '数据源配置、连接测试、服务运行状态与数据目录查看。' },
];

// Which page a path shows; `param` is the second segment where a page takes one.
export function matchRoute(pathname) {
  let p = pathname;
  while (p.length > 1 && p.endsWith('/')) p = p.slice(0, -1);
  const segs = p.split('/').filter(Boolean).map((s) => {
    try {
      return decodeURIComponent(s);
    } catch {
      return s;
    }
  });
  const overview = { page: PAGES[0], param: null, title: PAGES[0].title };
  if (segs.length === 0) return overview;
  const page = PAGES.find((pg) => pg.path === `/${segs[0]}`);
  if (!page) return overview;
  if (segs.length === 1) return { page, param: null, title: page.title };
  if (segs.length === 2 && (page.key === 'screens' || page.key === 'plugins')) {
    return { page, param: segs[1], title: page.key === 'plugins' ? '插件页面' : page.title };
  }
  return overview;
}

export function documentTitle(title) {
  return title ? `${title} · Orvanta` : 'Orvanta';
}

export const ARCHETYPE_LABELS = {
  process: '流体与公辅工艺',
  assembly: '离散装配线',
  fleet: '独立机群',
  batch: '批次锅罐',
  web: '卷材连续产线',
  electrical: '电气单线图',
  bulk: '散料输送',
  portal: '全厂分层总览',
};

export const archetypeLabel = (word) => ARCHETYPE_LABELS[word] ?? word;
