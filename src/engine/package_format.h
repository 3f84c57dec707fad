#pragma once

#include <string_view>

namespace linux_setup {

// The ways the client can be installed, in order of the manifest's keys.
enum class PackageFormat { Deb, Rpm, Arch, AppImage };

// The key of the format's entry in the manifest's `packages`.
constexpr std::string_view manifest_key(PackageFormat format) {
    switch (format) {
    case PackageFormat::Deb:
        return "deb";
    case PackageFormat::Rpm:
        return "rpm";
    case PackageFormat::Arch:
        return "arch";
    case PackageFormat::AppImage:
        return "appimage";
    }
    return "appimage";
}

// How the welcome screen names the format in the method line.
constexpr std::string_view package_label(PackageFormat format) {
    switch (format) {
    case PackageFormat::Deb:
        return ".deb";
    case PackageFormat::Rpm:
        return ".rpm";
    case PackageFormat::Arch:
        return "pacman";
    case PackageFormat::AppImage:
        return "AppImage";
    }
    return "AppImage";
}

} // namespace linux_setup
