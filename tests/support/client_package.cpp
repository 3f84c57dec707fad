/*
 * Builds a tiny .deb of the client for tests. write() lays out each file under a staging root with
 * an explicit mode, then dpkg-deb packs that tree into a package named after the version.
 */
#include "support/client_package.h"

#include "support/run_quietly.h"

#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace test_support {
namespace fs = std::filesystem;

namespace {

// Parents are created, old content is truncated, and the mode is set after the temporary stream
// closes, so the umask does not decide the packed permission bits.
void write(const fs::path& file, const std::string& content, mode_t mode) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    chmod(file.c_str(), mode);
}

} // namespace

fs::path build_client_deb(const fs::path& directory, const std::string& version) {
    fs::path root = directory / ("quil-drift-" + version);
    write(root / "DEBIAN/control",
          "Package: quil-drift\nVersion: " + version +
              "\nArchitecture: all\nMaintainer: Tests <tests@example.invalid>\n"
              "Description: test build of the client\n",
          0644);
    // The script writes "started" to $MARKER when it is set and to /dev/null otherwise, so a test
    // can tell the installed program ran.
    write(root / "usr/bin/quil-drift", "#!/bin/sh\necho started > \"${MARKER:-/dev/null}\"\n",
          0755);
    write(root / "usr/share/applications/quil-drift.desktop",
          "[Desktop Entry]\nType=Application\nName=NimboCrest\nExec=quil-drift %U\n", 0644);
    fs::path deb = directory / ("quil-drift_" + version + "_all.deb");
    // --root-owner-group makes the packed files root-owned whoever builds the package.
    run_quietly({"dpkg-deb", "--root-owner-group", "--build", root.string(), deb.string()});
    return deb;
}

} // namespace test_support
