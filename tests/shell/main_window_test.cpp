// The main window's first showing: hidden until the page asks, then shown with a picture of the
// page over the view, which goes once the view has painted in the window.
#include <cstdint>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk_display.hpp"
#include "shell/main_window.hpp"
#include "shell/shell.hpp"
#include "support/temp_folder.hpp"

using namespace mirvane_test;
using mirvane_lib::shell::Shell;

namespace {

// The colour at the middle of an image surface, as 0xRRGGBB.
std::uint32_t middle_colour(cairo_surface_t* picture) {
    cairo_surface_flush(picture);
    const int x = cairo_image_surface_get_width(picture) / 2;
    const int y = cairo_image_surface_get_height(picture) / 2;
    const unsigned char* row = cairo_image_surface_get_data(picture) + y * cairo_image_surface_get_stride(picture);
    return *reinterpret_cast<const std::uint32_t*>(row + x * 4) & 0xffffffu;
}

}  // namespace

// Run only as the child of the test below, on the display it made.
TEST(DISABLED_MainWindowChild, FirstShownWithThePagesPicture) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    test_support::TempFolder dir;
    Shell shell;
    shell.app = gtk_application_new("com.quordevelopers.mirvane.windowtest", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(shell.app), nullptr, nullptr));
    shell.folders.data_dir = dir.path();
    shell.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    mirvane_lib::shell::create_main_window(shell);
    bool loaded = false;
    g_signal_connect(shell.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                     }),
                     &loaded);
    webkit_web_view_load_uri(shell.view, "data:text/html,<body style='margin:0;background:%23d02040'>the page</body>");
    ASSERT_TRUE(run_main_loop_until([&] { return loaded; }, 60)) << "the page never loaded";
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shell.window)));

    // Another view's ask is refused.
    EXPECT_FALSE(mirvane_lib::shell::show_main_window(shell, nullptr));
    ASSERT_TRUE(mirvane_lib::shell::show_main_window(shell, shell.view));
    // A second ask while the picture is made changes nothing.
    ASSERT_TRUE(mirvane_lib::shell::show_main_window(shell, shell.view));
    ASSERT_TRUE(run_main_loop_until([&] { return gtk_widget_get_visible(GTK_WIDGET(shell.window)); }, 30)) << "the window was never shown";
    EXPECT_EQ(gtk_widget_get_toplevel(GTK_WIDGET(shell.view)), GTK_WIDGET(shell.window));
    EXPECT_EQ(shell.stage, nullptr);
    ASSERT_NE(shell.cover, nullptr) << "the window was shown without the page's picture";
    auto* picture = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(shell.cover), "picture"));
    ASSERT_NE(picture, nullptr);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(shell.view));
    EXPECT_EQ(cairo_image_surface_get_width(picture), gtk_widget_get_allocated_width(GTK_WIDGET(shell.view)) * scale);
    EXPECT_EQ(cairo_image_surface_get_height(picture), gtk_widget_get_allocated_height(GTK_WIDGET(shell.view)) * scale);
    EXPECT_EQ(middle_colour(picture), 0xd02040u) << "the picture is not the page's";

    // The view paints in the window and the picture goes.
    EXPECT_TRUE(run_main_loop_until([&] { return shell.cover == nullptr; }, 30)) << "the picture stayed over the view";
    gtk_widget_destroy(GTK_WIDGET(shell.window));
    EXPECT_EQ(shell.view, nullptr);
    g_object_unref(shell.app);
}

TEST(MainWindow, FirstShownWithThePagesPicture) {
    run_on_private_display("DISABLED_MainWindowChild.*", {}, 120);
}
