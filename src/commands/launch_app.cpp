#include "commands/launch_app.h"

#include "engine/desktop/user_dirs.h"
#include "engine/process/child_process.h"
#include "engine/process/tool_lookup.h"

#include <string_view>
#include <system_error>
#include <vector>

namespace setup {
namespace {

// Whether `text` is "/usr" compared component by component, so that "/usr/",
// "//usr" and "/usr/." count too.
bool is_system_install_dir(std::string_view text) {
    if (text.empty() || text.front() != '/')
        return false;
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view piece = text.substr(start, end - start);
        if (!piece.empty() && piece != ".")
            components.push_back(piece);
        start = end + 1;
    }
    return components.size() == 1 && components.front() == "usr";
}

bool names_regular_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

std::filesystem::path choose_launch_target(const SetupState& state,
                                           const LaunchSettings& settings) {
    std::filesystem::path candidate;
    if (std::optional<std::string> target = state.launch_target.get()) {
        candidate = *target;
    } else {
        const std::string dir = state.install_dir.get().value_or("");
        candidate = is_system_install_dir(dir)
                        ? settings.system_client
                        : std::filesystem::path(dir) / product::kAppImageName;
    }
    if (names_regular_file(candidate))
        return candidate;
    const std::filesystem::path per_user = settings.user_app_dir() / product::kAppImageName;
    if (names_regular_file(per_user))
        return per_user;
    return settings.system_client;
}

base::Result<void, std::string> launch_app(const SetupState& state,
                                           const LaunchSettings& settings) {
    std::filesystem::path target = choose_launch_target(state, settings);
    // A relative path was tested against the current directory; start that
    // very file, not whatever PATH lookup would find under the same name.
    if (target.is_relative()) {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(target, error);
        if (!error)
            target = std::move(absolute);
    }
    linux_setup::ChildCommand command = linux_setup::child_command(target.string());
    command.standard_output(linux_setup::StreamTarget::Null)
        .standard_error(linux_setup::StreamTarget::Null)
        .own_process_group();
    if (target.extension() == ".AppImage") {
        const bool libfuse = settings.libfuse_available();
        // Without libfuse an AppImage cannot mount itself; it can still
        // unpack itself and run from there.
        if (!libfuse)
            command.set_env("APPIMAGE_EXTRACT_AND_RUN", "1");
    }
    auto child = command.start();
    if (!child)
        return base::fail(child.error());
    // The client outlives the setup program: nobody waits for it.
    child->detach();
    return {};
}

} // namespace setup
