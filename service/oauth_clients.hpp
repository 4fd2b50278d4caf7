// The web assistants that may ask for the connector's tokens: clients that registered themselves
// (dynamic registration) and clients named by the https address of their metadata document, which
// the service fetches through the outbound guard and keeps for an hour.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "web.hpp"

#include "service.hpp"

namespace service {

struct OAuthClient {
    std::string id;
    std::string name;  // as the client states it; shown on the approval page, never trusted
    std::vector<std::string> redirect_uris;
    bool document = false;  // named by its metadata document's address
};

void create_oauth_client_schema(Db& db);

// A redirect that an assistant may register: https without a fragment or user information, or
// http to the loopback interface for a client that runs on the user's computer.
bool is_assistant_redirect(const std::string& uri);
// Exact match, except that a loopback http redirect may name any port (a native client cannot
// know its port in advance).
bool redirect_registered(const OAuthClient& client, const std::string& uri);

class ClientRegistry {
public:
    explicit ClientRegistry(Service& svc);

    // The client with this id, fetching its metadata document when the id is an https address that
    // is not cached or is stale. `address` is the asking browser's or client's address, which pays
    // for the fetches.
    std::optional<OAuthClient> find(const std::string& client_id, const std::string& address);
    // POST /oauth/register: dynamic registration of a public client, a few per address and hour.
    void register_route(const web::Request& req, web::Response& res);

private:
    std::optional<OAuthClient> fetch_document(const std::string& url, const std::string& address);

    Service& svc_;
    RateLimiter registrations_;
    RateLimiter fetches_;
};

}  // namespace service
