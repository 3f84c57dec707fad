// The setup program with the real page and the real commands, pointed at a
// loopback download server, for tests that drive whole runs as a real
// process: signals, a closed window, a crashed page. The machine comes from
// the environment:
//   SETUP_TEST_SERVER        host:port of the HTTPS server
//   SETUP_TEST_CA            PEM file of the authority that signed it
//   SETUP_TEST_OS_RELEASE    the os-release file to read
//   SETUP_TEST_TOOLS         the tools taken as present, separated by commas
//   SETUP_TEST_TOOL_DIRECTORY  searched first for pkexec and the package manager
//   SETUP_TEST_APPLICATIONS  the system's applications folder
#include "loopback_commands.h"
#include "main/run_setup.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace page_files {
extern const std::span<const embedded::File> page;
}

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

shell_test::LoopbackMachine machine_from_environment() {
    shell_test::LoopbackMachine machine;
    machine.server.host = environment("SETUP_TEST_SERVER");
    std::ifstream ca(environment("SETUP_TEST_CA"));
    std::stringstream pem;
    pem << ca.rdbuf();
    machine.server.extra_ca_pem = pem.str();
    machine.os_release = environment("SETUP_TEST_OS_RELEASE");
    std::stringstream tools(environment("SETUP_TEST_TOOLS"));
    for (std::string tool; std::getline(tools, tool, ',');)
        if (!tool.empty())
            machine.tools.insert(tool);
    machine.tool_directory = environment("SETUP_TEST_TOOL_DIRECTORY");
    machine.system_applications_dir = environment("SETUP_TEST_APPLICATIONS");
    return machine;
}

} // namespace

int main(int argc, char** argv) {
    return setup_main::run_setup(
        argc, argv, page_files::page,
        [](std::shared_ptr<setup::SetupState> state, setup::ShellServices& services) {
            return shell_test::make_loopback_commands(machine_from_environment(), std::move(state),
                                                      services);
        });
}
