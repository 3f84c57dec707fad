/*
 * Switches the process to a Latin-1 French locale compiled on the fly: the constructor saves the
 * current locale name, runs localedef into dir_, points LOCPATH there and selects the locale. Any
 * failure stores a reason in unavailable_ and returns early. The destructor restores the saved
 * name.
 */
#include "support/latin1_locale.h"

#include "engine/process/child_process.h"

#include <cerrno>
#include <cstring>

namespace test_support {
namespace {

constexpr const char* kLocale = "fr_FR.ISO-8859-1";

} // namespace

Latin1Locale::Latin1Locale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    // The returned string may be overwritten by the next setlocale call, so it is copied.
    previous_ = current ? current : "C";
    auto made = linux_setup::run_and_wait(
        linux_setup::child_command("localedef")
            .args({"-i", "fr_FR", "-f", "ISO-8859-1", (dir_ / kLocale).string()})
            .standard_output(linux_setup::StreamTarget::Null)
            .standard_error(linux_setup::StreamTarget::Null),
        std::chrono::minutes(2));
    if (!made || !made->success()) {
        unavailable_ = "localedef cannot make " + std::string(kLocale);
        return;
    }
    // LOCPATH must be set before setlocale, which looks the locale up then. LANGUAGE is unset so
    // that it cannot override the message language.
    env_.set("LOCPATH", dir_.path().string()).unset("LANGUAGE");
    if (std::setlocale(LC_ALL, kLocale) == nullptr) {
        unavailable_ = std::string(kLocale) + " cannot be selected";
        return;
    }
    // Without the French catalogue the texts stay English and ASCII.
    if (std::strcmp(std::strerror(EACCES), "Permission denied") == 0)
        unavailable_ = "the C library's French messages are not installed";
}

Latin1Locale::~Latin1Locale() {
    std::setlocale(LC_ALL, previous_.c_str());
}

} // namespace test_support
