#pragma once

#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <clocale>
#include <optional>
#include <string>

namespace test_support {

// Switches this process to a real Latin-1 locale for one test, so that the
// system's error texts come in ISO-8859-1 bytes (French: "Permission non
// accordée" with an é that is not UTF-8). The locale is compiled with
// localedef into a temporary directory (LOCPATH), so no system-wide locale
// has to be installed. The previous locale is restored afterwards.
class Latin1Locale {
public:
    Latin1Locale();
    Latin1Locale(const Latin1Locale&) = delete;
    Latin1Locale& operator=(const Latin1Locale&) = delete;
    ~Latin1Locale();

    // Why the locale could not be made (localedef or the French message
    // catalogue missing); nothing when it is active.
    const std::optional<std::string>& unavailable() const { return unavailable_; }

private:
    TempDir dir_;
    ScopedEnv env_;
    std::string previous_;
    std::optional<std::string> unavailable_;
};

} // namespace test_support
