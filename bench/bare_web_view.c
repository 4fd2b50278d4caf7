/* A bare WebKitGTK window, the floor the window benchmarks set the program against: a GTK 3 window
 * of the program's default size holding one web view with the program's media settings, shown at
 * once, loading a one-line page or the page at the URL given. It sets its web view up as the program
 * does (painting on the processor without a GPU, the memory watch's limits, the cache model, the
 * media and canvas settings), so that the difference is the page. Nothing else: no schemes, no
 * scripts of its own, no menus. Closing the window or SIGTERM ends it.
 *
 *   bench_bare_web_view [URL]
 */
#include <dirent.h>
#include <string.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/* The program's own default window size. */
enum { kWidth = 1440, kHeight = 900 };

/* As the program: no DRM render node means GL in software, and painting on the processor. */
static void paint_on_processor_without_gpu(void) {
    DIR* dri = opendir("/dev/dri");
    struct dirent* entry;
    gboolean gpu = FALSE;
    while (dri && (entry = readdir(dri)) != NULL)
        if (strncmp(entry->d_name, "renderD", 7) == 0) gpu = TRUE;
    if (dri) closedir(dri);
    if (!gpu) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

/* The program's memory watch levels (src/shell/web_memory.hpp, kept in step by hand: this file
 * holds nothing of the program's): a sixteenth of the machine's memory, between 1 and 2 GiB, with
 * the conservative and strict shares and the poll of the program. */
static unsigned web_memory_limit_mib(void) {
    long pages = sysconf(_SC_PHYS_PAGES);
    long page = sysconf(_SC_PAGESIZE);
    unsigned long long share = pages > 0 && page > 0 ? (unsigned long long)pages * (unsigned long long)page / (1024 * 1024) / 16 : 0;
    return share < 1024 ? 1024 : share > 2048 ? 2048 : (unsigned)share;
}

static gboolean on_term(gpointer data) {
    gtk_widget_destroy(GTK_WIDGET(data));
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    paint_on_processor_without_gpu();
    gtk_init(&argc, &argv);
    /* The program's memory watch. */
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, web_memory_limit_mib());
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 30);
    WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, NULL));
    webkit_memory_pressure_settings_free(pressure);
    /* The cache model the program uses: the floor should hold what the same web view would hold. */
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_webgl(settings, TRUE);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    webkit_settings_set_enable_media(settings, TRUE);
    webkit_settings_set_enable_mediasource(settings, TRUE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_unix_signal_add(SIGTERM, on_term, window);

    if (argc > 1)
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>A bare web view.</p>", "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}
