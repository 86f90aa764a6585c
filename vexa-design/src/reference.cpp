/*
 * Builds one JSON document out of constant text tables and the word lists of the model's design
 * vocabulary. Small builders turn each table into an array or an object, and design_reference puts
 * the results together under fixed keys. The local tables are string views over literals, which
 * live as long as the program. Nothing is kept between calls, so each call builds the document
 * anew.
 */
#include "vexa-design/src/reference.hpp"

#include <array>
#include <span>
#include <string_view>

#include "vexa-model/src/design_vocabulary.hpp"
#include "vexa-model/src/screen.hpp"

namespace vexa::design::reference {
namespace {

namespace json = core::json;
using json::Array;
using json::Object;
using json::Value;

// Text for the reader of the document; no code here acts on its wording.
constexpr std::string_view kReadOnlyPolicy =
    "严格只读设备（架构决策 D02）：绝不向现场 PLC 或 ZENTRA 写入任何变量值；所有配置变更支持影响范围预检与计划确认。";

// One element becomes one array entry, in this order. The commas matter: two literals without one
// between them are joined by the language into a single entry, and the code still compiles.
constexpr std::string_view kHmiPrinciples[] = {
    "反大屏拼盘与反科普插画：主工艺画布占主体，历史曲线/全量报警/报表下沉独立页面，严禁塞入人物、办公桌或“VEXA 监控电脑”插画。",
    "高表现力配色：设备主体用中性低饱和工程符号，鲜红（故障）与琥珀黄（预警/等待）只留给真正异常，0.5 秒锁定焦点。",
    "按工艺形态路由画法：离散长线优先 S 型工位卡；≥3 套并行厂务子系统采用 L1 全厂总览（只监不控）+ L2 独立详图；电力/新能源用 IEC 单线图与红合绿分；N用M备必须真实画并联支路并逐台区分运行/备用。",
    "三一致性自检：告警横幅↔画布状态↔越限读数联动一致；串联流量与发/逆/升/并网功率（含站用）数量级守恒；设备位号唯一且台数与标注一致。",
};

// The client-facing one-line summaries of the topology rules; the count of
// dimensions in T5 is part of the text.
constexpr std::string_view kTopologyRules[] = {
    "T1 独立机群不连物流：fleet 画法或分区中，设备间不得存在 material/product/web 连接",
    "T2 并联逐台可辨：parallel 组至少 2 台、成员名称唯一；standby 备用有独立样式不与故障/停止混色",
    "T3 流向连通无孤岛：assembly/process 等有流向画法中，除独立分区外不得出现孤立设备，merge 至少 2 路输入、split 至少 2 路输出",
    "T4 回流有区分：回流/返料/旁路使用 return/recycle/bypass，画成虚线返程通道不混为主流",
    "T5 测点挂对与单位量纲：测点挂在具体设备或连线上；物理量须带匹配量纲的工程单位（已覆盖 37 类跨行业工程量纲），计数/状态标 kind='count'/'state'",
    "T6 状态语义不混：运行态、工艺阶段、产品判定、电气分合位各自独立，电气开关只用 closed/open/racked_out",
    "T7 介质不混接：不同物理介质不在无设备节点直接混接，单一管段介质一致",
    "T8 控制安全边界：controls 只做演示不含任何 PLC/ZENTRA 写指令，confirm:true 须二次确认",
};

// The step numbers are part of the strings, while the output order comes from the array. Inserting
// or moving a step means renumbering the texts by hand, and references between the steps have to
// be kept in line too.
constexpr std::string_view kRecommendedWorkflow[] = {
    "1. 需求模糊时先对照 industry_patterns，聚焦澄清 1–3 个工艺分支或页面层级问题（如电芯形态、厂务分层、N用M备台数），不凭空编造设备串接关系",
    "2. 调 vexa_reference / vexa_gallery 核对设备类型与自绘符号，再调 vexa_tags_list / vexa_zentra_tags 查看可用点位",
    "3. 生成 screen.json 后先调 vexa_check（或 vexa_plan_change）确保 T1–T8 与几何碰撞全部通过",
    "4. 调 vexa_save_screen 保存画面，再调 vexa_auto_bind 做智能自动绑点（歧义项先问用户）",
    "5. 后续局部修改统一走 vexa_patch_screen；点表改名/删除或高影响修改走 vexa_plan_change -> 用户确认 -> vexa_apply_plan",
    "6. 调 vexa_snapshot 截 3D / 2.5D 图目视自查，无遮挡错位再交付",
};

// One row of the pattern table. The rows are filled by position, and nearly all fields have the
// same type, so swapping two values compiles and puts the text under the wrong key. A new field
// also needs its own line in industry_patterns() to reach the document.
struct IndustryPattern {
  std::string_view industry;
  std::string_view process;
  // Written out by hand and not looked up in model::archetypes(), so a word renamed there has to
  // be changed in the rows as well.
  std::string_view archetype;
  // Prose for the reader. The arrows between the steps are plain characters that no code here
  // splits on.
  std::string_view flow;
  // Each entry holds a quantity and its unit in one string. A seventh entry in a row does not
  // compile; the array size has to be raised first.
  std::array<std::string_view, 6> key_metrics;  // unused places stay empty
  // Names the choices that have to be settled before drawing, such as the number of machines or
  // the variant of the process.
  std::string_view must_clarify;
};

// Row order is output order. Rows of one industry stand next to each other for the human reader,
// but the code does not group them: the three lithium battery rows each repeat the industry and
// differ in the process.
constexpr IndustryPattern kIndustryPatterns[] = {
    {"新能源（锂电）",
     "锂电极片制备",
     "web",
     "配料→搅拌制浆→涂布干燥→辊压→分切/模切→极片检测",
     {"面密度 g/m²", "线速 m/min", "张力 N", "多温区 ℃", "厚度 μm"},
     "单/双面涂布、烘箱温区数量"},
    {"新能源（锂电）",
     "锂电电芯组装",
     "assembly",
     "极片/隔膜上料→卷绕或叠片→极耳焊接→入壳/封装→注液→密封检测",
     {"焊接能量 J", "真空度 kPa", "注液量 g", "OCV V", "节拍 s"},
     "电芯形态（软包/方形铝壳/圆柱/仅装配段）、卷绕还是叠片"},
    {"新能源（锂电）",
     "锂电化成与分容",
     "fleet",
     "上料→化成充放电→陈化→分容测试→OCV/内阻复测→分级入库",
     {"电压 V", "电流 A", "容量 Ah", "内阻 mΩ", "温度 ℃"},
     "柜体与通道规模、是否分级陈化与分选"},
    {"汽车零部件",
     "汽车金属零件数控加工",
     "fleet",
     "加工中心/数控车床联网群控→状态与参数采集→节拍/产量→停机与 OEE",
     {"主轴转速 rpm", "主轴负载 %", "进给速度 mm/min", "节拍 s", "OEE %"},
     "立加/卧加/车床台数分组（严禁机间画物流连线）"},
    {"汽车零部件",
     "汽车塑料件注塑成型",
     "fleet",
     "原料干燥→自动上料→塑化注射→保压冷却→脱模取件→检测",
     {"模温/料温 ℃", "保压压力 MPa", "成型周期 s", "单耗 kWh/kg"},
     "注塑机台数、是否含集中供料与模温机 TCU"},
    {"汽车零部件",
     "汽车金属零件热处理",
     "web",
     "前清洗→炉内/感应加热→淬火冷却→回火→校直→硬度/金相检验",
     {"各温区炉温 ℃", "碳势 %C", "油淬温 ℃", "保温时间 min", "硬度 HRC"},
     "连续渗碳炉还是感应淬火、温区数与淬火介质"},
    {"电子与半导体",
     "SMT 电子装联",
     "assembly",
     "锡膏印刷→SPI 检测→贴片→回流焊→AOI 检测→ICT/FCT 测试",
     {"贴装速度 CPH", "回流焊温区 ℃", "直通率 %", "节拍 s"},
     "单/双轨、回流焊温区数及后端测试工位"},
    {"电子与半导体",
     "半导体厂务配套",
     "portal",
     "并行 4 子系统：超纯水 UPW / 大宗与特气 GAS / 废气 EXH / 废液 WWT（FAB 居中，左供右排）",
     {"电阻率 MΩ·cm", "TOC ppb", "供气压力 MPa", "氧含量 ppm", "压差 Pa", "液位 %"},
     "按子系统分立、单页全览还是 L1+L2 两级总览；不同气路严禁混串"},
    {"能源与电力",
     "光伏电站发电与并网",
     "electrical",
     "光伏组件→汇流箱→逆变器→箱变→集电线路→主变升压（含站用变）→并网",
     {"有功 MW", "无功 Mvar", "电压 kV", "频率 Hz", "发电量 MWh", "辐照度 W/m²"},
     "集中式/组串式、电压等级与集电回线数（用 IEC 单线图与红合绿分）"},
    {"能源与电力",
     "电化学储能电站运行",
     "electrical",
     "电池簇/BMS ↔ PCS ↔ 升压变 ↔ 并网点（配套温控/消防/环控）",
     {"SOC/SOH %", "充放功率 MW", "无功 Mvar", "单体压差 mV", "电量 MWh", "簇温 ℃"},
     "电池舱数量、双向充放电标识与辅控展示范围"},
    {"制药与生物工程",
     "生物发酵与提取精制",
     "batch",
     "培养基制备→灭菌→种子培养→发酵→过滤/离心→提取→精制→干燥",
     {"罐温 ℃", "pH", "溶氧 %", "光密度 OD", "搅拌 rpm", "层析流速 BV/h"},
     "并联发酵罐台数、公用工程母管及 CIP/SIP 展示"},
    {"制药与生物工程",
     "注射用水与纯蒸汽制备分配",
     "process",
     "WFI 支路：纯化水→多效蒸馏→储罐→80℃循环分配；PS 支路：进水→纯蒸汽发生器→分配",
     {"电导率 μS/cm", "TOC ppb", "循环温度 ℃", "循环流速 m/s", "蒸汽压力 MPa"},
     "WFI 与纯蒸汽双支路分色、循环泵主备关系与回水闭环"},
    {"水务",
     "自来水常规净水",
     "process",
     "取水→混凝→絮凝→沉淀→过滤→消毒→清水池→送水泵站→管网",
     {"浊度 NTU", "余氯 mg/L", "pH", "池液位 m", "水量 m³/h", "滤池压差 kPa"},
     "取水/送水泵台数与主备关系、加药与反洗辅路"},
    {"水务",
     "市政污水 AAO 生化处理",
     "process",
     "格栅/提升→沉砂→厌氧→缺氧→好氧→二沉池→深度处理→消毒排放",
     {"COD/氨氮/总磷 mg/L", "溶氧 mg/L", "MLSS mg/L", "水量 m³/h", "风压 kPa"},
     "提升泵与鼓风机 N用M备真实台数、内外回流/排泥闭环及是否含深度处理"},
    {"化工与化学品",
     "精细化工间歇反应",
     "batch",
     "计量投料→釜内反应→冷凝回流→蒸馏/萃取→结晶→固液分离→干燥包装",
     {"釜温/夹套温 ℃", "釜压 MPa", "液位 %", "搅拌 rpm", "回流流量 L/h"},
     "批次步骤划分与后处理工序（精馏/结晶/干燥）选配"},
    {"食品与饮料",
     "液态奶 UHT 杀菌与灌装",
     "process",
     "原奶收储→净乳→标准化→均质→UHT 杀菌→无菌灌装（配套 3 罐 CIP）",
     {"杀菌温度 ℃", "均质压力 MPa", "电导率 mS/cm", "热杀菌值 F0", "脂肪/蛋白 %", "瓶/h"},
     "UHT 温区分段、独立 CIP 回路与 HACCP 关键控制点"},
    {"食品与饮料",
     "碳酸饮料调配与灌装",
     "process",
     "水处理→糖浆调配→碳酸化混合→吹瓶→等压灌装→旋盖→贴标包装",
     {"糖度 °Bx", "CO2溶量 g/L", "CO2压力 MPa", "灌装速度 瓶/h", "单耗 kWh/瓶"},
     "上层流体调配与下层高速包装线的连接及介质分色"},
    {"木材加工",
     "木材窑式干燥",
     "fleet",
     "板材入窑→加热升温→温湿度控制干燥→调湿处理→冷却→出窑",
     {"窑温 ℃", "相对湿度 %RH", "含水率 %", "供回水温 ℃", "循环风机 Hz"},
     "干燥窑座数、热源锅炉与循环泵主备及余热回收"},
};

// A template because it serves both the constant arrays above and the unit and keyword lists of
// the dimension rules. It needs a range whose elements convert to std::string_view; an empty one
// gives an empty array.
template <typename Range>
Array text_array(const Range& texts) {
  Array out;
  for (const std::string_view t : texts) out.emplace_back(t);
  return out;
}

// Shared by the link kinds, unit kinds and three of the status lists. The result is an object
// keyed by the word, so a reader looks a label up directly instead of searching a list.
Object word_labels(std::span<const model::WordLabel> rows) {
  Object out;
  for (const model::WordLabel& r : rows) out.insert_or_assign(std::string(r.word), r.label);
  return out;
}

Object archetypes() {
  Object out;
  // The model:: prefix is needed: without it the name would find the enclosing function, which has
  // the same name. The same holds in media() and dimension_rules().
  for (const model::ArchetypeWord& a : model::archetypes()) out.insert_or_assign(std::string(a.word), a.description);
  return out;
}

// Each medium maps to an object of its own, since a reader needs both its colour and its label.
// The key is spelled "color" although the field is `colour`; readers depend on the key.
Object media() {
  Object out;
  for (const model::MediumWord& m : model::media()) {
    Object entry;
    entry.insert_or_assign("color", m.colour);
    entry.insert_or_assign("label", m.label);
    out.insert_or_assign(std::string(m.word), std::move(entry));
  }
  return out;
}

// Keeps the four kinds of state under separate keys, so that a word from one list is not mistaken
// for a word from another.
Object statuses() {
  Object out;
  out.insert_or_assign("electrical_status", word_labels(model::electrical_states()));
  // Unlike its three neighbours this is not a word table: the model's hint constant goes in
  // directly, without word_labels().
  out.insert_or_assign("process_phase", model::kProcessPhaseHint);
  out.insert_or_assign("product_verdict", word_labels(model::product_verdicts()));
  out.insert_or_assign("run_status", word_labels(model::run_statuses()));
  return out;
}

// An array of rows, not an object keyed by dimension, so the order of the model's rules is kept
// and a dimension could occur in more than one row.
Array dimension_rules() {
  Array out;
  for (const model::DimensionRule& r : model::dimension_rules()) {
    Object row;
    row.insert_or_assign("allowed_units", text_array(r.allowed_units));
    row.insert_or_assign("dimension", r.dimension);
    row.insert_or_assign("keywords", text_array(r.keywords));
    // Moving the row is fine here because each pass of the loop starts with a new one.
    out.emplace_back(std::move(row));
  }
  return out;
}

Array industry_patterns() {
  Array out;
  for (const IndustryPattern& p : kIndustryPatterns) {
    Object entry;
    entry.insert_or_assign("archetype", p.archetype);
    entry.insert_or_assign("flow", p.flow);
    entry.insert_or_assign("industry", p.industry);
    Array metrics;
    for (const std::string_view m : p.key_metrics) {
      // Drops the unused places of the fixed array. The first row fills five of six, so its list
      // has five entries; without this test an empty string would follow them.
      if (!m.empty()) metrics.emplace_back(m);
    }
    entry.insert_or_assign("key_metrics", std::move(metrics));
    entry.insert_or_assign("must_clarify", p.must_clarify);
    entry.insert_or_assign("process", p.process);
    out.emplace_back(std::move(entry));
  }
  return out;
}

}  // namespace

// The keys are what readers of the document rely on, so renaming one breaks them even though
// everything here still compiles. Unqualified calls such as media() go to the builders above,
// which shape the data; names with model:: go straight to the vocabulary, so additions to those
// word lists appear without a change here.
Value design_reference() {
  Object doc;
  doc.insert_or_assign("archetypes", archetypes());
  doc.insert_or_assign("dimension_rules", dimension_rules());
  doc.insert_or_assign("hmi_principles", text_array(kHmiPrinciples));
  doc.insert_or_assign("industry_patterns", industry_patterns());
  doc.insert_or_assign("link_kinds", word_labels(model::link_kinds()));
  doc.insert_or_assign("media", media());
  doc.insert_or_assign("read_only_policy", kReadOnlyPolicy);
  doc.insert_or_assign("recommended_workflow", text_array(kRecommendedWorkflow));
  // Taken from the model, so the schema named in the document follows the model's constant and is
  // not kept a second time here.
  doc.insert_or_assign("schema", model::kScreenSchema);
  doc.insert_or_assign("statuses", statuses());
  doc.insert_or_assign("topology_rules", text_array(kTopologyRules));
  doc.insert_or_assign("unit_kinds", word_labels(model::unit_kinds()));
  // The return statement converts the finished object into the Value that the caller receives.
  return doc;
}

}  // namespace vexa::design::reference
