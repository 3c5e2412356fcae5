#pragma once
// The error types that carry texts of the system's own, and the one place where
// any error becomes the text a user sees.

#include <exception>
#include <stdexcept>
#include <string>

namespace brevlund {

// The system-wide error that carries one user-facing text; what() is exactly that text.
class XMLExportError : public std::runtime_error {
public:
    explicit XMLExportError(const std::string& message) : std::runtime_error(message) {}
    const std::string message() const { return what(); }
};

// Audio that no decoder may try: a stream whose facts (sample rate, length)
// lie outside what any recording has. Carries one user-facing text like
// XMLExportError; no fallback decoder ever answers it.
class RefusedAudioError : public XMLExportError {
public:
    using XMLExportError::XMLExportError;
};

// Thrown when the task that runs the code was asked to stop. Deliberately not a
// std::exception, so that no generic fallback handler can swallow it.
class CancellationError {
public:
    const char* what() const noexcept { return "The operation was cancelled."; }
};

// An error with a domain and a numeric code, for the few readers that report
// failures that way (the whole-file envelope reader, the movie exporter).
class DomainError : public std::runtime_error {
public:
    DomainError(std::string domain, int code, const std::string& text)
        : std::runtime_error(text), domain_(std::move(domain)), code_(code) {}
    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

private:
    std::string domain_;
    int code_;
};

// The user-facing text of any error: the message of our own errors, the
// description of a system or file-system error.
std::string describe(std::exception_ptr error);

// True when the pointer holds a CancellationError.
bool isCancellation(std::exception_ptr error);

} // namespace brevlund
