// Ed25519 verification through OpenSSL's EVP interface: no cryptography of
// our own, only the checks of the text around it.
#include "engine/manifest/manifest_signature.h"

#include "base/owned_by.h"

#include <algorithm>
#include <array>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <optional>
#include <vector>

namespace linux_setup {
namespace {

constexpr std::size_t kSignatureBytes = 64;
// Base64 of 64 bytes: 86 characters of data and two of padding.
constexpr std::size_t kSignatureTextLength = 88;

using Key = base::OwnedBy<EVP_PKEY, EVP_PKEY_free>;

bool is_base64_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// OpenSSL's block decoder skips leading blanks and reads "=" anywhere as
// zero bits, so the text's shape is checked here first: exactly one
// signature, nothing around it but the one optional line break.
std::optional<std::array<unsigned char, kSignatureBytes>> decode_signature(std::string_view text) {
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (text.size() != kSignatureTextLength || !text.ends_with("=="))
        return std::nullopt;
    for (char c : text.substr(0, kSignatureTextLength - 2)) {
        if (!is_base64_character(c))
            return std::nullopt;
    }
    std::array<unsigned char, kSignatureBytes + 2> decoded{};
    const int length =
        EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    // The block decoder counts the two padding characters as data bytes.
    if (length != static_cast<int>(decoded.size()))
        return std::nullopt;
    std::array<unsigned char, kSignatureBytes> signature{};
    std::copy_n(decoded.begin(), kSignatureBytes, signature.begin());
    return signature;
}

// Every Ed25519 public key in the PEM text, in order.
std::vector<Key> read_keys(std::string_view pem) {
    std::vector<Key> keys;
    base::OwnedBy<BIO, BIO_free> source(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!source)
        return keys;
    while (EVP_PKEY* key = PEM_read_bio_PUBKEY(source.get(), nullptr, nullptr, nullptr)) {
        Key owned(key);
        if (EVP_PKEY_get_id(key) == EVP_PKEY_ED25519)
            keys.push_back(std::move(owned));
    }
    // The loop ends on the error "no start line" after the last key; it is
    // not this caller's business, nor the next OpenSSL user's.
    ERR_clear_error();
    return keys;
}

bool verifies(EVP_PKEY* key, std::string_view body,
              const std::array<unsigned char, kSignatureBytes>& signature) {
    base::OwnedBy<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
    if (!context)
        return false;
    // Ed25519 hashes the message itself: no digest is named.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) != 1)
        return false;
    const int result =
        EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                         reinterpret_cast<const unsigned char*>(body.data()), body.size());
    ERR_clear_error();
    return result == 1;
}

} // namespace

base::Result<void, std::string> verify_manifest_signature(std::string_view body,
                                                          std::string_view signature_file,
                                                          std::string_view keys_pem) {
    const auto signature = decode_signature(signature_file);
    if (!signature)
        return base::fail(std::string(kSignatureMalformed));
    for (const Key& key : read_keys(keys_pem)) {
        if (verifies(key.get(), body, *signature))
            return {};
    }
    return base::fail(std::string(kSignatureNotValid));
}

} // namespace linux_setup
