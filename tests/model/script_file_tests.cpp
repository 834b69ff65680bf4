// Writing the script to its fixed path on the scratch D: drive.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "input_script.h"
#include "scratch_drive.h"
#include "owned_handle.h"
#include "torlek_error.h"

namespace torlek {
namespace {

using test::FixtureBytes;
using test::ReadBytes;
using test::WorkFolderFiles;

// Shorter than a built script and different from it, so a test can tell whether the file was
// replaced, cut short or left alone.
const std::string EarlierScript = "finish\r\n/clear\r\n";

class ScriptFileTest : public test::WorkFolderTest {};

// The message of the ScriptFileError a build of p throws; a test failure,
// and an empty message, when the build succeeds.
std::wstring BuildFailureMessage(const ModelParameters& p = DefaultParameters()) {
    // Only ScriptFileError is caught. An error of an unrelated type, such as one from converting a
    // field, leaves this function and fails the test that called it.
    try {
        WriteInputScript(p);
    } catch (const ScriptFileError& e) {
        return e.message();
    }
    ADD_FAILURE() << "the build succeeded";
    return L"";
}

TEST_F(ScriptFileTest, DefaultsMatchTheFixtureByteForByte) {
    WriteInputScript(DefaultParameters());
    EXPECT_EQ(ReadBytes(ScriptPath), FixtureBytes(L"defaults.inp"));
    EXPECT_EQ(WorkFolderFiles(), std::vector<std::wstring>{std::wstring(ScriptFileName)});  // no temporary left over
}

TEST_F(ScriptFileTest, EachBuildReplacesTheWholeFile) {
    // Longer than the script, so that writing over the old file without shortening it would leave
    // a tail of x.
    test::WriteBytes(ScriptPath, std::string(5000, 'x'));
    ModelParameters p = DefaultParameters();
    p.CenterX = L"1,2";
    p.MeshSize = L"";
    p.ModulusGPa = L"0.5";
    // Rounded down to -3 and multiplied by -1e6, which gives the 3000000 in the expected text.
    p.TensionMPa = L"-2.5";
    WriteInputScript(p);
    // The second build finds the script of the first in place and must replace it, not add to it.
    WriteInputScript(p);
    EXPECT_EQ(ReadBytes(ScriptPath),
              "finish\r\n/clear\r\n/prep7\r\net,1,182\r\nmp,ex,1,500000000\r\nmp,nuxy,1,0.3\r\n"
              "blc5,1,2,0,1,1\r\nlesize,all,\r\nmshape,0\r\nmshkey,1\r\namesh,all\r\ndl,1,,all,\r\n"
              "sfl,3,pres,3000000\r\nfinish\r\n/solu\r\nsolve\r\nsave\r\n");
}

TEST_F(ScriptFileTest, ChineseTextIsWrittenInCodePage936) {
    // The expected bytes hold only for this code page, so the test stops here under another one.
    ASSERT_EQ(GetACP(), 936u) << "the test command runs the tests with LC_ALL=zh_CN.UTF-8";
    ModelParameters p = DefaultParameters();
    p.PoissonRatio = L"零点三";
    WriteInputScript(p);
    const std::string script = ReadBytes(ScriptPath);
    // Each of the three characters becomes two bytes. The line ends on both sides are part of the
    // search, so nothing else can be on that line.
    EXPECT_NE(script.find("\r\nmp,nuxy,1,\xC1\xE3\xB5\xE3\xC8\xFD\r\n"), std::string::npos);
}

struct FailedBuildCase {
    const char* name;
    // Changes the default parameters in one place, so that the failure can only come from that
    // field.
    std::function<void(ModelParameters&)> spoil;
    const wchar_t* expectedInMessage;
};

class FailedBuildTest : public test::WorkFolderTest, public testing::WithParamInterface<FailedBuildCase> {};

TEST_P(FailedBuildTest, LeavesTheEarlierScriptWholeAndNoTemporary) {
    test::WriteBytes(ScriptPath, EarlierScript);
    ModelParameters p = DefaultParameters();
    GetParam().spoil(p);
    try {
        WriteInputScript(p);
        ADD_FAILURE() << "the build succeeded";
    } catch (const TorlekError& e) {
        EXPECT_NE(e.message().find(GetParam().expectedInMessage), std::wstring::npos) << e.what();
    }
    EXPECT_EQ(ReadBytes(ScriptPath), EarlierScript);
    // Compares the whole folder listing, so a leftover temporary is found whatever its name.
    EXPECT_EQ(WorkFolderFiles(), std::vector<std::wstring>{std::wstring(ScriptFileName)});
}

// The rows fail at different stages: numbers that cannot be read or that overflow, characters that
// could start another command, and characters the code page lacks. The emoji takes two wchar_t
// units on Windows, and the message must show it whole.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedBuildTest,
    testing::Values(
        FailedBuildCase{"LettersInModulus", [](ModelParameters& p) { p.ModulusGPa = L"abc"; },
                        L"“弹模(GPa)”一栏的“abc”不是数字"},
        FailedBuildCase{"LettersInLoad", [](ModelParameters& p) { p.TensionMPa = L"ten"; },
                        L"“拉力(MPa)”一栏的“ten”不是数字"},
        FailedBuildCase{"EmptyLoad", [](ModelParameters& p) { p.TensionMPa = L""; }, L"“拉力(MPa)”一栏是空的"},
        FailedBuildCase{"ModulusOverflows", [](ModelParameters& p) { p.ModulusGPa = L"1e300"; }, L"溢出"},
        FailedBuildCase{"DollarInPoisson", [](ModelParameters& p) { p.PoissonRatio = L"0.3$/exit"; }, L"“泊松比”"},
        FailedBuildCase{"LineBreakInWidth", [](ModelParameters& p) { p.RectWidth = L"1\r\n/exit"; }, L"“矩形的宽”"},
        FailedBuildCase{"EmojiInCentre", [](ModelParameters& p) { p.CenterX = L"0\U0001F600"; },
                        L"“中心点x坐标”一栏含有字符“\U0001F600”"},
        FailedBuildCase{"ThaiInElementType", [](ModelParameters& p) { p.ElementType = L"ก"; },
                        L"系统代码页（936）无法表示"},
        // Code page 936 has no "À" or "µ" but would put the look-alikes "à" and "μ" in their place.
        FailedBuildCase{"AccentedCapitalInPoisson", [](ModelParameters& p) { p.PoissonRatio = L"0.3À"; },
                        L"“泊松比”一栏含有字符“À”"},
        FailedBuildCase{"MicroSignInElementType", [](ModelParameters& p) { p.ElementType = L"µ182"; },
                        L"“单元类型号”一栏含有字符“µ”"}),
    [](const testing::TestParamInfo<FailedBuildCase>& info) { return std::string(info.param.name); });

TEST_F(ScriptFileTest, MissingFolderIsAFileErrorBeforeAnyConversionAndWritesNothing) {
    test::RemoveWorkFolder();
    ModelParameters p = DefaultParameters();
    p.ModulusGPa = L"abc";  // the folder's error comes first
    // Both the folder and the modulus are bad here. As the helper accepts only the file error,
    // this shows that the folder is looked at before the fields are converted.
    const std::wstring message = BuildFailureMessage(p);
    EXPECT_NE(message.find(ScriptPath), std::wstring::npos) << message;
    // A build must not create the missing folder itself.
    EXPECT_FALSE(test::Exists(std::wstring(ScriptFolder)));
}

TEST_F(ScriptFileTest, AMissingDriveIsNamedAndNothingIsWritten) {
    // A named object, so it lasts until the end of the test body and is destroyed before the
    // fixture's TearDown.
    test::DriveDAbsent absent;
    ASSERT_TRUE(absent.valid()) << "D: could not be taken away";
    const std::wstring message = BuildFailureMessage();
    EXPECT_NE(message.find(L"无法写入脚本文件“" + ScriptPath + L"”："), std::wstring::npos) << message;
    EXPECT_NE(message.find(L"（错误代码 "), std::wstring::npos) << message;
    EXPECT_NE(message.find(L"驱动器 D: 不存在"), std::wstring::npos) << message;
}

TEST_F(ScriptFileTest, AMissingFolderOnAnExistingDriveIsNotCalledAMissingDrive) {
    test::RemoveWorkFolder();
    const std::wstring message = BuildFailureMessage();
    // The counterpart of the test above: with the drive present, the message must give the advice
    // about the folder and not mention a drive.
    EXPECT_EQ(message.find(L"驱动器"), std::wstring::npos) << message;
    EXPECT_NE(message.find(L"请确认文件夹“" + std::wstring(fixed_paths::WorkFolder) + L"”存在并且可以写入"),
              std::wstring::npos)
        << message;
}

TEST_F(ScriptFileTest, AScriptHeldOpenForAMomentIsReplacedOnceLetGo) {
    test::WriteBytes(ScriptPath, EarlierScript);
    // Shares reading only, so while this handle is open the file can be neither written, deleted
    // nor replaced by another.
    UniqueHandle reader(
        CreateFileW(ScriptPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader.valid());
    // Lets go 200 ms after it starts, while the build is under way on the main thread. The build
    // succeeds only if it keeps trying until then.
    std::thread release([&] {
        Sleep(200);
        reader.reset();
    });
    // Must not be an ASSERT: leaving the test before join() would destroy a running thread object,
    // which ends the whole program.
    EXPECT_NO_THROW(WriteInputScript(DefaultParameters()));
    release.join();
    EXPECT_EQ(ReadBytes(ScriptPath), FixtureBytes(L"defaults.inp"));
}

TEST_F(ScriptFileTest, AScriptHeldOpenForGoodIsReportedAndKept) {
    test::WriteBytes(ScriptPath, EarlierScript);
    UniqueHandle reader(
        CreateFileW(ScriptPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader.valid());
    // The reader stays open through the whole build, so the attempts to replace the script must
    // come to an end and report the failure.
    const std::wstring message = BuildFailureMessage();
    // The system's error and its code, then the likely cause.
    EXPECT_NE(message.find(L"无法写入脚本文件“" + ScriptPath + L"”："), std::wstring::npos) << message;
    EXPECT_NE(message.find(L"（错误代码 "), std::wstring::npos) << message;
    EXPECT_NE(message.find(L"求解器可能还在读取它：请等它读完，再建模。"), std::wstring::npos) << message;
    // The folder is fine in this case, so the advice about it would send the user the wrong way.
    EXPECT_EQ(message.find(L"请确认文件夹"), std::wstring::npos) << message;
    reader.reset();
    EXPECT_EQ(ReadBytes(ScriptPath), EarlierScript);
    EXPECT_EQ(WorkFolderFiles(), std::vector<std::wstring>{std::wstring(ScriptFileName)});
}

}  // namespace
}  // namespace torlek
