#include "engine/install/checked_install_command.h"

#include "product.h"

namespace linux_setup {
namespace {

// Run by root, so it trusts nothing but its arguments, which come from this
// program and not from the package's directory. A prefix of the right size
// that hashes right is the verified package itself, so a package that grew
// meanwhile is no danger, and the bounded copy never reads without end.
// Only file names the manifest reader accepted reach "${package##*/}". A
// package manager killed by a signal ends the shell by the same signal, so
// that the caller sees the signal rather than the shell's number for it.
constexpr const char* kScript =
    "set -eu\n"
    "digest=$1 size=$2 package=$3\n"
    "shift 3\n"
    "dir=$(mktemp -d /tmp/@NAME@.XXXXXXXX)\n"
    "trap 'rm -rf -- \"$dir\"' EXIT\n"
    "copy=$dir/${package##*/}\n"
    "if ! head -c \"$size\" -- \"$package\" > \"$copy\" 2>/dev/null ||\n"
    "   ! sum=$(sha256sum -- \"$copy\") || [ \"${sum%% *}\" != \"$digest\" ]; then\n"
    "    echo '@MESSAGE@' >&2\n"
    "    exit @STATUS@\n"
    "fi\n"
    "chmod 755 \"$dir\"\n"
    "chmod 644 \"$copy\"\n"
    "status=0\n"
    "\"$@\" \"$copy\" || status=$?\n"
    "rm -rf -- \"$dir\"\n"
    "trap - EXIT\n"
    "if [ \"$status\" -gt 128 ]; then kill -$((status - 128)) $$; fi\n"
    "exit \"$status\"\n";

void replace_all(std::string& text, const std::string& placeholder, const std::string& value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

std::string script() {
    std::string text = kScript;
    replace_all(text, "@NAME@", product::kCheckedInstallName);
    replace_all(text, "@MESSAGE@", kPackageChangedMessage);
    replace_all(text, "@STATUS@", std::to_string(kPackageChangedExitStatus));
    return text;
}

} // namespace

std::vector<std::string> checked_install_command(const std::filesystem::path& shell,
                                                 const std::vector<std::string>& manager_command,
                                                 const DownloadedPackage& package) {
    std::vector<std::string> words = {shell.string(),
                                      "-c",
                                      script(),
                                      product::kCheckedInstallName,
                                      package.sha256(),
                                      std::to_string(package.size()),
                                      package.packagePath().string()};
    words.insert(words.end(), manager_command.begin(), manager_command.end());
    return words;
}

} // namespace linux_setup
