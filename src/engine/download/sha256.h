#pragma once

#include <memory>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace linux_setup {

// An incremental SHA-256 digest (FIPS 180-4) through OpenSSL's EVP interface.
class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    // False when OpenSSL could not set up the digest.
    bool valid() const { return valid_; }

    void update(std::span<const unsigned char> bytes);

    // The digest as 64 lower-case hexadecimal digits; empty if OpenSSL
    // failed at any step. Ends the digest.
    std::string finish_hex();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
    bool valid_ = false;
};

} // namespace linux_setup
