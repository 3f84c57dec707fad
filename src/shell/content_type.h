#pragma once

#include <string_view>

namespace shell {

// The content type a page file is served with, chosen by its extension.
// Module scripts only run with a script type, so this must never guess.
std::string_view content_type_for(std::string_view path);

} // namespace shell
