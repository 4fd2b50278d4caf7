/*
 * Keeps the main window's geometry across runs by turning a WindowState into JSON and back. A
 * loaded state is laid over the window by apply_window_state, and track_window_state then hooks
 * GTK signals that keep one shared Tracker up to date. Configure events supply size and position,
 * window-state events supply the maximised and full-screen flags, and hiding or destroying the
 * window writes the file. What is read from disk is checked field by field, so a damaged file
 * gives defaults.
 */
#include "shell/window_state.hpp"

#include <fstream>
#include <random>
#include <sstream>

#include <gtk/gtk.h>
#include <unistd.h>

#include "core/json_reader.hpp"
#include "shell/window_config.hpp"

namespace mirvane_lib::shell {

nlohmann::ordered_json window_state_to_json(const WindowState& s) {
    nlohmann::ordered_json j;
    j["width"] = s.width;
    j["height"] = s.height;
    // A missing position is written as null. On reading, null is not an integer, so it comes back
    // as no position and the window is centred.
    j["x"] = s.x ? nlohmann::ordered_json(*s.x) : nlohmann::ordered_json(nullptr);
    j["y"] = s.y ? nlohmann::ordered_json(*s.y) : nlohmann::ordered_json(nullptr);
    j["maximized"] = s.maximized;
    j["decorated"] = s.decorated;
    j["fullscreen"] = s.fullscreen;
    return j;
}

WindowState window_state_from_json(const nlohmann::json& j) {
    WindowState s;
    if (!j.is_object()) return s;
    auto integer = [&](const char* key) -> std::optional<int> {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number_integer()) return std::nullopt;
        auto v = it->get<long long>();
        // The range is checked before narrowing to int, and a value outside it counts as missing:
        // a stored width of 200000 leaves the default 1440.
        if (v < -100000 || v > 100000) return std::nullopt;
        return static_cast<int>(v);
    };
    auto flag = [&](const char* key, bool fallback) {
        auto it = j.find(key);
        return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    if (auto w = integer("width")) s.width = std::max(*w, kMinWidth);
    if (auto h = integer("height")) s.height = std::max(*h, kMinHeight);
    s.x = integer("x");
    s.y = integer("y");
    // A position is kept only as a pair. With x 50 and y absent both are dropped, because
    // apply_window_state moves the window only when it has both.
    if (!s.x || !s.y) s.x = s.y = std::nullopt;
    s.maximized = flag("maximized", false);
    s.decorated = flag("decorated", true);
    s.fullscreen = flag("fullscreen", false);
    return s;
}

WindowState load_window_state(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    try {
        mirvane_lib::require_json_depth(text.str());
        return window_state_from_json(nlohmann::json::parse(text.str()));
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

bool save_window_state(const std::string& path, const WindowState& state) {
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::random_device rd;
    char suffix[33];
    for (int i = 0; i < 32; ++i) suffix[i] = "0123456789abcdef"[rd() & 15];
    suffix[32] = '\0';
    // The temporary file sits in the target's own folder because rename replaces a file atomically
    // only within one file system. The random suffix keeps two writers from sharing a temporary
    // name.
    std::string tmp = folder + "/." + name + "." + suffix + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << window_state_to_json(state).dump(2);
        out.flush();
        if (!out) {
            ::unlink(tmp.c_str());
            return false;
        }
    }
    // The inner block has closed the stream by now, so the complete file is what gets renamed. If
    // the rename fails, the earlier file stays as it was.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

void apply_window_state(GtkWindow* window, const WindowState& s) {
    gtk_window_set_default_size(window, s.width, s.height);
    if (s.x && s.y)
        gtk_window_move(window, *s.x, *s.y);
    else
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window, s.decorated);
    if (s.maximized) gtk_window_maximize(window);
    if (s.fullscreen) gtk_window_fullscreen(window);
}

namespace {

// One instance is shared by all four signal connections made in track_window_state.
struct Tracker {
    std::string path;
    WindowState state;
};

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* t = static_cast<Tracker*>(data);
    auto* window = GTK_WINDOW(widget);
    // The restored size is the normal one: a maximised or full-screen window keeps the size it will
    // return to.
    if (!t->state.maximized && !t->state.fullscreen) {
        int w = 0, h = 0, x = 0, y = 0;
        gtk_window_get_size(window, &w, &h);
        gtk_window_get_position(window, &x, &y);
        t->state.width = std::max(w, kMinWidth);
        t->state.height = std::max(h, kMinHeight);
        t->state.x = x;
        t->state.y = y;
    }
    // FALSE lets the event go on to GTK's other handlers.
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* t = static_cast<Tracker*>(data);
    t->state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    t->state.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

void write_now(GtkWidget* widget, gpointer data) {
    auto* t = static_cast<Tracker*>(data);
    if (!gtk_widget_get_visible(widget) && !t->state.x) return;  // never shown: nothing learnt
    // No handler follows decorations, so they are read from the window at the moment of writing.
    t->state.decorated = gtk_window_get_decorated(GTK_WINDOW(widget));
    save_window_state(t->path, t->state);
}

// Only the "destroy" connection carries this notify, so the tracker is deleted once. Giving it to
// the other connections as well would free it repeatedly.
void free_tracker(gpointer data, GClosure*) { delete static_cast<Tracker*>(data); }

}  // namespace

void track_window_state(GtkWindow* window, std::string path, WindowState initial) {
    auto* tracker = new Tracker{std::move(path), initial};
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), tracker);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), tracker);
    g_signal_connect(window, "hide", G_CALLBACK(write_now), tracker);
    // The tracker lives as long as the last handler; "destroy" writes once more and frees it.
    g_signal_connect_data(window, "destroy", G_CALLBACK(write_now), tracker, free_tracker, G_CONNECT_AFTER);
}

}  // namespace mirvane_lib::shell
