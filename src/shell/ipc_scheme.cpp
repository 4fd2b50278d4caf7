/*
 * Answers the page's command calls, which arrive as requests on a custom URI scheme. A request is
 * checked for its sender, verb, path and body, and a failed check finishes it on the spot. One
 * that passes is held by a shared PendingRequest and offered to the test operations, the page
 * operations and the command dispatcher in turn. The answer may come at once or later from another
 * thread, but the request is finished on the main thread.
 */
#include <atomic>

#include <webkit2/webkit2.h>

#include "shell/ipc_wire.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_files.hpp"
#include "shell/page_operations.hpp"
#include "shell/test_operations.hpp"
#include "shell/scheme_answer.hpp"
#include "shell/schemes.hpp"
#include "shell/start_marks.hpp"

namespace mirvane_lib::shell {

namespace {

// A further custom header sent by the page must be listed here too, or the browser's preflight
// check blocks the call.
HeaderList cors_headers() {
    return {{"Access-Control-Allow-Origin", kPageOrigin},
            {"Access-Control-Allow-Methods", "POST"},
            {"Access-Control-Allow-Headers", "content-type, x-dir, x-name, x-project"},
            {"Cache-Control", "no-store"}};
}

void finish_wire(WebKitURISchemeRequest* request, const WireAnswer& answer) {
    finish_request(request, answer.status, answer.content_type, answer.body, cors_headers());
}

// One request waiting for its answer. The responder may run, and be destroyed, on any thread;
// WebKit objects are only touched on the main thread.
class PendingRequest {
public:
    explicit PendingRequest(WebKitURISchemeRequest* request)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    // The closure captures the pointer and not this, because the object is gone by the time the
    // main thread drops the reference.
    ~PendingRequest() {
        WebKitURISchemeRequest* request = request_;
        post_to_main([request] { g_object_unref(request); });
    }
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;

    // The posted closure holds self, so the request stays referenced until it is finished, even if
    // the responder is destroyed meanwhile.
    void answer(WireAnswer wire, const std::shared_ptr<PendingRequest>& self) {
        if (answered_.exchange(true)) return;  // a command answers once; a second answer is dropped
        if (g_main_context_is_owner(g_main_context_default())) {
            finish_wire(request_, wire);
            return;
        }
        post_to_main([self, wire = std::move(wire)] { finish_wire(self->request_, wire); });
    }

private:
    WebKitURISchemeRequest* request_;
    std::atomic<bool> answered_{false};
};

Bytes read_body(WebKitURISchemeRequest* request) {
    Bytes body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return body;
    std::uint8_t chunk[65536];
    for (;;) {
        gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
        if (n <= 0) break;
        body.insert(body.end(), chunk, chunk + n);
    }
    // The getter hands its caller a reference to the stream, which is released here.
    g_object_unref(stream);
    return body;
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    auto headers = request_headers(request);
    auto origin = headers.find("origin");
    // A request without an Origin header passes if its view shows the app's page; one that has the
    // header must match exactly.
    if (!is_app_page(*shell, webkit_uri_scheme_request_get_web_view(request)) ||
        (origin != headers.end() && origin->second != kPageOrigin)) {
        finish_request(request, 403, "text/plain; charset=utf-8", "Only Mirvane's own page may call its commands.");
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    std::string verb = method != nullptr ? method : "GET";
    // The browser's preflight is answered before the path is looked at, so it never runs a
    // command.
    if (verb == "OPTIONS") {
        finish_request(request, 204, "text/plain", "", cors_headers());
        return;
    }
    if (verb != "POST") {
        finish_wire(request, text_failure("commands are invoked with POST"));
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto command = command_from_path(path != nullptr ? path : "");
    if (!command) {
        finish_wire(request, text_failure("the IPC call names no command"));
        return;
    }
    std::vector<std::string> repeated;
    auto body = body_from_request(headers, read_body(request), &repeated);
    // Returning on a failure here is what lets std::get<0> below take the body without throwing.
    if (auto* failure = std::get_if<TextAnswer>(&body)) {
        finish_wire(request, text_failure(failure->text));
        return;
    }
    auto pending = std::make_shared<PendingRequest>(request);
    // The start-up benchmark reads when the page first asked for each command and had its answer.
    mark_start("asked", *command);
    // The command is copied, not moved, since its name is needed again after inv has been given
    // away. The responder's share of pending keeps the request alive for as long as the responder
    // exists.
    Invocation inv{
        .command = *command,
        .body = std::move(std::get<0>(body)),
        .headers = std::move(headers),
        .repeated_keys = std::move(repeated),
        .window = WindowHandle{shell->view},
        .respond =
            [pending, name = *command](Answer answer) {
                mark_start("answered", name);
                pending->answer(encode_answer(answer), pending);
            },
    };
    // An answer returned directly, here or by a page operation, does not go through respond and so
    // leaves no "answered" mark.
    if (auto answer = run_test_operation(*shell, inv)) {
        pending->answer(encode_answer(*answer), pending);
        return;
    }
    // A command with this prefix never reaches the dispatcher, even when no answer is returned
    // here.
    if (inv.command.rfind(kOperationPrefix, 0) == 0) {
        if (auto answer = run_page_operation(*shell, inv)) pending->answer(encode_answer(*answer), pending);
        return;
    }
    if (!dispatch(*shell->commands, *shell->services, std::move(inv)))
        pending->answer(text_failure(command_not_found_text(*command)), pending);
}

}  // namespace

// The scheme keeps a bare pointer to shell, which must therefore outlive any request the context
// can still deliver.
void register_ipc_scheme(Shell& shell) {
    webkit_web_context_register_uri_scheme(shell.context, kIpcScheme, on_ipc_request, &shell, nullptr);
}

}  // namespace mirvane_lib::shell
