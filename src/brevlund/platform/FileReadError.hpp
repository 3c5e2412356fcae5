#pragma once
// The platform's read errors for media and sample files that cannot be read as
// audio. They keep the desktop platform's codes and wording, so that a text built
// from them reads the same whichever decoder failed.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace brevlund {

class FileReadError : public std::runtime_error {
  public:
    enum class Code : int {
        fileReadUnknown = 256,
        fileReadCorruptFile = 259,
    };

    FileReadError(Code code, const std::filesystem::path& file);

    // "The file “NAME” couldn’t be opened because it isn’t in the correct format."
    static FileReadError corruptFile(const std::filesystem::path& file) {
        return FileReadError(Code::fileReadCorruptFile, file);
    }
    // "The file “NAME” couldn’t be opened."
    static FileReadError unknown(const std::filesystem::path& file) {
        return FileReadError(Code::fileReadUnknown, file);
    }

    Code code() const { return code_; }

  private:
    Code code_;
};

} // namespace brevlund
