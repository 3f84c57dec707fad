// The os-release file and the install method chosen from it. The file is
// the distribution's (or the administrator's); the tools present vary from
// machine to machine, so the first byte of an input says which are found.
#include "engine/system/install_method.h"
#include "engine/system/os_release.h"
#include "fuzz_support.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

using linux_setup::InstallMethod;
using linux_setup::PackageFormat;

namespace {

constexpr std::array<std::string_view, 6> kTools = {"pkexec", "apt-get", "dpkg",
                                                    "pacman", "dnf",     "zypper"};

bool is_key(std::string_view key) {
    return !key.empty() && std::all_of(key.begin(), key.end(),
                                       [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

void check_pairs(std::string_view text, const linux_setup::OsRelease& pairs) {
    for (const auto& [key, value] : pairs) {
        fuzz::check(is_key(key), "keys are upper-case names", key);
        fuzz::check(value.find('\n') == std::string::npos, "values hold no line break", value);
        fuzz::check(text.find(key + "=") != std::string_view::npos,
                    "a key stands in the text before an \"=\"", key);
        fuzz::check(text.find(value) != std::string_view::npos, "a value is a piece of the text",
                    value);
    }
}

// The identifiers the decision must see, found independently: ID and
// ID_LIKE split at Unicode white space, ASCII letters folded to lower case
// (no other letter lower-cases into "debian" or "ubuntu").
bool names_debian_family(const linux_setup::OsRelease& pairs) {
    std::string words;
    for (const char* key : {"ID", "ID_LIKE"}) {
        if (const auto found = pairs.find(key); found != pairs.end())
            words += found->second;
        words += ' ';
    }
    std::string word;
    auto matches = [&word] {
        std::string lower = word;
        for (char& c : lower)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return lower == "debian" || lower == "ubuntu";
    };
    for (std::size_t at = 0; at < words.size();) {
        const std::size_t space = fuzz::white_space_prefix(std::string_view(words).substr(at));
        if (space > 0) {
            if (matches())
                return true;
            word.clear();
            at += space;
        } else {
            word += words[at++];
        }
    }
    return matches();
}

void check_method(const linux_setup::OsRelease& pairs, unsigned present_mask) {
    const auto tokens = linux_setup::identifier_tokens(pairs);
    for (const std::string& token : tokens)
        fuzz::check(!token.empty() && !fuzz::holds_white_space(token),
                    "identifier tokens are words without white space", token);

    std::vector<std::string> asked;
    const auto present = [&](std::string_view tool) {
        const auto at = std::find(kTools.begin(), kTools.end(), tool);
        return at != kTools.end() && (present_mask >> (at - kTools.begin()) & 1) != 0;
    };
    const InstallMethod method =
        linux_setup::choose_install_method(tokens, [&](std::string_view tool) {
            asked.emplace_back(tool);
            return present(tool);
        });

    const InstallMethod fixed[] = {
        {PackageFormat::AppImage, {}},
        {PackageFormat::Deb, {"apt-get", "install", "-y", "--allow-downgrades"}},
        {PackageFormat::Arch, {"pacman", "-U", "--noconfirm"}},
        {PackageFormat::Rpm, {"dnf", "install", "-y"}},
        {PackageFormat::Rpm, {"zypper", "--non-interactive", "install", "--allow-unsigned-rpm"}},
    };
    fuzz::check(std::find(std::begin(fixed), std::end(fixed), method) != std::end(fixed),
                "the method is one of the fixed command lists");

    const bool apt = present("apt-get") && present("dpkg");
    const bool any_manager = apt || present("pacman") || present("dnf") || present("zypper");
    fuzz::check((method.format == PackageFormat::AppImage) == (!present("pkexec") || !any_manager),
                "AppImage exactly when pkexec or every package manager is missing");
    if (!method.installCommand.empty()) {
        const std::string& tool = method.installCommand.front();
        fuzz::check(present(tool) && (tool != "apt-get" || present("dpkg")),
                    "the chosen package manager is present", tool);
    }
    if (present("pkexec") && apt && names_debian_family(pairs))
        fuzz::check(method.format == PackageFormat::Deb,
                    "a Debian-family system with apt installs the deb");

    // Each tool is asked about once, in a fixed order, and nothing after a
    // missing pkexec; dpkg only after apt-get was found.
    std::vector<std::string> order{"pkexec"};
    if (present("pkexec")) {
        order.emplace_back("apt-get");
        if (present("apt-get"))
            order.emplace_back("dpkg");
        for (const char* tool : {"pacman", "dnf", "zypper"})
            order.emplace_back(tool);
    }
    fuzz::check(asked == order, "tools are asked about once each, in the fixed order");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const unsigned present_mask = data[0];
    const std::string_view text = fuzz::as_text(data + 1, size - 1);
    // The file is read only when it is UTF-8 (NULs allowed); anything else
    // never reaches the parser.
    if (!fuzz::is_strict_utf8(text, /*allow_nul=*/true))
        return 0;
    const auto pairs = linux_setup::parse_os_release(text);
    check_pairs(text, pairs);
    check_method(pairs, present_mask);
    return 0;
}
