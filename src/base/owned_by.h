#pragma once

#include <memory>

namespace base {

// Frees with the given function: for C libraries' types that come with their
// own free or unref (GdkEvent, WebKit's boxed types, OpenSSL's keys).
template <auto Free> struct FreeWith {
    template <typename T> void operator()(T* value) const { Free(value); }
};

// Owns a value that `Free` releases, e.g. OwnedBy<EVP_PKEY, EVP_PKEY_free>.
template <typename T, auto Free> using OwnedBy = std::unique_ptr<T, FreeWith<Free>>;

} // namespace base
