// The setup program with the test page and test commands, for tests that
// drive it as a real process.
#include "fixture_commands.h"
#include "main/run_setup.h"

namespace fixture_page {
extern const std::span<const embedded::File> page;
}

int main(int argc, char** argv) {
    return setup_main::run_setup(argc, argv, fixture_page::page, shell_test::make_fixture_commands);
}
