/*
 * Holds the guideline texts as constants and looks them up in two ways. `guideline_section` finds
 * a text by enumerator and serves the parts shared between modules, while `module_section` finds
 * it by module name. `render_guidelines` joins the results, so the sections may refer to each
 * other when they are sent together. The returned views point at constants and stay valid for the
 * whole run.
 */
#include "vexa-agent/src/widget_guidelines.hpp"

// The texts are sent to the model as they stand; their sentences, numbers
// and literals are part of what the drawing page and the drawing checks
// promise, so they change together with those.
namespace vexa::agent::widget {

namespace {

// Sent with every successful request. The bans on document tags, `<form>`, fixed position, browser
// storage and outside resources mirror `check_widget_args`, so a change on one side needs the
// other. Limits on font size, style length and colour families are advice that those checks do not
// test.
constexpr std::string_view kGeneral = R"md(# 画图通则

图直接内嵌在 Orvanta 对话回答里（用户可一键放大看大图或导出 PNG），内容宽 680，跟着工作台深浅主题自动切换。

- **字在回答里，图在工具里**：说明、介绍、总结照常写在回复正文里；`widget_code` 只放图本身。
- **平、素、紧凑**：不要渐变、阴影、模糊、发光；最外层容器背景透明（卡片窗口自带底色）；只画要点。
- 字号不小于 11px；字重只用 400 和 500 两种，不要 600、700；不要 emoji，图标用 SVG path 画。
- 只交片段：不要 `<!DOCTYPE>`、`<html>`、`<head>`、`<body>`；不能用 `<form>`、`position: fixed`、`localStorage`、`sessionStorage`。
- **全离线**：不能用外链 `<script src>`、`<link>`、`fetch`、外链图片或字体，都会被拦；图片只能用 `data:` 地址；`Chart`（Chart.js 4）已是全局变量，直接用。
- 不写 `<!-- -->` 或 `/* */` 注释；`<style>` 不超过 15 行，优先写行内 `style`；HTML 的顺序：先一小段 `<style>`，再放内容，`<script>` 放最后。
- 无障碍：SVG 根节点写 `role="img"`，第一个子元素是 `<title>`；HTML 开头放一个 `<h2 class="sr-only">`，一句话概括这张图。
- 复杂度上限：每张图最多两个色系，一行最多 4 个框，框的副标题最多 8 个字。

## CSS 变量（HTML 和 SVG 里都能用，深浅色自动切换）

| 用途 | 变量 |
|---|---|
| 底色 | `--color-background-primary`（卡片）、`-secondary`（浅底、指标块）、`-tertiary`（窗口底色）、`-info`、`-success`、`-warning`、`-danger` |
| 字色 | `--color-text-primary`、`-secondary`（次要）、`-tertiary`（提示）、`-info`、`-success`、`-warning`、`-danger` |
| 边框 | `--color-border-tertiary`（默认）、`-secondary`（强调）、`-primary`、`-info`、`-success`、`-warning`、`-danger` |
| 其他 | `--color-accent`（主题蓝）、`--font-sans`、`--font-mono`、`--border-radius-md`（8px）、`--border-radius-lg`（12px） |

)md";

// Also sent with every successful request, and the chart section counts on that: it refers back to
// the nine hexadecimal colours here instead of repeating them. They are needed because canvas
// drawing does not resolve CSS variables.
constexpr std::string_view kColours = R"md(# 色系

九个色系，类名 `c-purple`、`c-teal`、`c-coral`、`c-pink`、`c-gray`、`c-blue`、`c-green`、`c-amber`、`c-red`。

- 类名加在 SVG 的 `<g>` 上，或直接加在 `rect`、`circle`、`ellipse`、`polygon` 上；里面的填充、描边，以及 `.th`、`.t`、`.ts` 文字的颜色就按深浅主题自动设好。
- 颜色表达含义，不做装饰：同一类东西用同一个色系；暖色系 coral、amber、red 表示热、运行中或故障；冷色系 blue、teal 表示冷、静止或正常。
- 中性的框用 `c-gray` 或 `.box`。
- Chart.js 的画布读不到 CSS 变量，只能从下面九个深浅主题下都看得清的十六进制颜色里选："#378ADD" 蓝、"#1D9E75" 青、"#D85A30" 珊瑚、"#BA7517" 琥珀、"#7F77DD" 紫、"#639922" 绿、"#D4537E" 粉、"#888780" 灰、"#E24B4A" 红。

)md";

