#include "shell/web_view.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include <unistd.h>
#include <webkit2/webkit2.h>

#include "shell/automation.hpp"
#include "shell/drops.hpp"
#include "shell/embedded_table.hpp"
#include "shell/ipc_wire.hpp"
#include "shell/page_files.hpp"
#include "shell/page_restart.hpp"
#include "shell/schemes.hpp"
#include "shell/web_memory.hpp"

namespace mirvane_lib::shell {

namespace {

// The machine's memory in MiB, 0 where it cannot be told. bench/bare_web_view.c works out the
// memory watch's levels the same way (web_memory.hpp), so that the benchmarks' floor is this web view.
std::uint64_t physical_memory_mib() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / (1024 * 1024);
}

bool has_prefix(const char* uri, const char* prefix) {
    return uri != nullptr && std::strncmp(uri, prefix, std::strlen(prefix)) == 0;
}

bool is_own_page_uri(const char* uri) {
    return has_prefix(uri, kPageOrigin) && uri[std::strlen(kPageOrigin)] == '/';
}

void open_externally(const char* uri) {
    // Only secure web links leave the program, to the desktop's browser.
    if (!has_prefix(uri, "https://")) return;
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The view only ever shows the app's own origin: a data:, blob:, file: or web address
        // would be a page with no right to the command channel.
        if (is_own_page_uri(uri) || has_prefix(uri, "about:blank")) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
            webkit_navigation_action_is_user_gesture(action))
            open_externally(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        // A link with target "_blank" or a Ctrl/Shift click: never a second window; a user's click
        // on a secure web link opens the browser.
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
            webkit_navigation_action_get_mouse_button(action) == 1)
            open_externally(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return FALSE;
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) || WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

void on_close(WebKitWebView*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->window != nullptr) gtk_widget_destroy(GTK_WIDGET(shell->window));
}

// Title blur draws with the 2-D canvas `filter`, which this WebKit keeps behind a feature flag.
// A WebKit without the feature simply goes on without it (the drawing has its own fallback).
void enable_feature(WebKitSettings* s, const char* identifier) {
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(all, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
            webkit_settings_set_feature_enabled(s, feature, TRUE);
            break;
        }
    }
    webkit_feature_list_unref(all);
}

WebKitSettings* make_settings() {
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_enable_javascript(s, TRUE);
    webkit_settings_set_enable_webgl(s, TRUE);
    webkit_settings_set_enable_webaudio(s, TRUE);
    webkit_settings_set_enable_media(s, TRUE);
    webkit_settings_set_enable_mediasource(s, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(s, TRUE);
    webkit_settings_set_enable_page_cache(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(s, FALSE);
    enable_feature(s, "CanvasFilters");
    // The page's 2D canvases are small (the ruler, each clip's waveform, titles drawn before they
    // reach the preview's WebGL): drawn on the GPU each would hold a GL surface and a layer of its
    // own, more memory than the pixels themselves and no faster at these sizes.
    webkit_settings_set_enable_2d_canvas_acceleration(s, FALSE);
    return s;
}

WebKitUserContentManager* make_content_manager() {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Top frame only, at document start, and only on the app's own origin.
    const char* allow[] = {"app://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(kPageRuntimeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    return ucm;
}

WebKitWebContext* make_context(const Shell& shell) {
    std::string data = shell.folders.data_dir + "/webview";
    std::string cache = shell.folders.cache_dir + "/webview";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    // WebKit's own memory watch sets its thresholds from the machine's memory (up to 3 GB), so
    // on most machines the web process never gives back what a long edit left behind (garbage
    // the collector has not yet run for, freed heap pages, decoded pictures). A limit near what
    // the editor needs makes it release those well before that.
    const WebMemoryLevels levels = web_memory_levels(physical_memory_mib());
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, levels.limit_mib);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, levels.conservative);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, levels.strict);
    webkit_memory_pressure_settings_set_poll_interval(pressure, levels.poll_seconds);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                    "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The page's Notification starts granted; WebKit sends them to the desktop's notification
    // service.
    WebKitSecurityOrigin* own = webkit_security_origin_new_for_uri(kPageUrl);
    GList* allowed = g_list_append(nullptr, own);
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(own);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {kPageScheme, kIpcScheme, kAssetScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    return context;
}

}  // namespace

void create_web_view(Shell& shell) {
    shell.context = make_context(shell);
    register_page_scheme(shell);
    register_ipc_scheme(shell);
    register_asset_scheme(shell);
    if (shell.automation) enable_automation(shell);

    WebKitSettings* settings = make_settings();
    WebKitUserContentManager* ucm = make_content_manager();
    shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context, "settings",
                                              settings, "user-content-manager", ucm, "is-controlled-by-automation",
                                              shell.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.view, "create", G_CALLBACK(on_create), &shell);
    g_signal_connect(shell.view, "permission-request", G_CALLBACK(on_permission), &shell);
    g_signal_connect(shell.view, "close", G_CALLBACK(on_close), &shell);
    restart_page_when_its_process_ends(shell.view);
    connect_file_drops(shell);
    webkit_web_view_load_uri(shell.view, kPageUrl);
}

}  // namespace mirvane_lib::shell
