#pragma once
#include "product.h"

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The page is served from a scheme of the shell's own, under one host, so
// that it has a real origin of its own (module scripts need one).
inline constexpr std::string_view kPageScheme = product::kPageScheme;
inline constexpr std::string_view kPageOrigin = product::kPageOrigin;
inline constexpr std::string_view kStartUri = product::kStartUri;

// The path inside the embedded page set that a request path names, or
// nothing when it names no page file. The root stands for the start page.
std::optional<std::string> page_file_path(std::string_view request_path);

// Whether a document may be loaded into the web view. Only the start page
// itself is allowed: every page script may reach the commands, so nothing
// else may ever become a document there.
bool may_navigate_to(std::string_view uri);

// Rules for the engine's content blocker: every load is blocked except those
// of the page's own origin and of data and blob addresses the page makes
// itself.
std::string_view content_blocker_rules();

} // namespace shell
