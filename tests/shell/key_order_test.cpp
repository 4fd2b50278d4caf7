// Keys go to the web view before the window's accelerators, on a private Xvfb display: a view that
// takes a key keeps it from the accelerator, a key the view leaves alone still reaches the
// accelerator once, and with the focus elsewhere the accelerators work as GTK has them.
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "shell/gtk_display.hpp"
#include "shell/key_order.hpp"

using namespace mirvane_test;

namespace {

struct Seen {
    std::vector<std::string> order;
    bool view_takes = true;
};

// Presses Ctrl+B in `window` as the display would deliver it.
void press_ctrl_b(GtkWidget* window) {
    GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(window));
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(keymap, GDK_KEY_b, &keys, &count));
    ASSERT_GT(count, 0);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.keyval = GDK_KEY_b;
    event->key.state = GDK_CONTROL_MASK;
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    event->key.time = GDK_CURRENT_TIME;
    g_free(keys);
    gtk_widget_event(window, event);
    gdk_event_free(event);
}

}  // namespace

// Run only as the child of the test below, on the display it made.
TEST(DISABLED_KeyOrderChild, TheViewHasTheKeyBeforeTheAccelerators) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    Seen seen;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* view = gtk_event_box_new();
    GtkWidget* other = gtk_event_box_new();
    for (GtkWidget* w : {view, other}) {
        gtk_widget_set_can_focus(w, TRUE);
        gtk_widget_set_size_request(w, 100, 50);
        gtk_box_pack_start(GTK_BOX(box), w, TRUE, TRUE, 0);
    }
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(view, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey*, gpointer data) -> gboolean {
                         auto* s = static_cast<Seen*>(data);
                         s->order.push_back("view");
                         return s->view_takes;
                     }),
                     &seen);
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_accel_group_connect(accel, GDK_KEY_b, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                            g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
                                               static_cast<Seen*>(data)->order.push_back("accelerator");
                                               return TRUE;
                                           }),
                                           &seen, nullptr));
    gtk_window_add_accel_group(GTK_WINDOW(window), accel);
    mirvane_lib::shell::keys_to_view_first(GTK_WINDOW(window), view);
    gtk_widget_show_all(window);

    struct Case {
        const char* what;
        GtkWidget* focus;
        bool view_takes;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {"the view takes the key: the accelerator never runs", view, true, {"view"}},
        {"the view leaves the key alone: the accelerator runs after it, once", view, false, {"view", "accelerator"}},
        {"the focus is elsewhere: the accelerator runs as GTK has it", other, true, {"accelerator"}},
    };
    for (const auto& c : cases) {
        seen = Seen{.order = {}, .view_takes = c.view_takes};
        gtk_window_set_focus(GTK_WINDOW(window), c.focus);
        press_ctrl_b(window);
        EXPECT_EQ(seen.order, c.order) << c.what;
    }
    gtk_widget_destroy(window);
    g_object_unref(accel);
}

TEST(KeyOrder, TheViewHasEveryKeyBeforeTheMenuAccelerators) {
    run_on_private_display("DISABLED_KeyOrderChild.*", {}, 60);
}
