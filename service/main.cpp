// mirvane-service: the account service (OpenID Connect and the drive) and the web site's account
// interface in one HTTP server.
#include <csignal>
#include <cstdio>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>

#include <httplib.h>

#include "crypto.hpp"
#include "drive.hpp"
#include "files.hpp"
#include "http.hpp"
#include "oidc.hpp"
#include "relay.hpp"
#include "releases.hpp"
#include "options.hpp"
#include "service.hpp"
#include "site.hpp"
#include "social.hpp"
#include "stock.hpp"

namespace {

constexpr std::size_t kSmallBody = 64 * 1024;

bool is_drive_upload(const httplib::Request& req) {
    return req.method == "PUT" && req.path.rfind("/api/apps/v1/drive/files/", 0) == 0;
}

// Request lines in the log name the route, never a query (codes and reset links travel there) and
// never a drive path (the user's file names are theirs).
std::string loggable_path(const std::string& path) {
    const std::string files = "/api/apps/v1/drive/files/";
    std::string out = path.rfind(files, 0) == 0 ? files + "..." : path;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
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

    // SIGINT and SIGTERM are taken by one waiting thread, which stops the server cleanly.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    if (!make_private_dir(config.data_dir) || !make_private_dir(config.data_dir + "/drive")) {
        std::fprintf(stderr, "mirvane-service: cannot use the data folder %s\n", config.data_dir.c_str());
        return 1;
    }

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    int port = config.port;
    if (port == 0) {
        port = server.bind_to_any_port(config.host);
    } else if (!server.bind_to_port(config.host, port)) {
        port = -1;
    }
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

    sweep_drive_bodies(*svc);
    auto social = load_social_settings(config.social_settings);
    if (!social) {
        std::fprintf(stderr, "mirvane-service: cannot use the social settings file\n");
        return 1;
    }

    server.set_payload_max_length(static_cast<std::size_t>(config.max_file));
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        // Only drive uploads may be large; every other body is read whole into memory.
        if (is_drive_upload(req)) return httplib::Server::HandlerResponse::Unhandled;
        bool chunked = req.has_header("transfer-encoding");
        std::size_t length = 0;
        if (req.has_header("content-length")) length = req.get_header_value<std::uint64_t>("content-length");
        if (chunked || length > (is_relay_answer(req) ? kRelayAnswerLimit : kSmallBody)) {
            send_error(res, 413, "too_big", "That request is too large.");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // A client that asks before sending a drive upload learns of a refusal before it sends a byte.
    server.set_expect_100_continue_handler([&svc](const httplib::Request& req, httplib::Response& res) {
        return drive_expect_continue(*svc, req, res);
    });
    // One request per connection. A request refused before its body was read leaves that body in
    // the socket, and the server library would read it as the next request; closing after every
    // answer means no body can ever be taken for a request.
    server.set_keep_alive_max_count(1);
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "mirvane-service: request failed: %s\n", e.what());
        } catch (...) {
            std::fputs("mirvane-service: request failed\n", stderr);
        }
        send_error(res, 500, "server_error", "Something went wrong on the server.");
    });
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), loggable_path(req.path).c_str(), res.status);
    });

    add_oidc_routes(server, *svc);
    add_site_routes(server, *svc);
    add_drive_routes(server, *svc);
    add_social_routes(server, *social);
    auto relay = add_relay_routes(server, *svc);
    auto stock = make_stock_service(config.stock);
    add_stock_routes(server, *svc, *stock);
    add_release_routes(server, config.releases_dir, config.public_url);
#ifdef MIRVANE_TEST_SEAMS
    // Test builds only: moves the service's clock forward, so expiry can be tested without waiting.
    server.Post("/test/advance-clock", [&svc](const httplib::Request& req, httplib::Response& res) {
        svc->clock.advance(std::stoll(req.get_param_value("seconds")));
        send_json(res, 200, {{"now", svc->clock.now()}});
    });
#endif

    std::thread([&server, &relay, stop_signals] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        relay_stop(*relay);
        server.stop();
    }).detach();

    std::printf("mirvane-service listening on %s\n", listen_url.c_str());
    std::fflush(stdout);
    bool ok = server.listen_after_bind();
    return ok ? 0 : 1;
}
