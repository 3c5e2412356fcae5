/*
 * Computes SHA-256 digests through an OpenSSL digest context that the constructor starts, update
 * feeds and finish closes; the free function runs that sequence once over a single buffer.
 */
#include "brevlund/platform/Sha256.hpp"

#include <openssl/evp.h>
#include <stdexcept>

namespace brevlund {

struct Sha256::Context {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->ctx = EVP_MD_CTX_new();
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run for an object whose constructor throws, so the context has
        // to be freed here.
        if (context_->ctx) EVP_MD_CTX_free(context_->ctx);
        throw std::runtime_error("SHA-256 is not available.");
    }
}

Sha256::~Sha256() {
    if (context_ && context_->ctx) EVP_MD_CTX_free(context_->ctx);
}

void Sha256::update(const void* data, std::size_t size) {
    if (size > 0 && EVP_DigestUpdate(context_->ctx, data, size) != 1) throw std::runtime_error("SHA-256 failed.");
}

// Finalises the context without starting it again, so neither update nor finish may follow.
Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("SHA-256 failed.");
    return digest;
}

Sha256Digest sha256(const void* data, std::size_t size) {
    Sha256 hasher;
    hasher.update(data, size);
    return hasher.finish();
}

std::string hexText(const Sha256Digest& digest) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (auto byte : digest) {
        // High half first: 0xA7 gives "a" from 0xA7 >> 4 = 10, then "7" from the low four bits.
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

} // namespace brevlund
