#pragma once
// Errors that end a build. Each carries a message in Simplified Chinese that
// tells the user which field or file is at fault and why; the window shows it
// as it stands.

#include <exception>
#include <string>

namespace torlek {

class TorlekError : public std::exception {
  public:
    explicit TorlekError(std::wstring message);
    const std::wstring& message() const noexcept { return message_; }
    // UTF-8 copy of the message, for logs and test output.
    const char* what() const noexcept override { return utf8_.c_str(); }

  private:
    std::wstring message_;
    std::string utf8_;
};

// A numeric field holds no number.
class ConversionError : public TorlekError {
    using TorlekError::TorlekError;
};

// A number, as read or after scaling, lies beyond the range of a double.
class OverflowError : public TorlekError {
    using TorlekError::TorlekError;
};

// A verbatim field holds a character the script cannot carry.
class FieldTextError : public TorlekError {
    using TorlekError::TorlekError;
};

// The script file cannot be created, written or put in place.
class ScriptFileError : public TorlekError {
    using TorlekError::TorlekError;
};

std::string ToUtf8(std::wstring_view text);

}  // namespace torlek