// Sent once when "diagram" or "art" is asked for, and it explains classes such as `arr` and `node`
// that the diagram example uses. Of the root rules, `check_svg_root` enforces the single `<svg>`,
// the origin 0 0, the width 680 and a height above 0. The arrow marker has a viewBox of its own,
// which does not disturb that check because `parse_viewbox` reads the first one in the text, the
// root's. By the width rule, a four-character title at 14px (56) over an eight-character subtitle
// at 12px (96) needs a box of 96 + 24 = 120.
constexpr std::string_view kSvgRules = R"md(# SVG 规矩

- 根节点永远是 `<svg viewBox="0 0 680 H" width="100%" role="img" xmlns="http://www.w3.org/2000/svg">`；**680 不要改**，所有坐标都在这个坐标系里；H = 最下面元素的底边 + 20，要算出来，不要猜。
- 安全区 x 40～640、y 40～H-40；背景透明；一张图只有一个 `<svg>`。
- 文字不要旋转；框和线的描边 0.5px；当线用的 `<path>`、`<polyline>` 一定写 `fill="none"`。
- 框里的文字同时写 `dominant-baseline="central"` 和 `text-anchor="middle"`。

## 现成的类

- `t`：14px 正文
- `ts`：12px 次要文字
- `th`：14px 标题文字，字重 500
- `box`：中性框（浅底、细边）
- `node`：可点击的组，悬停变淡
- `arr`：箭头线，1.5px，带箭头（要在 `<defs>` 里放下面的 marker）
- `leader`：0.5px 浅色虚线引线
- `c-{色系}`：上色（见色系一节）

箭头颜色写死，不要用 `context-stroke`，Mac 上的kelvane画不出来。有箭头的图都在 `<defs>` 里放这个 marker：

```svg
<defs>
  <marker id="arrow" viewBox="0 0 10 10" refX="8" refY="5" markerWidth="6" markerHeight="6" orient="auto-start-reverse">
    <path d="M2 1L8 5L2 9" fill="none" stroke="#888780" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>
  </marker>
</defs>
```

## 量字宽

- 14px 的汉字约 14px 宽，12px 的约 12px 宽；英文字母和数字约为一半。
- 框宽 = max(标题宽, 副标题宽) + 24。

)md";

// Sent once when "chart", "interactive" or "mockup" is asked for, ahead of their own sections,
// which build on the borders, cards and grid described here.
constexpr std::string_view kWebParts = R"md(# 网页部件

跟kelvane窗口融为一体：平、白、细边、留白多；除了焦点光环不要阴影。

- 边框一律 `0.5px solid var(--color-border-tertiary)`（强调用 `-secondary`）；圆角一般 `var(--border-radius-md)`，卡片用 `-lg`。
- 卡片：`background: var(--color-background-primary)`，0.5px 边框，`-lg` 圆角，`padding: 1rem 1.25rem`。
- `button`、`input`、`select`、`textarea` 和滑块已经有样式，直接写裸标签。
- 显示的数字一律取整：`Math.round()`、`.toFixed(n)`、`Intl.NumberFormat('zh-CN')`。
- 指标块：`background: var(--color-background-secondary)`，无边框，`-md` 圆角，`padding: 1rem`；上面 13px 次要色的名称，下面 24px、字重 500 的数字；一行 2～4 个，`gap: 12px`。
- 网格用 `repeat(auto-fit, minmax(160px, 1fr))` 或 `minmax(0, 1fr)`，什么都不会撑出去；表格写在回复里用 Markdown，不要画。

)md";

