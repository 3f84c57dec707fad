#pragma once

#include "support/temp_dir.h"

#include <string>
#include <string_view>

namespace test_support {

// A manifest signing key pair made the way a vendor makes one, by
// scripts/make-manifest-key.sh (the real openssl), and signatures made by
// scripts/sign-manifest.sh. Throws std::runtime_error when a script fails.
class ManifestSigningKey {
public:
    ManifestSigningKey();

    // The public key as PEM, as a build bakes it in.
    const std::string& public_pem() const { return public_pem_; }

    // The signature file's text for `body`, from the vendor's script, which
    // refuses a manifest without an "expires" time.
    std::string sign(std::string_view body) const;

    // The same, made with openssl alone, as another signing tool might:
    // for manifests that the vendor's script refuses.
    std::string sign_unchecked(std::string_view body) const;

private:
    TempDir directory_;
    std::string public_pem_;
};

// An "expires" time for a manifest signed now: 30 days ahead, at midnight UTC.
std::string fresh_expiry();

} // namespace test_support
