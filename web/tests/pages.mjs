// The client-side pages as the browser tests expect them: path, navigation
// label, page title and the page's own description.
export const PAGES = [
  ['/overview', '总览', '工程总览', ''],
  ['/screens', '画面', '监控画面', ''],
  ['/tags', '点表', '点表', '管理外部采集点、内部变量、计算点、引用关系及表格导入导出。'],
  ['/alarms', '报警', '报警监控', '实时与历史报警监控、延时回差、停机抑制、确认与定时屏蔽。'],
  ['/history', '历史', '历史曲线', '变化与定时历史归档、多天趋势曲线对比与数据导出。'],
  ['/oee', '统计', '设备统计', '设备运行、停机与报警时长统计、班次汇总与 OEE 分析。'],
  ['/plugins', '插件', '插件', '已装插件的状态、工具借出与日志，本机可安装、回退、卸载。'],
  ['/ai', 'AI 助手', 'AI 助手', '一键连接本机 AI 助手、快捷发起监控与运维任务。'],
  ['/settings', '设置', '系统设置', '数据源配置、连接测试、服务运行状态与数据目录查看。'],
];