// The example sets a height on the outer div and turns `maintainAspectRatio` off, which belong
// together: with the ratio kept, Chart.js would not fill the given height. The formula for
// horizontal bars gives 6 * 40 + 80 = 320 for six bars. The bar colour in the example is one of
// the nine from the colour section.
constexpr std::string_view kChart = R"md(# 图表（Chart.js 4）

`Chart` 已内置，**不要**写 `<script src>`。例子：

```html
<div style="position: relative; width: 100%; height: 300px;">
  <canvas id="c1" role="img" aria-label="这周每天的播报次数柱状图">周一 12，周二 19……</canvas>
</div>
<script>
new Chart(document.getElementById('c1'), {
  type: 'bar',
  data: { labels: ['周一', '周二', '周三'], datasets: [{ label: '播报', data: [12, 19, 8], backgroundColor: '#378ADD' }] },
  options: { responsive: true, maintainAspectRatio: false, plugins: { legend: { display: false } } }
});
</script>
```

- 每个 `<canvas>` 都写 `role="img"` 和说明画了什么的 `aria-label`，标签中间放一句兜底文字。
- 高度只写在外层 div 上，不要写在 canvas 上；横向条形图外层高度 = 条数 × 40 + 80。
- 画布读不到 CSS 变量：颜色从色系一节的九个十六进制颜色里选；文字和网格线的颜色已经按主题设好。
- 不要只靠颜色区分数据系列：加虚线、点的形状或直接标注。
- 关掉自带图例（`legend: { display: false }`），用一行 HTML 写图例：10×10 的 `<span>` 色块加名称和数值。
- 图表 id 不要重复；散点图、气泡图的坐标轴比数据范围宽 10%；12 个以内的类别写 `ticks: { autoSkip: false, maxRotation: 45 }`；负数写成 "-5 万"，不要写 "$-5M"。

)md";

// The advice to use `addEventListener` instead of a form matches the refusal message in
// `check_widget_args`.
constexpr std::string_view kInteractive = R"md(# 交互部件

- 控件就是网页控件：滑块、按钮、标签页、实时数值；只有拖动时看得见变化的东西才值得做成交互。
- 解释写在回复里，不写在部件里。
- 筛选、排序、切换、计算全在脚本里做；没有「发给助手追问」这种按钮，别写 `sendPrompt`。
- 分步演示：用 `● ○ ○` 标出当前在第几步；最后一步的「下一步」回到第一步；不运行脚本时所有步骤要上下排开都看得见。
- 脚本放最后，只用原生 DOM，不用框架；事件用 `addEventListener`，不用 `<form>`。

)md";

// The 2px border for the recommended card is a stated exception to the 0.5px rule in `kWebParts`,
// which is sent along with this section.
constexpr std::string_view kMockup = R"md(# 界面原型

- 手机界面、聊天窗口、对话框这种「一个东西」，放在 `var(--color-background-secondary)` 底色的区域里居中；手机宽 320～375。
- 整页（后台、设置页）铺满宽度，不加外框。
- 内容用真实的中文（人名、数字、时间），不要「标题」「内容」这种占位字。
- 方案对比：一排卡片 `repeat(auto-fit, minmax(160px, 1fr))`；推荐的那张写 `border: 2px solid var(--color-border-info)`（唯一允许 2px 边框的地方），再加一个角标 `background: var(--color-background-info); color: var(--color-text-info); font-size: 12px`。
- 一条记录（联系人、订单）放进一张卡片；圆形头像 44px，`background: var(--color-background-info); color: var(--color-text-info)`。

)md";

// Loosens the general text, which allows two colour families per drawing, while the viewBox and
// drawing area of `kSvgRules` still apply.
constexpr std::string_view kArt = R"md(# 插画

