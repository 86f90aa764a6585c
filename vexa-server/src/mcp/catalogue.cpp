/*
 * Builds the list of tool descriptors that tells an MCP client what it can call and with which
 * arguments. One function appends them in a fixed order, each through tool() with its name, title,
 * category, behaviour hints, description and input schema. Nothing here runs a tool or checks an
 * argument. Names, defaults and ranges written in these texts are therefore promises that the tool
 * functions keep on their own, and both sides must be changed together. The single part taken from
 * other code is the list of plan actions, which comes from the plan kinds.
 */
#include "vexa-server/src/mcp/catalogue.hpp"

#include <string_view>

#include "vexa-server/src/mcp/descriptor_kit.hpp"
#include "vexa-server/src/plans/kinds.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

namespace {

// The four category texts are shared so that tools of one group carry exactly the same string. A
// category does not decide the place in the list: the protocol reference uses kSpecs yet stands
// among the queries.
constexpr std::string_view kSpecs = "规范与资产";
constexpr std::string_view kQueries = "工程与运行态查询";
constexpr std::string_view kDesign = "画面设计与自动绑点";
constexpr std::string_view kPlans = "影响范围与计划确认";

// Taken from the plan kinds at compile time, so a word added there reaches the `action` enum by
// itself. The prose of the plan tool names the actions by hand and has to be edited separately.
constexpr auto kPlanActions = plans::listed_words();

}  // namespace

