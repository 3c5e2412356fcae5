/*
 * Builds a read error's text from its code and the path's last component, so the message names the
 * file but not its folder.
 */
#include "brevlund/platform/FileReadError.hpp"

namespace brevlund {

namespace {

std::string textFor(FileReadError::Code code, const std::filesystem::path& file) {
    const std::string name = "\u201C" + file.filename().string() + "\u201D";
    if (code == FileReadError::Code::fileReadCorruptFile) {
        return "The file " + name + " couldn\u2019t be opened because it isn\u2019t in the correct format.";
    }
    // Codes other than fileReadCorruptFile get the text without a reason.
    return "The file " + name + " couldn\u2019t be opened.";
}

} // namespace

FileReadError::FileReadError(Code code, const std::filesystem::path& file)
    : std::runtime_error(textFor(code, file)), code_(code) {}

} // namespace brevlund
