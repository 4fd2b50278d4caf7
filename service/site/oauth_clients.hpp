// The web assistants that may ask for the connector's tokens: clients that registered themselves
// (dynamic registration) and clients named by the https address of their metadata document, which
// the service fetches through the outbound guard and keeps for an hour.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "server/web.hpp"

#include "core/service.hpp"

namespace service {

// The pool that fetches metadata documents, apart from the workers that serve sign-in and the
// drive, and how many fetches may be under way or waiting for it at once; past that, a page that
// needs one answers 503 with Retry-After.
inline constexpr std::size_t kDocumentFetchWorkers = 16;
inline constexpr std::size_t kDocumentFetchQueue = 32;

struct OAuthClient {
    std::string id;
    std::string name;  // as the client states it; shown on the approval page, never trusted
    std::vector<std::string> redirect_uris;
    bool document = false;  // named by its metadata document's address
};

void create_oauth_client_schema(Db& db);

// A client's name as it may be shown: without the control and invisible formatting characters
// (bidirectional overrides and isolates, zero-width characters, tags) that could make it read as
// something else. Names with them are refused when they arrive; this guards what was kept before.
std::string shown_client_name(const std::string& name);

// A redirect that an assistant may register: https without a fragment or user information, or
// http to the loopback interface for a client that runs on the user's computer.
bool is_assistant_redirect(const std::string& uri);
// Exact match, except that a loopback http redirect may name any port (a native client cannot
// know its port in advance).
bool redirect_registered(const OAuthClient& client, const std::string& uri);

// What is known of a client before anything is fetched: the client as stored, or that its
// metadata document must be fetched first (`fetch`), or that the fetches' queue is full (`busy`).
struct ClientLookup {
    std::optional<OAuthClient> client;
    bool fetch = false;
    bool busy = false;
};

class ClientRegistry {
public:
    explicit ClientRegistry(Service& svc);

    // The client with this id as far as it is known without fetching: an https id whose document
    // is not kept or is over an hour old asks for a fetch, which then has a place in the fetches'
    // queue and is paid for by `address` (the asking browser's or client's). An address past its
    // fetches for the hour, or an id that cannot be a document's address, is an unknown client.
    ClientLookup look_up(const std::string& client_id, const std::string& address);
    // On the fetches' pool, after look_up asked for it: fetches the document through the outbound
    // guard, keeps it, and gives up the fetch's place in the queue. The client, or nothing.
    std::optional<OAuthClient> fetch_document(const std::string& url);
    // The client as stored, even when its document is due to be fetched again; never fetches.
    std::optional<OAuthClient> stored(const std::string& client_id);
    // A token was given to the client: its registration lives another 30 days from now.
    void note_use(Db& db, const std::string& client_id, std::int64_t now);
    // POST /oauth/register: dynamic registration of a public client, a few per address and hour.
    void register_route(const web::Request& req, web::Response& res);

private:
    Service& svc_;
    RateLimiter registrations_;
    RateLimiter fetches_;
    std::atomic<std::size_t> queued_{0};
};

}  // namespace service
