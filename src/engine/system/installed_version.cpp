#include "engine/system/installed_version.h"

#include "base/text.h"
#include "engine/process/child_process.h"
#include "product.h"

#include <string>
#include <vector>

namespace linux_setup {
namespace {

struct VersionQuery {
    std::string program;
    std::vector<std::string> arguments;
};

// The format strings travel as single arguments to programs started without
// a shell, so "${Version}" and "%{VERSION}" reach the tools unexpanded.
std::optional<VersionQuery> version_query(PackageFormat format) {
    switch (format) {
    case PackageFormat::Deb:
        return VersionQuery{"dpkg-query", {"-W", "-f=${Version}", product::kClientPackage}};
    case PackageFormat::Rpm:
        return VersionQuery{"rpm", {"-q", "--qf", "%{VERSION}", product::kClientPackage}};
    case PackageFormat::Arch:
        return VersionQuery{"pacman", {"-Q", product::kClientPackage}};
    case PackageFormat::AppImage:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> probe_installed_version(PackageFormat format) {
    const auto query = version_query(format);
    if (!query)
        return std::nullopt;
    const auto output = capture_output(query->program, query->arguments);
    if (!output)
        return std::nullopt;

    std::string version = *output;
    if (format == PackageFormat::Arch) {
        // pacman answers "name version".
        const std::vector<std::string> words = base::split_unicode_space(version);
        if (words.size() < 2)
            return std::nullopt;
        version = words[1];
    }
    // The upstream version ends where the packaging revision ("-1") or a
    // pre-release mark ("~beta2") begins; an epoch ("2:") stays.
    return version.substr(0, version.find_first_of("-~"));
}

} // namespace linux_setup
