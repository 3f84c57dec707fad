#include "engine/http/trust_store.h"

#include "embedded_file.h"

#include <span>

namespace linux_setup {

// Generated at build time from Mozilla's list and the build's extra file.
extern const std::span<const embedded::File> trusted_certificates;

namespace {

const std::string& built_in_bundle() {
    static const std::string bundle = [] {
        std::string pem;
        for (const embedded::File& file : trusted_certificates) {
            pem += embedded::contents(file);
            // A file without a final line break would glue its END line to
            // the next file's BEGIN line.
            if (!pem.empty() && pem.back() != '\n')
                pem += '\n';
        }
        return pem;
    }();
    return bundle;
}

} // namespace

std::string certificate_bundle(const DownloadServer& server) {
    std::string bundle = built_in_bundle();
    bundle += server.extra_ca_pem;
    return bundle;
}

} // namespace linux_setup
