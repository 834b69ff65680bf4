#include "results_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "model_parameters.h"
#include "platform/listing_text.h"
#include "script_lines.h"

namespace torlek::standin {
namespace {

using solver::EarlierResult;
using solver::Location;
using solver::Printed;
using solver::RunSummary;
using solver::stage::EarlierSetAside;

constexpr double Mega = 1e6;
constexpr double Giga = 1e9;
// Significant figures of the figures shown: enough to match the listing's
// at a glance, few enough to read.
constexpr int Figures = 4;

// The rectangle's lines as a user sees them, 1 to 4 counter-clockwise from the bottom.
const wchar_t* const EdgeNames[solver::RectangleLineCount] = {L"下边", L"右边", L"上边", L"左边"};

// Printed's ASCII text as UTF-16.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring Number(double value) { return Wide(Printed("%.*g", Figures, value)); }

std::wstring Mpa(double pascals) { return Number(pascals / Mega) + L" MPa"; }

std::wstring Metres(double metres) { return Number(metres) + L" m"; }

std::wstring Edge(int line) {
    return EdgeNames[line - 1] + std::wstring(L"（第 ") + std::to_wstring(line) + L" 条线）";
}

std::wstring Where(const Location& at) { return L"(x = " + Number(at.at.x) + L", y = " + Number(at.at.y) + L")"; }

std::wstring AtNode(const Location& at) { return L"在节点 " + std::to_wstring(at.node + 1) + L" " + Where(at); }

// "拉 10 MPa" for a pull (a negative pressure), "压 10 MPa" for a push.
std::wstring LoadText(double pressure) { return (pressure < 0 ? L"拉 " : L"压 ") + Mpa(std::fabs(pressure)); }

std::wstring RestraintText(const solver::LineRestraint& restraint) {
    if (restraint.ux && restraint.uy) return L"固定（UX 和 UY 为零）";
    return restraint.ux ? L"滚轴（UX 为零，可沿 y 滑动）" : L"滚轴（UY 为零，可沿 x 滑动）";
}

void ModelPart(std::wstring& text, const RunSummary& s) {
    const solver::Rectangle& r = s.rectangle;
    text += L"模型\r\n";
    text += L"  板：中心 (" + Number(r.centerX) + L", " + Number(r.centerY) + L") m，宽 " + Metres(r.width) + L"，高 " +
            Metres(r.height) + L"\r\n";
    text += L"  单元：" + Wide(s.elementName) + L"（单元类型号 " + std::to_wstring(s.elementNumber) + L"），" +
            std::to_wstring(s.elements) + L" 个单元，" + std::to_wstring(s.nodes) + L" 个节点\r\n";
    text += L"  材料：弹模 E = " + Number(s.material.youngsModulus / Giga) + L" GPa，泊松比 ν = " +
            Number(s.material.poissonRatio) + L"\r\n";
    for (int line = 1; line <= solver::RectangleLineCount; ++line) {
        const solver::LineRestraint& restraint = s.restraints[line - 1];
        if (restraint.ux || restraint.uy) text += L"  约束：" + Edge(line) + L"，" + RestraintText(restraint) + L"\r\n";
    }
    for (int line = 1; line <= solver::RectangleLineCount; ++line)
        if (const auto& pressure = s.pressures[line - 1]; pressure && *pressure != 0)
            text += L"  载荷：" + Edge(line) + L"，" + LoadText(*pressure) + L"\r\n";
}

std::wstring CornerText(const solver::CornerSingularities& singular, int corner) {
    const solver::SingularCorner& c = singular.corners[corner];
    return EdgeNames[c.heldLine - 1] + std::wstring(L"与") + EdgeNames[c.otherLine - 1] + L"相交的角点 " + Where(c.at);
}

void SingularityPart(std::wstring& text, const solver::SolvedFigures& f) {
    const solver::CornerSingularities& singular = f.singularities;
    if (singular.corners.empty()) return;
    const std::wstring growth =
        L"：固定边在这里与自由边或受载边相交，是应力奇异点，网格越细那里的应力越大，它不是板的应力。";
    const std::wstring zone = L"离开每个这样的角点 " + Metres(singular.radius) + L" 以外";
    if (singular.sy.corner < 0 && singular.vonMises.corner < 0) {
        text += L"  应力奇异点：";
        for (std::size_t c = 0; c < singular.corners.size(); ++c)
            text += (c ? L"、" : L"") + CornerText(singular, static_cast<int>(c));
        text += growth + L"上面的最大值都在" + zone + L"。\r\n";
        return;
    }
    const bool both = singular.sy.corner >= 0 && singular.vonMises.corner >= 0;
    const int corner = singular.vonMises.corner >= 0 ? singular.vonMises.corner : singular.sy.corner;
    text += std::wstring(L"  应力奇异点：") +
            (both                      ? L"最大 SY 和 von Mises 应力"
             : singular.sy.corner >= 0 ? L"最大 SY"
                                       : L"最大 von Mises 应力") +
            L"在" + CornerText(singular, corner) + growth + L"\r\n";
    text += L"  " + zone + L"：\r\n";
    const auto away = [&](const wchar_t* name, const solver::AwayFromCorners& stress) {
        if (stress.corner < 0) return;
        if (stress.at.node < 0)
            text += std::wstring(L"    ") + name + L"：没有，这个网格的每个节点都离角点太近。\r\n";
        else
            text += std::wstring(L"    ") + name + L"：" + Mpa(stress.largest) + L"，" + AtNode(stress.at) + L"\r\n";
    };
    away(L"离开角点的最大 SY", singular.sy);
    away(L"离开角点的最大 von Mises 应力", singular.vonMises);
}

std::wstring MeshWord(double percent) {
    if (percent < FineMeshPercent) return L"网格对应力来说已足够细。";
    if (percent <= CoarseMeshPercent) return L"位移可信；在应力变化大的地方（角点、受载边附近）还应加密网格。";
    return L"网格太粗，应力只能作粗略参考：请减小“网格宽度”再建模。";
}

// What makes the answer mean nothing, as the listing says it beside the
// displacements.
void DisplacementRemarks(std::wstring& text, const solver::AnswerRemarks& remarks) {
    if (remarks.zeroLoad)
        text += L"  载荷为零：所有位移都是零，支反力和应力也都是零，这个结果说明不了板的任何情况。\r\n";
    if (remarks.BeyondSmallStrain())
        text += L"  超出小应变范围：最大应变 " + Wide(Printed("%.3g", 100 * remarks.largestStrain)) + L" %，" +
                AtNode(remarks.largestStrainAt) + L"，超过线弹性适用的 " +
                Wide(Printed("%.3g", 100 * solver::SmallStrainLimit)) +
                L" %。应变这么大，板的形状和刚度都会改变，线性计算不考虑这些，结果不能描述这块板。\r\n";
}

// What the energy error says: nothing on a mesh too coarse for it, or on a
// zero load; otherwise how good the mesh is.
std::wstring EnergyErrorWord(const solver::SolvedFigures& f) {
    const solver::AnswerRemarks& remarks = f.remarks;
    if (remarks.zeroLoad) return L"载荷为零，没有误差可估计。";
    if (remarks.EnergyErrorMeaningless())
        return L"网格太粗，这个值没有意义：它比较每个单元的应力与节点处各单元应力的平均值，每条边至少要有 " +
               std::to_wstring(solver::EnergyErrorElementsPerSide) + L" 个单元，这个网格是 " +
               std::to_wstring(remarks.nx) + L" × " + std::to_wstring(remarks.ny) + L"。请减小“网格宽度”再建模。";
    return MeshWord(f.energyErrorPercent);
}

void FiguresPart(std::wstring& text, const solver::SolvedFigures& f) {
    text += L"结果\r\n";
    text += L"  最大位移：" + Metres(f.largestDisplacement) + L"，" + AtNode(f.largestDisplacementAt) + L"\r\n";
    DisplacementRemarks(text, f.remarks);
    for (const solver::LoadedEdge& edge : f.loadedEdges) {
        text += L"  " + Edge(edge.line) + L"沿外法线的位移：平均 " + Metres(edge.normalDisplacement.mean) + L"（最小 " +
                Metres(edge.normalDisplacement.least) + L"，最大 " + Metres(edge.normalDisplacement.largest) +
                L"）\r\n";
        text += L"  " + Edge(edge.line) + L"上的平均应力：SY " + Mpa(edge.meanSY) + L"，von Mises " +
                Mpa(edge.meanVonMises) + L"\r\n";
    }
    text += L"  最大 SY：" + Mpa(f.largestSY) + L"，" + AtNode(f.largestSYAt) + L"\r\n";
    text += L"  最大 von Mises 应力：" + Mpa(f.largestVonMises) + L"，" + AtNode(f.largestVonMisesAt) + L"\r\n";
    SingularityPart(text, f);
    text += L"  能量误差 SEPC：" + Wide(Printed("%.3g", f.energyErrorPercent)) + L" %。" + EnergyErrorWord(f) + L"\r\n";
    text += L"  支反力之和：FX = " + Number(f.reactionSum[0]) + L" N，FY = " + Number(f.reactionSum[1]) +
            L" N；施加的载荷：FX = " + Number(f.appliedLoad[0]) + L" N，FY = " + Number(f.appliedLoad[1]) +
            L" N（每米厚度）：二者平衡。\r\n";
}

// The hand check of one loaded line pulled or pushed along its normal, its
// opposite line held along that normal and neither side line held along it:
// the plate then stretches evenly, σ ≈ the load and δ ≈ σ·L/E.
void NominalPart(std::wstring& text, const RunSummary& s) {
    const solver::SolvedFigures& f = s.figures;
    if (f.loadedEdges.size() != 1) return;
    const solver::LoadedEdge& edge = f.loadedEdges.front();
    const int loaded = edge.line - 1;
    const bool vertical = loaded % 2 == 0;  // lines 1 and 3 are pulled along y
    const auto holdsNormal = [&](int line) {
        const solver::LineRestraint& r = s.restraints[line % solver::RectangleLineCount];
        return vertical ? r.uy : r.ux;
    };
    if (!holdsNormal(loaded + 2) || holdsNormal(loaded + 1) || holdsNormal(loaded + 3)) return;
    const double stress = -edge.pressure;  // a pull stretches
    const double length = vertical ? s.rectangle.height : s.rectangle.width;
    const double stretch = stress * length / s.material.youngsModulus;
    const solver::LineRestraint& opposite = s.restraints[(loaded + 2) % solver::RectangleLineCount];
    text += L"手算核对（估算，与上面的计算值对照）\r\n";
    text += L"  应力 σ ≈ 载荷 = " + Mpa(stress) + L"（估算）；计算值：" + Edge(edge.line) + L"上的平均 " +
            (vertical ? L"SY " + Mpa(edge.meanSY) : L"von Mises " + Mpa(edge.meanVonMises)) + L"\r\n";
    text += L"  伸长 δ ≈ σ·L/E = " + Mpa(stress) + L" × " + Metres(length) + L" / " +
            Number(s.material.youngsModulus / Giga) + L" GPa = " + Metres(stretch) + L"（估算）；计算值：" +
            Edge(edge.line) + L"的平均位移 " + Metres(edge.normalDisplacement.mean) + L"\r\n";
    if (opposite.ux && opposite.uy)
        text += L"  " + Edge((loaded + 2) % solver::RectangleLineCount + 1) +
                L"是固定的，它挡住了那里的横向收缩，所以计算值与估算略有出入；两边都是滚轴时二者相同。\r\n";
}

void FilesPart(std::wstring& text, const RunFiles& files) {
    text += L"文件\r\n";
    text += L"  工作文件夹：" + files.folder + L"\r\n";
    text += L"  清单：" + files.listing + L"\r\n";
    for (const std::wstring& result : files.results) text += L"  结果：" + result + L"\r\n";
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The cause after the line the listing's error line quotes: "line 7
// \"blc5,...\": cause", or "line 7 \"blc5,...\" (200,012 characters): cause"
// where the line is cut; the whole text where it quotes none.
std::string Because(const std::string& cause) {
    std::size_t at = std::string::npos;
    for (const char* end : {"\": ", " characters): ", " bytes): "}) at = std::min(at, cause.find(end));
    return at == std::string::npos ? cause : cause.substr(at);
}

std::string Keyword(const std::string& command) { return Lower(command.substr(0, command.find(','))); }

bool Holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::wstring Quoted(const std::wstring& name) { return L"“" + name + L"”"; }

std::wstring FieldOfMember(std::wstring ModelParameters::*member) { return Quoted(FieldName(FieldOf(member))); }

// The TORLEK fields behind line `line` of TORLEK's own script, narrowed by
// the cause where the line takes several; empty for a line TORLEK writes
// the same whatever the fields hold.
std::vector<std::wstring> FieldsBehind(int line, const std::string& cause) {
    using M = ModelParameters;
    if (line == 7) {
        const std::string because = Because(cause);
        if (Holds(because, "centre x")) return {FieldOfMember(&M::CenterX)};
        if (Holds(because, "centre y")) return {FieldOfMember(&M::CenterY)};
        if (Holds(because, "width")) return {FieldOfMember(&M::RectWidth)};
        if (Holds(because, "height")) return {FieldOfMember(&M::RectHeight)};
    }
    if (line == 5) return {FieldOfMember(&M::ModulusGPa)};
    if (line == 13) return {FieldOfMember(&M::TensionMPa)};
    if (line == 11) return {FieldOfMember(&M::MeshSize), FieldOfMember(&M::RectWidth), FieldOfMember(&M::RectHeight)};
    std::vector<std::wstring> names;
    for (const ParameterField* field : InputScriptLine(line, DefaultParameters(), NumberFormat{}).verbatimFields)
        names.push_back(Quoted(FieldName(*field)));
    return names;
}

bool IsTorleksLine(const solver::stage::Failed& failure) {
    if (failure.line < 1 || failure.line > ScriptLineCount) return false;
    const std::wstring own = InputScriptLine(failure.line, DefaultParameters(), NumberFormat{}).text;
    return Keyword(failure.command) == Keyword(std::string(own.begin(), own.end()));
}

// The listing's English cause in Chinese, in a sentence.
std::wstring CauseInChinese(const std::string& cause) {
    const std::string because = Because(cause);
    if (Holds(because, "too many fields"))
        return L"这一行的数值比命令能接受的多：多半是某一栏里写了逗号（例如把 1.5 写成了 "
               L"1,5），逗号把一个数分成了两个。";
    if (Holds(because, "depth"))
        return L"这一行多了一个值（第 5 个值是厚度，只能为空或 0）：多半是某一栏里写了逗号（例如把 1.5 写成了 "
               L"1,5），逗号把一个数分成了两个。";
    if (Holds(because, "Poisson's ratio must lie between")) return L"泊松比必须在 -1 和 0.5 之间（不含两端）。";
    if (Holds(because, "is not a whole number")) return L"这个值必须是整数。";
    if (Holds(because, "too large for a double"))
        return L"这个数太大，双精度数存不下（最大约 1.8e308）：多半是多写了数字或指数。";
    if (Holds(because, "too near zero for a double"))
        return L"这个数太接近零，双精度数存不下（最小约 4.9e-324）：要写零就写 0。";
    if (Holds(because, "is not a number")) return L"这个值不是一个数。";
    if (Holds(because, "must be positive")) return L"这个值必须大于零。";
    if (Holds(because, "is missing")) return L"这一行少了一个值。";
    if (Holds(because, "element type") && Holds(because, "is not supported"))
        return L"求解器没有这个单元类型（可用的见下面的英文原因）。";
    if (Holds(because, "too small for double precision")) return L"单元太小，双精度数算不准它们。";
    if (Holds(because, "memory")) return L"模型的单元太多，这台电脑的内存装不下。";
    if (Holds(because, "unknown command")) return L"求解器不认识这条命令。";
    if (Holds(because, "not restrained")) return L"模型没有被约束住，还能整体移动。";
    if (Holds(because, "overflow") || Holds(because, "underflow")) return L"数值太大或太小，计算溢出。";
    return L"求解器不能执行这一行（见下面的英文原因）。";
}

std::wstring Joined(const std::vector<std::wstring>& names) {
    std::wstring text;
    for (std::size_t n = 0; n < names.size(); ++n) text += (n ? L"、" : L"") + names[n];
    return text;
}

}  // namespace

std::wstring ResultsTitle(bool succeeded, const std::wstring& seconds) {
    return succeeded ? L"TORLEK 结果：成功，用时 " + seconds + L" 秒" : L"TORLEK 结果：失败";
}

std::wstring EarlierResultsText(const std::vector<EarlierSetAside>& earlier) {
    std::wstring text;
    for (const EarlierSetAside& e : earlier) {
        const std::wstring file = Wide(e.file);
        switch (e.what.outcome) {
            case EarlierResult::MovedAside:
                text += L"  " + file + L" 是以前一次运行的结果，已移到 " + Wide(e.what.name) + L"。\r\n";
                break;
            case EarlierResult::Removed:
                text += L"  " + file + L" 是以前一次运行的结果：另一个程序正打开着它，无法移开，已删除。\r\n";
                break;
            case EarlierResult::Kept:
                text += L"  " + file + L" 是以前一次运行的结果，不是这次的：另一个程序正打开着它，无法移开。\r\n";
                break;
            case EarlierResult::None:
                break;
        }
    }
    return text;
}

std::wstring SuccessText(const RunSummary* summary, const std::wstring& seconds, const RunFiles& files,
                         const std::vector<EarlierSetAside>& earlier) {
    std::wstring text = L"运行成功，用时 " + seconds + L" 秒。\r\n\r\n";
    if (summary) {
        ModelPart(text, *summary);
        text += L"\r\n";
        FiguresPart(text, summary->figures);
        text += L"\r\n";
        std::wstring nominal;
        NominalPart(nominal, *summary);
        if (!nominal.empty()) text += nominal + L"\r\n";
    } else {
        text += L"脚本里没有求解（solve），所以没有结果。\r\n\r\n";
    }
    const std::wstring aside = EarlierResultsText(earlier);
    if (!aside.empty()) text += L"以前的结果\r\n" + aside + L"\r\n";
    FilesPart(text, files);
    return text;
}

std::wstring FailureText(const solver::stage::Failed& failure, const ScriptToWide& fromScript,
                         const std::wstring& seconds, const RunFiles& files,
                         const std::vector<EarlierSetAside>& earlier) {
    std::wstring text = L"运行失败（用时 " + seconds + L" 秒）：";
    if (failure.line > 0)
        text += L"脚本第 " + std::to_wstring(failure.line) + L" 行“" + fromScript(failure.command) + L"”出错。\r\n\r\n";
    else
        text += L"无法读取脚本。\r\n\r\n";
    text += L"原因：" + CauseInChinese(failure.cause) + L"\r\n";
    text += L"清单中的原因（英文）：" + fromScript(failure.cause) + L"\r\n\r\n";
    if (failure.line == 0) {
        text += L"怎么办：确认脚本在工作文件夹里、没有被别的程序独占，再在 TORLEK 里点“建模”。\r\n";
    } else if (!IsTorleksLine(failure)) {
        text += L"怎么办：这一行不是 TORLEK 写的：改正脚本的这一行，再运行。\r\n";
    } else if (const std::vector<std::wstring> fields = FieldsBehind(failure.line, failure.cause); fields.empty()) {
        text += L"这一行是 TORLEK 固定写出的，不来自任何一栏。\r\n";
        text += L"怎么办：在 TORLEK 里点“建模”重新写出脚本，再运行。\r\n";
    } else {
        text += L"这一行的值来自 TORLEK 的" + Joined(fields) + L"一栏。\r\n";
        text += L"怎么办：在 TORLEK 里改正" + Joined(fields) + L"（小数点用“.”），再点“建模”。\r\n";
    }
    text += L"\r\n以前的结果\r\n";
    const std::wstring aside = EarlierResultsText(earlier);
    text += aside.empty() ? L"  工作文件夹里没有以前一次运行的结果。\r\n" : aside;
    text += L"\r\n";
    FilesPart(text, files);
    return text;
}

std::wstring NotRunText(const std::wstring& what, const RunFiles& files) {
    std::wstring text = L"运行失败：" + what + L"\r\n\r\n";
    FilesPart(text, files);
    return text;
}

}  // namespace torlek::standin
