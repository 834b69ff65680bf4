#include "input_script.h"

#include <windows.h>

#include "code_page.h"
#include "file_replace.h"
#include "owned_handle.h"
#include "script_lines.h"
#include "system_error_text.h"
#include "torlek_error.h"

namespace torlek {

namespace {

// Another program (a virus scanner, an indexer, a solver still reading the
// last script) may hold the script open for a moment; retry that long.
constexpr int ReplaceAttempts = 20;
constexpr DWORD ReplaceRetryDelayMs = 50;

constexpr char LineEnd[] = "\r\n";

// Whether another program holds the script open: it cannot be opened with
// no sharing at all.
bool ScriptHeldOpen() {
    const UniqueHandle file(CreateFileW(ScriptPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file.valid()) return false;
    const DWORD code = GetLastError();
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

// What the user can do about the failure, from its likely cause.
std::wstring FileErrorAdvice(DWORD code) {
    const std::wstring folder(ScriptFolder);
    const std::wstring drive = folder.substr(0, 2);
    if (GetDriveTypeW((drive + L"\\").c_str()) == DRIVE_NO_ROOT_DIR)
        return L"驱动器 " + drive + L" 不存在：请接上或映射 " + drive + L" 盘，并在上面建好文件夹“" + folder + L"”。";
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
        (code == ERROR_ACCESS_DENIED && ScriptHeldOpen()))
        return L"另一个程序正打开着这个脚本，求解器可能还在读取它：请等它读完，再建模。";
    return L"请确认文件夹“" + folder + L"”存在并且可以写入。";
}

[[noreturn]] void ThrowFileError(const std::wstring& path, DWORD code) {
    throw ScriptFileError(L"无法写入脚本文件“" + path + L"”：" + SystemErrorText(code) + L"。" + FileErrorAdvice(code));
}

void RefuseUnencodable(const ParameterField& field, const std::wstring& text) {
    std::string bytes;
    if (ToCodePageExactly(text, bytes)) return;
    // Name the first character at fault (a surrogate pair counts as one).
    std::wstring culprit;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t count = (IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size()) ? 2 : 1;
        if (!ToCodePageExactly(std::wstring_view(text).substr(i, count), bytes)) {
            culprit = text.substr(i, count);
            break;
        }
        i += count - 1;
    }
    throw FieldTextError(L"“" + FieldName(field) + L"”一栏含有字符“" + culprit + L"”，系统代码页（" +
                         std::to_wstring(GetACP()) + L"）无法表示，脚本里写不进去。请改用其他字符。");
}

// The new script, written to a temporary file beside the old one. Commit()
// puts it in the old one's place; otherwise the destructor removes it.
class ScriptFile {
  public:
    ScriptFile() {
        const std::wstring folder(ScriptFolder);
        wchar_t name[MAX_PATH];
        if (!GetTempFileNameW(folder.c_str(), L"TRK", 0, name)) ThrowFileError(ScriptPath, GetLastError());
        tempPath_ = name;
        file_.reset(CreateFileW(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_.valid()) {
            const DWORD code = GetLastError();
            DeleteFileW(tempPath_.c_str());
            ThrowFileError(ScriptPath, code);
        }
    }
    ScriptFile(const ScriptFile&) = delete;
    ScriptFile& operator=(const ScriptFile&) = delete;
    ~ScriptFile() {
        if (tempPath_.empty()) return;
        file_.reset();
        DeleteFileW(tempPath_.c_str());
    }

    void WriteLine(const std::string& bytes) {
        Write(bytes.data(), bytes.size());
        Write(LineEnd, sizeof LineEnd - 1);
    }

    void Commit() {
        if (!FlushFileBuffers(file_.get())) ThrowFileError(ScriptPath, GetLastError());
        file_.reset();
        const DWORD code =
            ReplaceFileWithRetries(tempPath_.c_str(), ScriptPath.c_str(), ReplaceAttempts, ReplaceRetryDelayMs);
        if (code != ERROR_SUCCESS) ThrowFileError(ScriptPath, code);
        tempPath_.clear();
    }

  private:
    void Write(const char* data, size_t size) {
        DWORD written = 0;
        if (!WriteFile(file_.get(), data, static_cast<DWORD>(size), &written, nullptr) || written != size) {
            ThrowFileError(ScriptPath, GetLastError());
        }
    }

    std::wstring tempPath_;
    UniqueHandle file_;
};

}  // namespace

void WriteInputScript(const ModelParameters& parameters) {
    const NumberFormat format = UserNumberFormat();
    ScriptFile file;
    for (int lineNumber = 1; lineNumber <= ScriptLineCount; ++lineNumber) {
        const ScriptLine line = InputScriptLine(lineNumber, parameters, format);
        for (const ParameterField* field : line.verbatimFields) {
            RefuseUnencodable(*field, parameters.*field->member);
        }
        std::string bytes;
        ToCodePageExactly(line.text, bytes);  // every character was checked above
        file.WriteLine(bytes);
    }
    file.Commit();
}

NumberFormat UserNumberFormat() {
    NumberFormat format;
    wchar_t separator[8];
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8) == 2) {
        format.decimalSeparator = separator[0];
    }
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, separator, 8) == 2) {
        format.groupSeparator = separator[0];
    }
    return format;
}

}  // namespace torlek
