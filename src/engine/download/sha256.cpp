/*
 * Wraps an OpenSSL EVP context. The constructor starts a SHA-256 digest, update() feeds it, and
 * finish_hex() ends it and writes it out as hex. After any failed OpenSSL call valid_ is false,
 * update() does nothing, and finish_hex() returns an empty string.
 */
#include "engine/download/sha256.h"

#include <openssl/evp.h>

namespace linux_setup {

void Sha256::Free::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    valid_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const unsigned char> bytes) {
    if (valid_ && !bytes.empty())
        valid_ = EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1;
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!valid_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) {
        valid_ = false;
        return {};
    }
    // The context is finished, so later updates are ignored and a second finish_hex() returns
    // empty.
    valid_ = false;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high nibble comes first, so the byte 0xa5 gives "a5".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

} // namespace linux_setup
