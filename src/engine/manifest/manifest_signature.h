#pragma once

#include "base/result.h"

#include <string>
#include <string_view>

namespace linux_setup {

inline constexpr const char* kSignatureMalformed = "installer manifest signature is malformed";
inline constexpr const char* kSignatureNotValid = "installer manifest signature is not valid";

// Checks the manifest's signature file against the Ed25519 public keys of
// `keys_pem`. The file holds the Base64 text of one 64-byte Ed25519
// signature over the exact bytes of `body` (as "openssl pkeyutl -sign
// -rawin" makes it, then Base64-encoded), optionally followed by one line
// break (LF or CR LF). Any one of the keys may have made it, so that a
// vendor can move to a new key while builds that know only the old one are
// still in use.
// Fails with kSignatureMalformed when the file is not of that form and with
// kSignatureNotValid when no key verifies it. Keys in `keys_pem` that are
// not Ed25519 public keys verify nothing.
base::Result<void, std::string> verify_manifest_signature(std::string_view body,
                                                          std::string_view signature_file,
                                                          std::string_view keys_pem);

} // namespace linux_setup
