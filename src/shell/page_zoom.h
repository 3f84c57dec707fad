#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// Keeps the page at one CSS pixel to each logical pixel of the window. The
// web engine enlarges the whole page by the desktop's text scale (its font
// resolution over 96 dpi), and in a window of fixed size that pushes the
// lower part of the page, with its buttons, out of reach; the page's own
// sizes are made for the window's. Follows the text scale when the desktop
// changes it while the window is open.
void hold_page_zoom(WebKitWebView* view);

} // namespace shell
