// The engineering-unit dimension table; rows are consulted in this order.

#include "vexa-model/src/design_vocabulary.hpp"

namespace vexa::model {
namespace {

constexpr std::string_view kKeywords1[] = {"相对湿度", "湿度"};
constexpr std::string_view kUnits1[] = {"%", "%rh", "rh"};
constexpr std::string_view kKeywords2[] = {"碳势"};
constexpr std::string_view kUnits2[] = {"%c", "%", "cp"};
constexpr std::string_view kKeywords3[] = {"糖度", "brix"};
constexpr std::string_view kUnits3[] = {"°bx", "bx", "brix", "%"};
constexpr std::string_view kKeywords4[] = {"溶氧", "溶解氧"};
constexpr std::string_view kUnits4[] = {"%", "mg/l", "ppm"};
constexpr std::string_view kKeywords5[] = {"负载", "直通率", "合格率", "良率",   "产率",   "水分",  "灰分",
                                           "开度", "soc",    "soh",    "进度",   "含水率", "含湿",  "回收",
                                           "寿命", "脂肪",   "蛋白",   "检出率", "oee",    "达成率"};
constexpr std::string_view kUnits5[] = {"%"};
constexpr std::string_view kKeywords6[] = {"温度", "温区", "模温", "料温", "水温",   "浆温",   "油温",   "炉温",
                                           "露点", "窑温", "釜温", "罐温", "夹套温", "杀菌温", "油淬温", "簇温"};
constexpr std::string_view kUnits6[] = {"℃", "°c", "c", "k", "℉", "°f"};
constexpr std::string_view kKeywords7[] = {"单体压差", "电芯压差"};
constexpr std::string_view kUnits7[] = {"mv", "v"};
constexpr std::string_view kKeywords8[] = {"压力",   "气压", "水压", "压差",   "真空",  "背压",
                                           "喷水压", "风压", "釜压", "均质压", "射胶压"};
constexpr std::string_view kUnits8[] = {"pa", "kpa", "mpa", "mpa(g)", "kpa(g)", "bar", "mbar", "psi", "mmh2o", "mv"};
constexpr std::string_view kKeywords9[] = {"流量", "给煤量", "通气量", "供浆量", "风量",
                                           "水量", "处理量", "回流量", "柱流速"};
constexpr std::string_view kUnits9[] = {"m³/h", "m3/h", "m³/d",   "m3/d",  "万m³/d", "l/min",  "l/h", "l/s",
                                        "t/h",  "kg/h", "kg/min", "nm³/h", "nm3/h",  "ml/min", "bv/h"};
constexpr std::string_view kKeywords10[] = {"注液量", "投料量", "加药量", "重量", "称重"};
constexpr std::string_view kUnits10[] = {"g", "kg", "t", "mg", "ml", "l"};
constexpr std::string_view kKeywords11[] = {"液位", "水位", "料位"};
constexpr std::string_view kUnits11[] = {"m", "mm", "cm", "%"};
constexpr std::string_view kKeywords12[] = {"频率"};
constexpr std::string_view kUnits12[] = {"hz"};
constexpr std::string_view kKeywords13[] = {"电流"};
constexpr std::string_view kUnits13[] = {"a", "ma", "ka"};
constexpr std::string_view kKeywords14[] = {"电压", "ocv"};
constexpr std::string_view kUnits14[] = {"v", "mv", "kv"};
constexpr std::string_view kKeywords15[] = {"无功功率", "无功"};
constexpr std::string_view kUnits15[] = {"var", "kvar", "mvar"};
constexpr std::string_view kKeywords16[] = {"单耗", "吨水电耗", "电耗"};
constexpr std::string_view kUnits16[] = {"kwh/m³", "kwh/m3", "kwh/kg", "kwh/t", "kwh/瓶", "kwh/件", "wh/kg"};
constexpr std::string_view kKeywords17[] = {"电量", "发电量", "充电量", "放电量", "用电量", "能耗", "焊接能量", "能量"};
constexpr std::string_view kUnits17[] = {"j", "kj", "mj", "wh", "kwh", "mwh", "gwh"};
constexpr std::string_view kKeywords18[] = {"电池容量", "充放电容量", "放电容量", "充电容量", "电芯容量", "容量"};
constexpr std::string_view kUnits18[] = {"ah", "mah", "kwh", "mwh", "l", "m³", "m3"};
constexpr std::string_view kKeywords19[] = {"功率因数"};
constexpr std::string_view kUnits19[] = {"", "cosφ"};
constexpr std::string_view kKeywords20[] = {"功率", "负荷"};
constexpr std::string_view kUnits20[] = {"w", "kw", "mw", "kva", "mva"};
constexpr std::string_view kKeywords21[] = {"辐照度", "光照强度", "太阳辐射"};
constexpr std::string_view kUnits21[] = {"w/m²", "w/m2", "kw/m²", "kw/m2"};
constexpr std::string_view kKeywords22[] = {"主轴转速", "转速", "冲次"};
constexpr std::string_view kUnits22[] = {"rpm", "r/min", "spm", "次/分", "刀/min"};
constexpr std::string_view kKeywords23[] = {"扭矩", "力矩"};
constexpr std::string_view kUnits23[] = {"n·m", "n.m", "nm"};
constexpr std::string_view kKeywords24[] = {"推力", "压紧力", "成形力", "峰值力", "张力", "轧制力", "印刷压力"};
constexpr std::string_view kUnits24[] = {"n", "kn", "t", "kgf", "mpa"};
constexpr std::string_view kKeywords25[] = {"节拍", "周期", "时间", "循环", "保压", "计时", "保温", "陈化", "剩余时间"};
constexpr std::string_view kUnits25[] = {"s", "ms", "min", "h", "d", "s/片", "min/筐"};
constexpr std::string_view kKeywords26[] = {"线速", "带速", "速度", "进给", "送丝", "贴装速度", "灌装速度"};
constexpr std::string_view kUnits26[] = {"m/min",  "m/s",  "mm/min", "mm/s", "瓶/h",  "瓶/小时",
                                         "片/min", "点/h", "件/h",   "cph",  "pcs/h", "pcs/min"};
constexpr std::string_view kKeywords27[] = {"漏率", "泄漏"};
constexpr std::string_view kUnits27[] = {"pa·m³/s", "mbar·l/s", "ml/min", "sccm", "pa/s"};
constexpr std::string_view kKeywords28[] = {"电导率", "电导"};
constexpr std::string_view kUnits28[] = {"μs/cm", "us/cm", "ms/cm", "s/m", "μs/m"};
constexpr std::string_view kKeywords29[] = {"内阻", "电阻率", "电阻", "绝缘", "acir"};
constexpr std::string_view kUnits29[] = {"mω", "ω", "kω", "mω·cm", "mohm", "ohm", "mohm·cm", "gω"};
constexpr std::string_view kKeywords30[] = {"浊度", "浑浊度"};
constexpr std::string_view kUnits30[] = {"ntu", "ftu", "jtu"};
constexpr std::string_view kKeywords31[] = {"厚度", "宽度", "切长", "门幅", "位置", "卷径", "纠偏", "偏差", "幅宽"};
constexpr std::string_view kUnits31[] = {"mm", "μm", "um", "m", "cm"};
constexpr std::string_view kKeywords32[] = {"角度"};
constexpr std::string_view kUnits32[] = {"°", "deg"};
constexpr std::string_view kKeywords33[] = {"浓度", "密度", "涂胶量", "面密度", "toc",    "余氯", "cod",
                                            "氨氮", "总磷", "总氮",   "mlss",   "氧含量", "含氧", "co2溶量"};
constexpr std::string_view kUnits33[] = {"g/l",   "mg/l",  "ug/l",  "μg/l",   "g/cm³", "g/cm3", "g/m²", "g/m2",
                                         "kg/m³", "mg/m³", "mg/m3", "mg/nm³", "%",     "ppm",   "ppb"};
constexpr std::string_view kKeywords34[] = {"ph"};
constexpr std::string_view kUnits34[] = {"ph", ""};
constexpr std::string_view kKeywords35[] = {"杀菌值", "f0值"};
constexpr std::string_view kUnits35[] = {"f0", "min", ""};
constexpr std::string_view kKeywords36[] = {"光密度", "菌浓"};
constexpr std::string_view kUnits36[] = {"od", "od600", ""};
constexpr std::string_view kKeywords37[] = {"硬度"};
constexpr std::string_view kUnits37[] = {"hrc", "hb", "hv", ""};

constexpr DimensionRule kDimensionRules[] = {
    {"湿度", kKeywords1, kUnits1},
    {"碳势", kKeywords2, kUnits2},
    {"糖度", kKeywords3, kUnits3},
    {"溶解氧", kKeywords4, kUnits4},
    {"百分比", kKeywords5, kUnits5},
    {"温度", kKeywords6, kUnits6},
    {"电压差", kKeywords7, kUnits7},
    {"压力", kKeywords8, kUnits8},
    {"流量", kKeywords9, kUnits9},
    {"质量/投料", kKeywords10, kUnits10},
    {"液位/料位", kKeywords11, kUnits11},
    {"频率", kKeywords12, kUnits12},
    {"电流", kKeywords13, kUnits13},
    {"电压", kKeywords14, kUnits14},
    {"无功功率", kKeywords15, kUnits15},
    {"单耗", kKeywords16, kUnits16},
    {"能量/电量", kKeywords17, kUnits17},
    {"容量", kKeywords18, kUnits18},
    {"功率因数", kKeywords19, kUnits19},
    {"功率", kKeywords20, kUnits20},
    {"辐照度", kKeywords21, kUnits21},
    {"转速/频次", kKeywords22, kUnits22},
    {"扭矩", kKeywords23, kUnits23},
    {"力/张力", kKeywords24, kUnits24},
    {"时间", kKeywords25, kUnits25},
    {"速度", kKeywords26, kUnits26},
    {"泄漏率", kKeywords27, kUnits27},
    {"电导率", kKeywords28, kUnits28},
    {"电阻/电阻率", kKeywords29, kUnits29},
    {"浊度", kKeywords30, kUnits30},
    {"长度/尺寸", kKeywords31, kUnits31},
    {"角度", kKeywords32, kUnits32},
    {"浓度/水质/面密度", kKeywords33, kUnits33},
    {"pH", kKeywords34, kUnits34},
    {"热杀菌值", kKeywords35, kUnits35},
    {"光密度", kKeywords36, kUnits36},
    {"硬度", kKeywords37, kUnits37},
};

}  // namespace

std::span<const DimensionRule> dimension_rules() { return kDimensionRules; }

}  // namespace vexa::model