- 用 SVG，守同样的规矩（viewBox、安全区），但画风自由：铺满画布，宁可丰富不要空。
- 颜色大胆，可以混用几个色系；插画可以带自己的 `<style>`，写一个 `prefers-color-scheme: dark` 的深色版本。
- 层次靠一层层叠起来的不透明形状；有机的形状用 `<path>` 曲线、`<ellipse>`、`<circle>`。
- 质感用重复的线条、点和排线，不要位图特效；放射对称用 `<g transform="rotate()">`。

)md";

// The flow chart example follows its own numbers: two lines of text give a height of 56, the arrow
// starts at the right edge, 100 + 200 = 300, and at mid-height, 20 + 56 / 2 = 48, and its length
// of 80 exceeds the minimum gap of 60. The single gradient permitted for illustrations is an
// exception to the ban in `kGeneral`.
constexpr std::string_view kDiagram = R"md(# 示意图

先选类型：

| 用户想看 | 画法 |
|---|---|
| 步骤、流程、因果、判断 | 流程图 |
| 什么包含什么、系统由哪些块组成（架构） | 结构图 |
| 某个东西怎么工作、建立直觉 | 示意插图 |
| 一个循环（事件循环、生命周期） | 用网页分步演示，配「下一步」一段一段地讲，别画成圆环 |

## 流程图

- 框与框之间至少 60px，框内留白 24px，文字离框边至少 12px。
- 尽量一个方向流动，每张图 4～5 个框。
- 同一种框同一个高度：一行字 44px，两行字 56px。

```svg
<g class="node c-blue">
  <rect x="100" y="20" width="200" height="56" rx="8" stroke-width="0.5"/>
  <text class="th" x="200" y="38" text-anchor="middle" dominant-baseline="central">kelvane主进程</text>
  <text class="ts" x="200" y="56" text-anchor="middle" dominant-baseline="central">接台词、播报</text>
</g>
<line class="arr" x1="300" y1="48" x2="380" y2="48"/>
```

## 结构图

- 最外层的框 rx 20～24，填充最浅；里面的块 rx 8～12，深一档。
- 每一层至少留 20px 内边距；最多嵌套 2～3 层。

## 示意插图

- 实物画成简化的剖面；抽象的东西给它编一个空间比喻（比如哈希函数画成一个漏斗，把东西撒进几个桶里）。
- 颜色表示强弱，不表示类别；标注放在物体外面，用细的 `leader` 线连过去。
- 只允许一个 `<linearGradient>`，只用来表示连续的物理量。
- 可以用 CSS `@keyframes`：只动 `transform` 和 `opacity`，一个循环不超过 2 秒，包在 `@media (prefers-reduced-motion: no-preference)` 里。

)md";

}  // namespace

std::string_view guideline_section(Section section) {
  // There is no default case, so compilers that check enum switches can report a section added
  // without a text.
  switch (section) {
    case Section::kGeneral: return kGeneral;
    case Section::kColours: return kColours;
    case Section::kSvgRules: return kSvgRules;
    case Section::kWebParts: return kWebParts;
    case Section::kDiagram: return kDiagram;
    case Section::kChart: return kChart;
    case Section::kInteractive: return kInteractive;
    case Section::kMockup: return kMockup;
    case Section::kArt: return kArt;
  }
  // Reached when the value matches none of the cases; appending the empty view adds nothing.
  return {};
}

// Compares exactly, so names must already be lower-case, as `parse_modules` leaves them. The names
// have to stay in step with `kModules`: one that passes `is_module` but has no branch here would
// add no text and raise no error.
std::string_view module_section(std::string_view name) {
  if (name == "diagram") return kDiagram;
  if (name == "art") return kArt;
  if (name == "mockup") return kMockup;
  if (name == "chart") return kChart;
  if (name == "interactive") return kInteractive;
  return {};
}

}  // namespace vexa::agent::widget
