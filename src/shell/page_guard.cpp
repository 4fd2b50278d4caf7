/*
 * Tells whether a view is the shell's own and currently shows a page of the app's origin.
 */
#include <cstring>

#include <webkit2/webkit2.h>

#include "shell/page_files.hpp"
#include "shell/shell.hpp"

namespace mirvane_lib::shell {

bool is_app_page(const Shell& shell, WebKitWebView* view) {
    if (view == nullptr || view != shell.view) return false;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr) return false;
    std::size_t n = std::strlen(kPageOrigin);
    return std::strncmp(uri, kPageOrigin, n) == 0 && uri[n] == '/';
}

}  // namespace mirvane_lib::shell