// Appends one descriptor after another; the order of the push_back calls is the catalogue order.
// In a schema() call the first list declares the members and the second names the required ones,
// so a required name must be spelled as in its prop().
std::vector<j::Value> builtin_tool_catalogue() {
  std::vector<j::Value> list;
  // Equals the number of push_back calls below. It just avoids regrowth: a further tool would
  // still be appended correctly with the old number.
  list.reserve(19);
  list.push_back(tool(
      "vexa_reference", "查询工业组态规范", kSpecs, kReadOnly,
      "返回 Orvanta 完整建模规范：8 种画法、22 种设备类型、11 种介质、4 类状态词、37 类跨行业工程单位量纲、18 行业标准工艺参考模式、HMI 原则、T1–T8 拓扑规则及推荐工作流。",
      closed_schema()));
  // No member is required. Leaving out `include_misses` acts like true, because the gallery tool
  // drops the miss records on an explicit false alone.
  list.push_back(
      tool("vexa_gallery", "查询 75 种自绘设备图库", kSpecs, kReadOnly,
           "查询 75 种内置自绘 2.5D 设备符号（支持按名称/类别关键词筛选）以及近期未命中记录，便于选图和补图统计。",
           schema({prop("query", "string", "按符号名或匹配关键词模糊筛选（可选）"),
                   prop("kind", "string", "按 22 种设备类别精确筛选（可选）"),
                   prop("include_misses", "boolean", "是否附带未命中记录统计，默认 true")},
                  {})));
  list.push_back(tool("vexa_list_screens", "列出所有工程画面", kQueries, kReadOnly,
                      "列出工程中全部已保存画面摘要（含画法、设备数、测点数、主题及拓扑健康分）。", closed_schema()));
  // `id` is declared and also listed as required; the tool still answers its own error for an
  // empty one, since the schema is advice to the client.
  list.push_back(
      tool("vexa_get_screen", "读取画面模型与运行态", kQueries, kReadOnly,
           "读取指定画面的完整 screen.json、8 条拓扑体检、几何碰撞体检、设备符号匹配结果与实时快照（含质量码与报警）。",
           schema({prop("id", "string", "画面 ID，如 zentra-booster-pump")}, {"id"})));
  // The required list is empty because either member is enough by itself, which the two property
  // texts explain. With both given, `screen` is checked and `id` ignored; with neither, the tool
  // answers an error.
  list.push_back(tool(
      "vexa_check", "执行 8 条拓扑与几何体检", kQueries, kReadOnly,
      "对指定画面 ID 或草稿 screen JSON 执行结构校验、T1–T8 工业工艺拓扑体检（含 37 类跨行业量纲校验与设备只读保护检查）和布局碰撞检查。",
      schema({prop("id", "string", "已保存画面的 ID（与 screen 二选一）"),
              prop("screen", "object", "待检查的草稿 screen.json 对象（与 id 二选一）")},
             {})));
  // The default of 100 differs from the 120 of the tag list. The accepted range of 1 to 500 is not
  // declared here; the tool applies it when it reads the argument.
  list.push_back(tool(
      "vexa_zentra_tags", "只读探活 ZENTRA 点表", kQueries, kReadOnly,
      "只读探活指定或当前配置的 ZENTRA 服务并列出可用点位清单（严格只读，绝不发送写值请求）。",
      schema(
          {prop("zentra_url", "string", "可选，覆盖当前配置的 ZENTRA 地址，如 http://192.168.1.20:8000"),
           prop("keyword", "string", "可选，按点名/设备/描述筛选"), prop("limit", "integer", "最大返回条数，默认 100")},
          {})));
  // `used` has three states: true, false and left out, the last meaning no filter. For that reason
  // its text names no default.
  list.push_back(tool("vexa_tags_list", "查询点表与实时质量引用", kQueries, kReadOnly,
                      "列出工程全局点表变量、当前实时值与质量码、计算点公式及全站引用（画面/计算点/报警/历史/OEE）。",
                      schema({prop("keyword", "string", "按变量名、描述或分组筛选（可选）"),
                              enum_prop("kind", {"io", "internal", "calc"}, "按变量类型筛选（可选）"),
                              prop("used", "boolean", "true 仅已用，false 仅未用（可选）"),
                              prop("limit", "integer", "最大返回条数，默认 120")},
                             {})));
  // The 20 in the text must match kDefaultHistoryLimit in data_tools.cpp. A request for 500 is not
  // refused but clamped to 200 there.
  list.push_back(tool("vexa_alarms_summary", "查询实时与历史报警摘要", kQueries, kReadOnly,
                      "只读查询当前活动报警（含确认状态与触发快照）、生效中的定时屏蔽、最近历史报警及规则统计。",
                      schema({prop("history_limit", "integer", "附带最近历史报警条数，默认 20"),
                              prop("include_rules", "boolean", "是否附带全部报警规则列表，默认 false")},
                             {})));
  // `hours` is a "number" because fractions count: 0.5 means 1,800,000 ms. The instants and
  // `max_points` are "integer", and their readers treat a value such as 200.0 as not given. The
  // stated defaults, 24 hours and 120 points, repeat constants of data_tools.cpp.
  list.push_back(
      tool("vexa_history_query", "查询多天历史趋势统计", kQueries, kReadOnly,
           "查询指定变量列表在最近 N 小时/天（支持 7 天及以上）的历史趋势采样点（自动左边界补点与降采样）及统计摘要。",
           schema({list_prop("tags", "string", "要查询的变量名数组"),
                   prop("hours", "number", "回看小时数（如 24 或 168 表示 7 天），当未传 start_ms 时生效，默认 24"),
                   prop("start_ms", "integer", "起始毫秒时间戳（可选）"),
                   prop("end_ms", "integer", "结束毫秒时间戳（可选，默认当前）"),
                   prop("max_points", "integer", "每条曲线最大返回点数，默认 120")},
                  {"tags"})));
  // Every member is optional. The tool hands a missing one on as none, so the default day, shift
  // and screens are chosen by the report and not by the tool.
  list.push_back(tool(
      "vexa_oee_summary", "查询班次 OEE 与设备统计", kQueries, kReadOnly,
      "查询指定日期、班次及可选画面的设备运行/停机/报警时长、产量、达成率、时间利用率×性能利用率×合格率=OEE 及近 7 日走势。",
      schema({prop("date", "string", "查询日期 YYYY-MM-DD（留空默认当天）"),
              prop("shift_id", "string", "班次 ID（如 day/night/all，留空默认全天）"),
              prop("screen_id", "string", "可选画面 ID（留空或 all 表示全部画面汇总）")},
             {})));
  list.push_back(tool(
      "vexa_driver_reference", "查询采集协议规范与地址规则", kSpecs, kReadOnly,
      "只读查询内置（仿真/ZENTRA）与全部已安装驱动插件的声明式协议元数据（连接参数、字节序枚举、数据区域、地址格式校验规则、数据类型批量步长）以及允许采集周期和自动采集策略规则。建通道或批量建点前应先调用此工具。",
      schema({prop("protocol", "string", "可选：只查询某个协议标识（如 modbus-tcp / zentra / sim）")}, {})));
  list.push_back(tool(
      "vexa_channels", "查询通信通道配置与健康诊断", kQueries, kReadOnly,
      "只读查询全部通信通道（仿真/ZENTRA/驱动插件）的连接配置、在线状态、最近/平均采集耗时(ms)、连续失败次数、最近报错及各通道常采/按页采/按需点数统计，供现场排障。",
      schema({}, {})));
  // Marked read-only because nothing is written to a device, although a good reading may refresh
  // the live cache, as the description says.
  list.push_back(tool(
      "vexa_read_ondemand", "按需单次只读直采指定点位", kQueries, kReadOnly,
      "严格只读：对指定点位（尤其 collect_mode=on_demand 点）发起一次即时直采，返回原始值、工程值、质量码、通道与耗时；若质量为 Good 会同步刷新实时缓存。",
      schema({list_prop("tags", "string", "要即时只读采样的变量名列表")}, {"tags"})));
  // Marked idempotent, unlike the patch tool: the whole document is sent, so saving the same one
  // again leaves the same screen. `sync_tags` defaults to true here but to false in the patch
  // tool, so the two texts must not be copied from each other.
  list.push_back(tool(
      "vexa_save_screen", "校验并保存监控画面", kDesign, kWritesIdempotent,
      "校验结构、执行 T1–T8 拓扑与几何体检后保存画面（覆盖已有画面前自动备份）。支持 dry_run=true 先返回影响范围与 plan_id 供确认。",
      schema({prop("screen", "object", "完整 screen.json 对象（schema='orvanta/screen-v1'）"),
              prop("sync_tags", "boolean", "是否自动将画面中新测点同步加入全局点表，默认 true"),
              prop("dry_run", "boolean", "true 则只做影响范围预检并生成 plan_id，不落盘；默认 false"),
              prop("allow_topology_errors", "boolean", "默认 false（拓扑有 fail 错误时拒绝保存）")},
             {"screen"})));
  // The operations are relative to the stored screen, hence both the screen id and the operation
  // list are required and the plain write hint is used.
  list.push_back(tool(
      "vexa_patch_screen", "局部增量修改已有画面", kDesign, kWrites,
      "对已有画面执行非破坏性局部修改（保留原连线与未改设备）：支持 set_meta、upsert_unit、remove_unit、upsert_group、remove_group、upsert_link、remove_link、set_zones、set_panels、bind_tags。",
      schema({prop("id", "string", "目标画面 ID"), list_prop("ops", "object", "增量修改操作数组"),
              prop("sync_tags", "boolean", "是否同步新绑点到全局点表，默认 false"),
              prop("dry_run", "boolean", "true 则只返回差异与 plan_id，不立即保存")},
             {"id", "ops"})));
  // Hints belong to the tool and not to a single call, so this one carries a write hint even
  // though a call without `apply` is just a preview.
  list.push_back(tool(
      "vexa_auto_bind", "智能自动绑点与歧义澄清", kDesign, kWritesIdempotent,
      "结合全局点表与 ZENTRA 只读点位为画面设备测点及运行状态点做智能匹配。高置信度归入 matched，相近候选归入 ambiguous 并生成澄清问题；默认 apply=false 只预览建议。",
      schema({prop("id", "string", "目标画面 ID"),
              prop("apply", "boolean", "是否直接将高置信度 matched 写入画面并备份保存，默认 false（仅预览）"),
              prop("overwrite", "boolean", "是否覆盖已有绑点，默认 false"),
              prop("min_score", "integer", "高置信度阈值（40-95），默认 60"),
              prop("include_zentra", "boolean", "是否同时探活 ZENTRA 读取外部候选点，默认 false"),
              prop("zentra_url", "string", "可选，自定义 ZENTRA 地址")},
             {"id"})));
  list.push_back(tool(
      "vexa_snapshot", "无头浏览器画面截图自查", kDesign, kReadOnly,
      "使用本机无头 Chrome 截取指定画面（支持 3d / visual / 2d 视图），直接返回标准 MCP PNG 图片块供 AI 目视核查遮挡与布局。",
      schema({prop("id", "string", "画面 ID"), enum_prop("view", {"3d", "visual", "2d"}, "视图模式，默认 3d"),
              prop("width", "integer", "视口宽度，默认 1600"), prop("height", "integer", "视口高度，默认 900")},
             {"id"})));
  // One flat schema serves every action. `action` alone is required, since no other member applies
  // to all of them; each property text names the actions it belongs to. For example rename_tag
  // uses `from` and `to`, while delete_tag uses `name`. A new action therefore needs its members
  // added here with such a prefix. The tool is marked read-only because it prepares a plan and
  // leaves the change itself to the apply tool.
  list.push_back(tool(
      "vexa_plan_change", "变更影响范围预检（生成确认计划）", kPlans, kReadOnly,
      "对点表批量写入(upsert_tags)、改名(rename_tag)、删点(delete_tag)、通信通道增改(upsert_channel)、删通道(delete_channel)、报警规则变更(upsert_alarm_rule)、画面保存(save_screen)、局部修改(patch_screen)、删除画面(delete_screen)、自动绑点(auto_bind)，以及插件安装/回退/卸载、把本机工程下发到另一台 VEXA(push_project，对方先预检、自动备份、可撤销)做只读影响范围预检与协议硬校验，返回一次性 plan_id（10 分钟有效）。",
      schema(
          {enum_prop("action", kPlanActions, "变更动作类型"),
           prop("screen", "object", "action=save_screen 时传完整画面对象"),
           prop(
               "id", "string",
               "action=patch_screen/delete_screen/auto_bind 时的画面 ID；delete_channel 时的通道 ID；rollback_plugin/uninstall_plugin 时的插件 id"),
           prop(
               "cleanup_related", "boolean",
               "action=delete_screen 时是否同步清理该画面关联的报警规则、OEE 设备统计与失效下钻链接（默认 false，始终保留点表与历史库）"),
           prop("channel", "object",
                "action=upsert_channel 时的通道配置对象（含 id/name/kind/plugin_id/protocol/params 等）"),
           prop("force", "boolean", "action=delete_channel 时若通道下仍有绑定变量是否允许强制删除并退回默认通道"),
           list_prop("tags", "object", "action=upsert_tags 时的变量定义数组（按所属通道协议校验地址与数据类型）"),
           prop("path", "string", "action=install_plugin 时插件文件夹或 .zip 的绝对路径"),
           list_prop("ops", "object", "action=patch_screen 时的增量操作"),
           prop("sync_tags", "boolean", "保存画面后是否同步新测点到点表"),
           prop("min_score", "integer", "action=auto_bind 时的置信度阈值"),
           prop("overwrite", "boolean", "action=auto_bind 时是否覆盖已有绑点"),
           prop("include_zentra", "boolean", "action=auto_bind 时是否同时读 ZENTRA 候选点"),
           prop("zentra_url", "string", "action=auto_bind 时的可选 ZENTRA 地址"),
           prop("from", "string", "action=rename_tag 时的原变量名"),
           prop("to", "string", "action=rename_tag 时的新变量名"),
           prop("name", "string", "action=delete_tag 时要删除的变量名"),
           prop("rule", "object", "action=upsert_alarm_rule 时的完整报警规则对象"),
           prop(
               "target", "string",
               "action=push_project 时的下发目标：名称、地址或地址尾巴（如 .18），先要在设置页添加过（需要对方的接收口令）"),
           prop("keep_comm", "boolean",
                "action=push_project 时是否保留对方自己的通信设置（通道、ZENTRA 地址、采集周期），默认 true")},
          {"action"})));
  // Takes nothing but the plan id, so what is executed is what was previewed. A plan is used up by
  // its execution, which is why the hint is not the idempotent one.
  list.push_back(tool(
      "vexa_apply_plan", "确认执行已预检的变更计划", kPlans, kWrites,
      "用户确认影响范围后，凭 vexa_plan_change（或 dry_run）返回的 plan_id 原子执行工程变更并刷新采集；执行前再次防漂移校验，一次性消费。",
      schema({prop("plan_id", "string", "待执行的计划 ID，如 plan-153012-0001")}, {"plan_id"})));
  return list;
}

}  // namespace vexa::server::mcp
