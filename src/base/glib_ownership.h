#pragma once

#include "base/owned_by.h"

#include <glib-object.h>
#include <memory>

namespace base {

// Owners for what GLib hands out, so that nothing is freed by hand; the many
// boxed and reference-counted types with an unref of their own take
// OwnedBy<T, their_unref> (engine/owned_by.h).

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct GStrvFree {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GKeyFileUnref {
    void operator()(GKeyFile* key_file) const { g_key_file_unref(key_file); }
};

// Owns one reference of a GObject.
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
// Owns memory from g_malloc, such as a string a GLib function returned.
template <typename T = gchar> using GMemoryPtr = std::unique_ptr<T, GFree>;
using GCharPtr = GMemoryPtr<gchar>;
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileUnref>;

// Takes over a reference that the caller already owns.
template <typename T> GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Adds a reference of its own.
template <typename T> GObjectPtr<T> retain(T* object) {
    return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

} // namespace base
