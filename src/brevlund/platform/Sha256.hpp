/*
 * Offers hashing in steps, for data that arrives in pieces, and in one call; the text overloads
 * pass their bytes to the pointer-and-size versions.
 */
#pragma once
// SHA-256 over OpenSSL's EVP interface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace brevlund {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t size);
    void update(std::string_view text) { update(text.data(), text.size()); }
    Sha256Digest finish();

private:
    // Defined in the source file, which keeps OpenSSL headers out of this one; the destructor must
    // be defined there too, where the type is complete.
    struct Context;
    std::unique_ptr<Context> context_;
};

Sha256Digest sha256(const void* data, std::size_t size);
inline Sha256Digest sha256(std::string_view text) { return sha256(text.data(), text.size()); }

// 64 lower-case hexadecimal characters.
std::string hexText(const Sha256Digest& digest);
inline std::string sha256Hex(std::string_view text) { return hexText(sha256(text)); }

} // namespace brevlund
