#include "shell/main_thread.hpp"

#include <glib.h>

namespace mirvane_lib::shell {

namespace {

gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> fn) {
    // One idle source per closure rather than g_main_context_invoke: invoke runs the closure at
    // once on the calling thread when no thread owns the context yet, which would touch GTK off
    // its thread. Idle sources of equal priority dispatch in the order they were attached.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_once, new std::function<void()>(std::move(fn)), free_closure);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace mirvane_lib::shell
