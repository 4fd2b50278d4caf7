/*
 * Takes in paths from outside and passes on only those the scope accepts, in canonical form and as
 * valid UTF-8. Project files, whether from arguments or drops, go through open_project_path, which
 * both queues them in the shared state and announces them. A page that was not yet listening for
 * the event can therefore still collect them through take_pending_open. Other dropped files are
 * announced together in one event and are not queued.
 */
#include "core/handoff.hpp"

#include <mutex>

#include "core/scope.hpp"
#include "core/state.hpp"

namespace mirvane_lib {

namespace {

// Bytes that are not valid UTF-8 become U+FFFD, so every path can travel as JSON text.
std::string to_text(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
        // stray continuation byte.
        std::size_t len = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
        bool ok = len != 0 && i + len <= bytes.size();
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
        // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9. A sequence cut
        // off by the end has ok false already, so nothing is read past the text.
        for (std::size_t k = 1; ok && k < len; ++k) {
            auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xc0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3f);
        }
        // Well-formed bits are not enough: C0 80 decodes to 0, which fits in one byte, and
        // surrogates and values above 0x10FFFF are not characters.
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                   cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)))
            ok = false;
        if (ok) {
            out.append(bytes, i, len);
            i += len;
        } else {
            out += "\xef\xbf\xbd";
            // Only one byte is skipped, so a valid character right after a broken lead byte
            // survives; a cut-off E2 82 becomes two replacement marks.
            ++i;
        }
    }
    return out;
}

}  // namespace

bool is_project_file_name(std::string_view path) {
    auto slash = path.rfind('/');
    // Cutting at the last slash first keeps a dot in a folder name from counting: "/a.mirvane/b"
    // has no extension.
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view ext = name.substr(dot + 1);
    constexpr std::string_view want = "mirvane";
    if (ext.size() != want.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

void open_project_path(Services& services, const std::string& path) {
    AppState& state = *services.managed.state;
    auto canonical = scope_allow_read(state.scope, path);
    // A path the scope refuses is dropped silently, neither queued nor announced.
    if (!canonical.ok()) return;
    (void)scope_allow_write(state.scope, canonical.value());
    std::string text = to_text(canonical.value());
    {
        // The lock covers only the push and is released before emit, so the receiver's
        // take_pending_open need not wait for emit to return.
        std::lock_guard guard(state.pending_lock);
        state.pending_open.push_back(text);
    }
    if (services.emit) services.emit("open-project", text);
}

void open_project_args(Services& services, const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty() || arg.front() != '/' || !is_project_file_name(arg)) continue;
        open_project_path(services, arg);
    }
}

void on_files_dropped(Services& services, const std::vector<std::string>& paths, double x, double y) {
    AppState& state = *services.managed.state;
    std::vector<std::string> allowed;
    for (const std::string& path : paths) {
        if (is_project_file_name(path)) {
            open_project_path(services, path);
            continue;
        }
        auto canonical = scope_allow_read(state.scope, path);
        if (canonical.ok()) allowed.push_back(to_text(canonical.value()));
    }
    // A drop of project files alone, or of refused paths, sends no media event.
    if (allowed.empty() || !services.emit) return;
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["paths"] = allowed;
    payload["x"] = x;
    payload["y"] = y;
    services.emit("media-dropped", std::move(payload));
}

std::vector<std::string> take_pending_open(AppState& state) {
    std::lock_guard guard(state.pending_lock);
    std::vector<std::string> taken;
    // Swapping under the lock hands each queued path to one caller only; a second call gets an
    // empty list.
    taken.swap(state.pending_open);
    return taken;
}

}  // namespace mirvane_lib
