// The results window's texts, from runs of the reference solver: the same
// figures as the listing's, the hand check, the failed line's TORLEK field.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "platform/listing_text.h"
#include "results_text.h"

namespace torlek::standin {
namespace {

using solver::Printed;

// TORLEK's script for its default values, with line 7 and line 12 given.
std::string Script(const std::string& blc5, const std::string& restraints = "dl,1,,all,",
                   const std::string& nuxy = "mp,nuxy,1,0.3", const std::string& load = "sfl,3,pres,-10000000") {
    return "finish\n/clear\n/prep7\net,1,182\nmp,ex,1,210000000000\n" + nuxy + "\n" + blc5 +
           "\nlesize,all,0.1\nmshape,0\nmshkey,1\namesh,all\n" + restraints + "\n" + load + "\nfinish\n/solu\nsolve\n";
}
const std::string DefaultScript = Script("blc5,0,0,1,1");

struct SolverRun {
    solver::RunStatus status = solver::RunStatus::Failed;
    std::string listing;
    std::shared_ptr<const solver::RunSummary> summary;
    solver::stage::Failed failure;
};

SolverRun RunOf(const std::string& script) {
    SolverRun run;
    std::istringstream in(script);
    std::ostringstream listing;
    solver::RunOptions options;
    options.report = [&](const solver::RunEvent& event) {
        if (const auto* good = std::get_if<solver::stage::Succeeded>(&event)) run.summary = good->summary;
        if (const auto* bad = std::get_if<solver::stage::Failed>(&event)) run.failure = *bad;
    };
    const solver::OpenBeside open = [](const std::string&) { return std::make_unique<std::ostringstream>(); };
    run.status = solver::RunScript(in, listing, open, options);
    run.listing = listing.str();
    return run;
}

// The number after `label` in the listing.
double ListingValue(const std::string& listing, const std::string& label) {
    const std::size_t at = listing.find(label);
    EXPECT_NE(at, std::string::npos) << label << " not in\n" << listing;
    double value = 0;
    if (at != std::string::npos) {
        EXPECT_EQ(std::sscanf(listing.c_str() + at + label.size(), "%lf", &value), 1);
    }
    return value;
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// `value` as the window shows it: four significant figures, in `unit`.
std::wstring Shown(double value, const wchar_t* unit) { return Wide(Printed("%.4g", value)) + unit; }

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

#define EXPECT_HOLDS(text, part) \
    EXPECT_NE((text).find(part), std::wstring::npos) << Narrow(part) << "\nnot in\n" << Narrow(text)
#define EXPECT_LACKS(text, part) \
    EXPECT_EQ((text).find(part), std::wstring::npos) << Narrow(part) << "\nin\n" << Narrow(text)

const RunFiles Files{L"F:\\plates", L"F:\\plates\\listing.txt", {L"F:\\plates\\file.svg"}};

std::wstring Latin(const std::string& bytes) { return Wide(bytes); }

TEST(ResultsText, TitleSaysTheOutcomeAndTheTime) {
    EXPECT_EQ(ResultsTitle(true, L"3.2"), L"TORLEK 结果：成功，用时 3.2 秒");
    EXPECT_EQ(ResultsTitle(false, L"3.2"), L"TORLEK 结果：失败");
}

TEST(ResultsText, AGoodRunGivesTheModelAndTheListingsOwnFigures) {
    const SolverRun run = RunOf(DefaultScript);
    ASSERT_EQ(run.status, solver::RunStatus::Succeeded) << run.listing;
    ASSERT_NE(run.summary, nullptr);
    ASSERT_TRUE(run.summary->picture.has_value());
    const std::wstring text = SuccessText(run.summary.get(), L"0.4", Files, {});
    const std::string& l = run.listing;
    EXPECT_HOLDS(text, L"运行成功，用时 0.4 秒。");
    EXPECT_HOLDS(text, L"板：中心 (0, 0) m，宽 1 m，高 1 m");
    EXPECT_HOLDS(text, L"单元：PLANE182（单元类型号 182），100 个单元，121 个节点");
    EXPECT_HOLDS(text, L"材料：弹模 E = 210 GPa，泊松比 ν = 0.3");
    EXPECT_HOLDS(text, L"约束：下边（第 1 条线），固定（UX 和 UY 为零）");
    EXPECT_HOLDS(text, L"载荷：上边（第 3 条线），拉 10 MPa");
    EXPECT_HOLDS(text, L"最大位移：" + Shown(ListingValue(l, "Largest displacement:"), L" m"));
    EXPECT_HOLDS(text, L"沿外法线的位移：平均 " + Shown(ListingValue(l, ", mean "), L" m"));
    EXPECT_HOLDS(text, L"最大 SY：" + Shown(ListingValue(l, "Largest SY:") / 1e6, L" MPa"));
    EXPECT_HOLDS(text, L"最大 von Mises 应力：" + Shown(ListingValue(l, "Largest SEQV:") / 1e6, L" MPa"));
    EXPECT_HOLDS(text,
                 L"离开角点的最大 von Mises 应力：" + Shown(ListingValue(l, "Largest SEQV away:") / 1e6, L" MPa"));
    EXPECT_HOLDS(text, L"应力奇异点：");
    EXPECT_HOLDS(text, L"能量误差 SEPC：" + Wide(Printed("%.3g", ListingValue(l, "Energy error SEPC:"))) + L" %");
    const std::string reactions = l.substr(l.find("Sum of reactions:"));
    EXPECT_HOLDS(text, L"支反力之和：FX = " + Shown(ListingValue(reactions, "FX = "), L" N，FY = ") +
                           Shown(ListingValue(reactions, "FY = "), L" N"));
    EXPECT_HOLDS(text, L"清单：F:\\plates\\listing.txt");
}

TEST(ResultsText, TheHandCheckStandsBesideTheComputedValues) {
    // Rollers: the plate stretches evenly and the two agree.
    const SolverRun rollers = RunOf(Script("blc5,0,0,1,1", "dl,1,,uy,\ndl,4,,ux,"));
    ASSERT_NE(rollers.summary, nullptr) << rollers.listing;
    const std::wstring even = SuccessText(rollers.summary.get(), L"0.1", Files, {});
    EXPECT_HOLDS(even, L"应力 σ ≈ 载荷 = 10 MPa（估算）；计算值：上边（第 3 条线）上的平均 SY 10 MPa");
    EXPECT_HOLDS(even,
                 L"伸长 δ ≈ σ·L/E = 10 MPa × 1 m / 210 GPa = 4.762e-05 m（估算）；计算值：上边（第 3 条线）的平均位移 "
                 L"4.762e-05 m");
    EXPECT_LACKS(even, L"挡住了");
    // The default restraint: near it, the same estimate, said to be approximate.
    const SolverRun held = RunOf(DefaultScript);
    ASSERT_NE(held.summary, nullptr);
    const std::wstring near = SuccessText(held.summary.get(), L"0.1", Files, {});
    EXPECT_HOLDS(near, L"δ ≈ σ·L/E = 10 MPa × 1 m / 210 GPa = 4.762e-05 m（估算）");
    EXPECT_HOLDS(near, L"下边（第 1 条线）是固定的，它挡住了");
    // A side load on a plate held at the bottom bends it: no hand check.
    const SolverRun bent = RunOf(Script("blc5,0,0,1,1", "dl,1,,all,", "mp,nuxy,1,0.3", "sfl,2,pres,-10000000"));
    ASSERT_NE(bent.summary, nullptr) << bent.listing;
    EXPECT_LACKS(SuccessText(bent.summary.get(), L"0.1", Files, {}), L"估算");
}

TEST(ResultsText, TheEnergyErrorSaysWhatItMeansForTheMesh) {
    const SolverRun run = RunOf(DefaultScript);
    ASSERT_NE(run.summary, nullptr);
    solver::RunSummary summary = *run.summary;
    const std::pair<double, const wchar_t*> cases[] = {{FineMeshPercent - 0.1, L"网格对应力来说已足够细"},
                                                       {FineMeshPercent + 0.1, L"还应加密网格"},
                                                       {CoarseMeshPercent + 0.1, L"网格太粗"}};
    for (const auto& [percent, word] : cases) {
        summary.figures.energyErrorPercent = percent;
        EXPECT_HOLDS(SuccessText(&summary, L"0.1", Files, {}), word);
    }
}

// Answers that mean nothing are said so beside the figures, as the listing
// says them; the default plate has none of these remarks.
TEST(ResultsText, AnswersThatMeanNothingAreSaidSo) {
    const wchar_t* const zeroLoad = L"载荷为零：所有位移都是零";
    const wchar_t* const coarse = L"网格太粗，这个值没有意义";
    const wchar_t* const strain = L"超出小应变范围：最大应变 ";
    const auto text = [](const std::string& script) {
        const SolverRun run = RunOf(script);
        EXPECT_NE(run.summary, nullptr) << run.listing;
        return run.summary ? SuccessText(run.summary.get(), L"0.1", Files, {}) : std::wstring();
    };
    const std::wstring plain = text(DefaultScript);
    for (const wchar_t* remark : {zeroLoad, coarse, strain}) EXPECT_LACKS(plain, remark);
    EXPECT_HOLDS(plain, L"网格对应力来说已足够细");

    const std::wstring zero = text(Script("blc5,0,0,1,1", "dl,1,,all,", "mp,nuxy,1,0.3", "sfl,3,pres,0"));
    EXPECT_HOLDS(zero, L"最大位移：0 m");
    EXPECT_HOLDS(zero, std::wstring(zeroLoad) + L"，支反力和应力也都是零，这个结果说明不了板的任何情况。");
    EXPECT_HOLDS(zero, L"能量误差 SEPC：0 %。载荷为零，没有误差可估计。");
    EXPECT_LACKS(zero, L"足够细");
    EXPECT_LACKS(zero, L"应力奇异点");

    std::string oneElement = DefaultScript;
    oneElement.replace(oneElement.find("lesize,all,0.1"), 14, "lesize,all,1");
    const std::wstring one = text(oneElement);
    EXPECT_HOLDS(one, std::wstring(coarse) +
                          L"：它比较每个单元的应力与节点处各单元应力的平均值，每条边至少要有 3 "
                          L"个单元，这个网格是 1 × 1。请减小“网格宽度”再建模。");
    EXPECT_LACKS(one, L"足够细");
    EXPECT_LACKS(one, zeroLoad);

    std::string soft = DefaultScript;
    soft.replace(soft.find("mp,ex,1,210000000000"), 20, "mp,ex,1,210000000");
    const std::wstring stretched = text(soft);
    EXPECT_HOLDS(stretched, std::wstring(strain) + L"4.85 %，在节点 32 (x = 0.4, y = -0.3)，超过线弹性适用的 1 %。");
    EXPECT_HOLDS(stretched, L"结果不能描述这块板。");
    EXPECT_LACKS(stretched, coarse);
}

TEST(ResultsText, AFailedLineNamesTheTorlekFieldBehindItAndTheListingsCause) {
    const SolverRun refused = RunOf(Script("blc5,0,0,1,5,1"));  // a width typed "1,5"
    ASSERT_EQ(refused.status, solver::RunStatus::Failed);
    const std::vector<solver::stage::EarlierSetAside> earlier = {
        {"file.vtu", {solver::EarlierResult::MovedAside, "file.earlier-run.vtu"}}};
    const std::wstring text = FailureText(refused.failure, Latin, L"0.1", Files, earlier);
    EXPECT_HOLDS(text, L"脚本第 7 行“blc5,0,0,1,5,1”出错。");
    EXPECT_HOLDS(text, L"多半是某一栏里写了逗号");
    EXPECT_HOLDS(text, L"TORLEK 的“中心点x坐标”、“中心点y坐标”、“矩形的宽”、“矩形的高”一栏");
    EXPECT_HOLDS(text, L"清单中的原因（英文）：line 7 \"blc5,0,0,1,5,1\": depth \"1\" is not supported");
    EXPECT_HOLDS(text, L"file.vtu 是以前一次运行的结果，已移到 file.earlier-run.vtu。");

    const std::wstring width = FailureText(RunOf(Script("blc5,0,0,-1,1")).failure, Latin, L"0.1", Files, {});
    EXPECT_HOLDS(width, L"这个值必须大于零。");
    EXPECT_HOLDS(width, L"在 TORLEK 里改正“矩形的宽”");
    EXPECT_LACKS(width, L"矩形的高");
    EXPECT_HOLDS(width, L"工作文件夹里没有以前一次运行的结果。");

    const std::wstring ratio =
        FailureText(RunOf(Script("blc5,0,0,1,1", "dl,1,,all,", "mp,nuxy,1,0.6")).failure, Latin, L"0.1", Files, {});
    EXPECT_HOLDS(ratio, L"脚本第 6 行“mp,nuxy,1,0.6”出错。");
    EXPECT_HOLDS(ratio, L"泊松比必须在 -1 和 0.5 之间");
    EXPECT_HOLDS(ratio, L"来自 TORLEK 的“泊松比”一栏");

    const std::wstring load = FailureText(
        RunOf(Script("blc5,0,0,1,1", "dl,1,,all,", "mp,nuxy,1,0.3", "sfl,3,pres,x")).failure, Latin, L"0.1", Files, {});
    EXPECT_HOLDS(load, L"来自 TORLEK 的“拉力(MPa)”一栏");
}

// A number too large or too near zero for a double is said so, the line
// it stands on quoted cut, and the field behind it named.
TEST(ResultsText, ANumberOutOfADoublesRangeIsSaidSoAndItsLongLineCut) {
    const std::string height = "1" + std::string(200000, '0');
    const SolverRun large = RunOf(Script("blc5,0,0,1," + height));
    ASSERT_EQ(large.status, solver::RunStatus::Failed);
    const std::wstring text = FailureText(large.failure, Latin, L"0.1", Files, {});
    EXPECT_HOLDS(text, L"脚本第 7 行“blc5,0,0,1," + Wide(height.substr(0, 49)) + L"...”出错。");
    EXPECT_HOLDS(text, L"这个数太大，双精度数存不下");
    EXPECT_HOLDS(text, L"来自 TORLEK 的“矩形的高”一栏");
    EXPECT_LACKS(text, L"“矩形的宽”");
    EXPECT_LT(text.size(), 1000u);

    const SolverRun small = RunOf(Script("blc5,0,0,1,1", "dl,1,,all,", "mp,nuxy,1,0.3", "sfl,3,pres,-1e-400"));
    const std::wstring tiny = FailureText(small.failure, Latin, L"0.1", Files, {});
    EXPECT_HOLDS(tiny, L"这个数太接近零");
    EXPECT_HOLDS(tiny, L"来自 TORLEK 的“拉力(MPa)”一栏");
}

TEST(ResultsText, AScriptTorlekDidNotWriteIsNotBlamedOnAField) {
    const SolverRun run = RunOf("finish\nfrobnicate,1\n");
    ASSERT_EQ(run.status, solver::RunStatus::Failed);
    const std::wstring text = FailureText(run.failure, Latin, L"0.1", Files, {});
    EXPECT_HOLDS(text, L"脚本第 2 行“frobnicate,1”出错。");
    EXPECT_HOLDS(text, L"求解器不认识这条命令。");
    EXPECT_HOLDS(text, L"这一行不是 TORLEK 写的");
    EXPECT_LACKS(text, L"一栏");
}

}  // namespace
}  // namespace torlek::standin
