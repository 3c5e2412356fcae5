/*
 * Turns a captured exception into display text, or tests it for cancellation, by rethrowing it and
 * letting the catch clauses sort it by type.
 */
#include "brevlund/core/Errors.hpp"

#include <filesystem>
#include <system_error>

namespace brevlund {

std::string describe(std::exception_ptr error) {
    if (!error) return {};
    try {
        // The handlers go from derived to base: filesystem_error is a system_error, which is a
        // std::exception, so a wider one placed first would lose the file name.
        std::rethrow_exception(error);
    } catch (const CancellationError& e) {
        return e.what();
    } catch (const std::filesystem::filesystem_error& e) {
        // Give the file name with the system's reason, as a file manager would.
        std::string text = e.code().message();
        if (!e.path1().empty()) text = "“" + e.path1().string() + "”: " + text;
        return text;
    } catch (const std::system_error& e) {
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error.";
    }
}

bool isCancellation(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace brevlund
