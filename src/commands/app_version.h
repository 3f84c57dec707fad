#pragma once

namespace setup {

// The setup program's own version, shown when the offered version is unknown.
inline constexpr const char* kSetupVersion = "1.3.44";

} // namespace setup
