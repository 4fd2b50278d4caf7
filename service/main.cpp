// mirvane-service: the account service (OpenID Connect and the drive) and the web site's account
// interface in one HTTP server.
#include <csignal>
#include <malloc.h>
#include <pthread.h>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>

#include "server/web.hpp"

#include "account/drive.hpp"
#include "account/users.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/options.hpp"
#include "core/outbound_stop.hpp"
#include "core/service.hpp"
#include "relay/mcp.hpp"
#include "relay/relay.hpp"
#include "releases/releases.hpp"
#include "server/http.hpp"
#include "site/oauth_clients.hpp"
#include "site/oauth_server.hpp"
#include "site/oidc.hpp"
#include "site/site.hpp"
#include "social/social.hpp"
#include "stock/stock.hpp"

namespace {

// Request lines in the log name the route, never a query (codes and reset links travel there) and
// never a drive path (the user's file names are theirs); the method and path are escaped, so a
// client cannot write a line of its own into the log.
std::string loggable_path(const std::string& path) {
    const std::string files = "/api/apps/v1/drive/files/";
    return web::loggable(path.rfind(files, 0) == 0 ? files + "..." : path);
}

// Ten thousand clients at once need as many descriptors: take all the system allows. The server
// keeps its connections below this limit, with room for the store, files and outbound fetches.
void raise_descriptor_limit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return;
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace service;
    auto parsed = parse_options(argc, argv);
    if (auto* usage = std::get_if<Usage>(&parsed)) {
        std::fputs(usage->text.c_str(), usage->error ? stderr : stdout);
        return usage->error ? 2 : 0;
    }
    Config config = std::get<Config>(parsed);
    crypto_init();
    std::signal(SIGPIPE, SIG_IGN);
    // The database holds password hashes and token digests: nothing here is for other users.
    ::umask(077);

    raise_descriptor_limit();
    // Bodies and answers of up to a few MiB come and go. After the first such block is freed,
    // glibc would raise its mmap threshold and serve the next ones from its per-thread arenas,
    // which keep what they held resident long after; a fixed threshold maps every large block on
    // its own and gives it back to the system when it is freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    if (!make_private_dir(config.data_dir) || !make_private_dir(config.data_dir + "/drive")) {
        std::fprintf(stderr, "mirvane-service: cannot use the data folder %s\n", config.data_dir.c_str());
        return 1;
    }

    web::Server server;
    int port = server.bind(config.host, config.port);
    if (port <= 0) {
        std::fprintf(stderr, "mirvane-service: cannot listen on %s:%d\n", config.host.c_str(), config.port);
        return 1;
    }
    config.port = port;
    std::string host_in_url = config.host.find(':') != std::string::npos ? "[" + config.host + "]" : config.host;
    std::string listen_url = "http://" + host_in_url + ":" + std::to_string(port);
    if (config.public_url.empty()) config.public_url = listen_url;

    std::unique_ptr<Service> svc;
    try {
        svc = std::make_unique<Service>(config);
    } catch (const DbError& e) {
        std::fprintf(stderr, "mirvane-service: cannot open the database: %s\n", e.what());
        return 1;
    }
    if (!svc->keys.load()) {
        std::fprintf(stderr, "mirvane-service: cannot load or make the signing keys\n");
        return 1;
    }
    if (!svc->devices.load()) {
        std::fprintf(stderr, "mirvane-service: cannot load or make the device-token key\n");
        return 1;
    }

    sweep_drive_bodies(*svc);
    auto social = load_social_settings(config.social_settings);
    if (!social) {
        std::fprintf(stderr, "mirvane-service: cannot use the social settings file\n");
        return 1;
    }

    server.set_body_limit("POST", "/api/relay/answer", kRelayAnswerLimit);
    server.limits().connections = static_cast<std::size_t>(config.max_connections);
    server.limits().connections_per_address = static_cast<std::size_t>(config.max_connections_per_address);
#ifdef MIRVANE_TEST_SEAMS
    server.limits().body_late_as_read_ends = config.body_late_as_read_ends;
    server.limits().note_holds = config.note_holds;
#endif
    server.set_exception_handler([](web::Response& res, std::exception_ptr ep) {
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "mirvane-service: request failed: %s\n", e.what());
        } catch (...) {
            std::fputs("mirvane-service: request failed\n", stderr);
        }
        send_error(res, 500, "server_error", "Something went wrong on the server.");
    });
    server.set_logger([](const web::Request& req, const web::Response& res) {
        std::fprintf(stderr, "%s %s %d\n", web::loggable(req.method).c_str(), loggable_path(req.path).c_str(),
                     res.status);
    });

    auto assistants = add_oauth_routes(server, *svc);
    add_oidc_routes(server, *svc, *assistants);
    add_site_routes(server, *svc);
    add_drive_routes(server, *svc);
    add_social_routes(server, *social);
    auto relay = add_relay_routes(server, *svc);
    add_mcp_routes(server, *svc, *relay);
    auto stock = make_stock_service(config.stock);
    add_stock_routes(server, *svc, *stock);
    add_release_routes(server, config.releases_dir, config.public_url);
#ifdef MIRVANE_TEST_SEAMS
    // Test builds only: moves the service's clock forward, so expiry can be tested without waiting.
    server.Post("/test/advance-clock", [&svc](const web::Request& req, web::Response& res) {
        svc->clock.advance(std::stoll(query_param(req, "seconds")));
        send_json(res, 200, {{"now", svc->clock.now()}});
    });
    // Test builds only: the next password sign-in found right waits after its check until
    // released, and a test can wait until one does, to land a new password in that window.
    server.Post("/test/hold-sign-in", [](const web::Request&, web::Response& res) {
        hold_next_sign_in();
        send_json(res, 200, Json::object());
    });
    server.Post("/test/await-held-sign-in", [](const web::Request&, web::Response& res) {
        send_json(res, await_held_sign_in(60) ? 200 : 504, Json::object());
    });
    server.Post("/test/release-sign-in", [](const web::Request&, web::Response& res) {
        release_held_sign_in();
        send_json(res, 200, Json::object());
    });
#endif

    server.on_stop([&relay] {
        relay_stop(*relay);
        stop_outbound();
    });

    // A stop may come the moment the ready line is out; it waits, blocked, until the server
    // listens for it, instead of ending the process before the clean stop is in place.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::printf("mirvane-service listening on %s\n", listen_url.c_str());
    std::fflush(stdout);
    // Handlers that block (the database, the drive's disk) share one pool; those that may check a
    // password have one thread for each hash that may be made at once; stock searches, which wait
    // on other servers, have their own, and so do fetches of assistants' metadata documents, whose
    // queue is bounded (site/oauth_clients.cpp).
    bool ok = server.run(32, 16, kDocumentFetchWorkers, kPasswordHashesAtOnce);
    return ok ? 0 : 1;
}
