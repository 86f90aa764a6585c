#include "vexa-model/src/design_vocabulary.hpp"

#include <algorithm>

namespace vexa::model {
namespace {

constexpr WordLabel kUnitKinds[] = {
    {"tank", "水箱 / 储罐"},
    {"pump", "变频泵 / 离心泵"},
    {"fan", "风机 / 排烟机"},
    {"valve", "调节阀 / 开关阀"},
    {"heat_exchanger", "换热器"},
    {"boiler", "锅炉 / 窑炉"},
    {"filter", "过滤器 / 膜池"},
    {"station", "装配 / 加工工位"},
    {"robot", "工业机器人工作站"},
    {"press", "冲压 / 压铸机"},
    {"cnc", "数控机床（CNC）"},
    {"injection", "注塑机"},
    {"tester", "检测 / 气密 / 电测台"},
    {"conveyor", "输送线 / 缓冲段"},
    {"silo", "料仓 / 煤仓"},
    {"cabinet", "化成 / 分容 / 控制柜"},
    {"breaker", "断路器 / 开关"},
    {"transformer", "变压器"},
    {"tower", "冷却塔"},
    {"chiller", "冷水机组"},
    {"compressor", "空压机"},
    {"generic", "通用工业设备"},
};

constexpr MediumWord kMedia[] = {
    {"water", "水介质", "#38bdf8"},           {"steam", "蒸汽", "#f97316"},
    {"air", "压缩空气", "#22d3ee"},           {"gas", "燃气 / 工艺气", "#eab308"},
    {"oil", "油液 / 导热油", "#d97706"},      {"slurry", "浆料 / 煤泥", "#a78bfa"},
    {"material", "物料 / 在制品", "#60a5fa"}, {"product", "成品 / 半成品", "#34d399"},
    {"web", "卷材 / 料带", "#f59e0b"},        {"power", "电力", "#f43f5e"},
    {"signal", "控制 / 联锁信号", "#94a3b8"},
};
constexpr std::string_view kMaterialColour = "#60a5fa";

constexpr WordLabel kLinkKinds[] = {
    {"flow", "主流向"}, {"return", "回流 / 返水"}, {"recycle", "返料 / 循环"},
    {"bypass", "旁路"}, {"transfer", "批次交接"},
};

constexpr ArchetypeWord kArchetypes[] = {
    {"assembly", "离散装配线（主线横排、双支路上下泳道与合流点、质量门就地结果）"},
    {"process", "流体与公辅工艺（主干从左到右、并联逐台与公共汇管、底部回流虚线、介质分色）"},
    {"fleet", "独立机群（按任务或单元分区网格卡片，严禁机间串行物流连线）"},
    {"batch", "批次锅罐（锅罐成排、批次虚线交接、公用 CIP 分层）"},
    {"web", "卷材连续产线（单一横轴沿线排布速度、张力与温区）"},
    {"electrical", "电气单线图（水平母线、竖向进出线、分合位独立语义）"},
    {"bulk", "散料与物流输送（皮带分段、分料去向与堵料报警）"},
    {"portal", "全厂分层入口（子系统卡片矩阵与下钻）"},
};

constexpr WordLabel kRunStatuses[] = {
    {"run", "运行"},   {"stop", "停止"},    {"standby", "备用"},           {"fault", "故障"},
    {"maint", "检修"}, {"offline", "离线"}, {"changeover", "换模 / 换型"},
};

constexpr WordLabel kElectricalStates[] = {
    {"closed", "合闸"},
    {"open", "分闸"},
    {"racked_out", "试验 / 抽出位"},
};

constexpr WordLabel kProductVerdicts[] = {
    {"ok", "合格"},
    {"ng", "不合格"},
    {"pending", "待检"},
};

constexpr std::string_view kGroupKinds[] = {"parallel", "train", "cell"};
constexpr std::string_view kPointKinds[] = {"analog", "count", "state"};
constexpr std::string_view kThemes[] = {"dark", "light"};

template <typename Row>
const Row* find_word(std::span<const Row> rows, std::string_view word) {
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.word == word; });
  return it == rows.end() ? nullptr : &*it;
}

}  // namespace

std::span<const WordLabel> unit_kinds() { return kUnitKinds; }
std::span<const MediumWord> media() { return kMedia; }
std::span<const WordLabel> link_kinds() { return kLinkKinds; }
std::span<const ArchetypeWord> archetypes() { return kArchetypes; }
std::span<const WordLabel> run_statuses() { return kRunStatuses; }
std::span<const WordLabel> electrical_states() { return kElectricalStates; }
std::span<const WordLabel> product_verdicts() { return kProductVerdicts; }
std::span<const std::string_view> group_kinds() { return kGroupKinds; }
std::span<const std::string_view> point_kinds() { return kPointKinds; }
std::span<const std::string_view> themes() { return kThemes; }

bool is_known_unit_kind(std::string_view word) { return find_word(unit_kinds(), word) != nullptr; }
bool is_known_medium(std::string_view word) { return find_word(media(), word) != nullptr; }
bool is_known_link_kind(std::string_view word) { return find_word(link_kinds(), word) != nullptr; }
bool is_known_archetype(std::string_view word) { return find_word(archetypes(), word) != nullptr; }

std::string_view medium_colour(std::string_view medium) {
  const MediumWord* m = find_word(media(), medium);
  return m ? m->colour : kMaterialColour;
}

std::string_view archetype_info(std::string_view archetype) {
  const ArchetypeWord* a = find_word(archetypes(), archetype);
  return a ? a->description : std::string_view();
}

}  // namespace vexa::model
