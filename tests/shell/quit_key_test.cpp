// Ctrl+Q quits from the first screen on, before the page has set a menu bar; the page's bar then
// takes the window's accelerators over.
#include <gtk/gtk.h>

#include "shell/gtk_display.hpp"
#include "shell/native_menu.hpp"

using namespace mirvane_test;
using mirvane_lib::shell::MenuHost;

namespace {

struct QuitWorld {
    MenuHost before_bar;
    MenuHost with_bar;
    bool bar_kept_the_key = true;
    bool quit_key_taken = false;
    GApplication* app = nullptr;
    bool ended_by_guard = false;
};

MenuHost window_host(GtkApplication* app) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_application(GTK_WINDOW(window), app);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    MenuHost host;
    host.window = GTK_WINDOW(window);
    host.box = box;
    return host;
}

void on_activate(GApplication* app, gpointer data) {
    auto* world = static_cast<QuitWorld*>(data);
    // A window whose page set a bar without Quit: Ctrl+Q is the bar's to give, and it gave none.
    world->with_bar = window_host(GTK_APPLICATION(app));
    mirvane_lib::shell::install_quit_before_bar(&world->with_bar);
    auto native = mirvane_lib::shell::make_menu_native(&world->with_bar);
    mirvane_lib::ItemSpec undo{mirvane_lib::PlainItemSpec{.id = "edit.undo", .label = "Undo", .enabled = true, .accelerator = "CmdOrCtrl+Z"}};
    ASSERT_TRUE(native.build_and_show({mirvane_lib::MenuSpec{.label = "Edit", .items = {undo}}}).has_value());
    world->bar_kept_the_key = gtk_accel_groups_activate(G_OBJECT(world->with_bar.window), GDK_KEY_q, GDK_CONTROL_MASK);
    // A window with no bar yet, as on the first screen: Ctrl+Q quits.
    world->before_bar = window_host(GTK_APPLICATION(app));
    mirvane_lib::shell::install_quit_before_bar(&world->before_bar);
    world->quit_key_taken = gtk_accel_groups_activate(G_OBJECT(world->before_bar.window), GDK_KEY_q, GDK_CONTROL_MASK);
}

}  // namespace

// Run only as the child of the test below, on the display it made.
TEST(DISABLED_QuitKeyChild, QuitsBeforeTheBarAndLeavesTheKeyToTheBar) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkApplication* app = gtk_application_new("com.quordevelopers.mirvane.quittest", G_APPLICATION_NON_UNIQUE);
    QuitWorld world;
    world.app = G_APPLICATION(app);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), &world);
    // The windows hold the application: it returns from run only when something quits it. A key
    // that did not quit is ended here instead, and the checks below say so.
    guint guard = g_timeout_add_seconds(60, +[](gpointer w) -> gboolean {
        auto* world = static_cast<QuitWorld*>(w);
        world->ended_by_guard = true;
        g_application_quit(world->app);
        return G_SOURCE_REMOVE;
    }, &world);
    char name[] = "quittest";
    char* argv[] = {name, nullptr};
    g_application_run(G_APPLICATION(app), 1, argv);
    EXPECT_FALSE(world.bar_kept_the_key) << "Ctrl+Q still quit once the page's bar had none";
    EXPECT_TRUE(world.quit_key_taken) << "Ctrl+Q did nothing before the page set a bar";
    EXPECT_FALSE(world.ended_by_guard) << "Ctrl+Q did not quit the application";
    if (!world.ended_by_guard) g_source_remove(guard);
    g_object_unref(app);
}

TEST(QuitKey, QuitsBeforeTheBarAndLeavesTheKeyToTheBar) {
    run_on_private_display("DISABLED_QuitKeyChild.*", {}, 120);
}
