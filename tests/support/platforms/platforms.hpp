// One stand-in per social platform, each written from the platform's published API documents:
// its OAuth addresses, its token answer's shape and the profile reads of connecting. Test
// client identifiers and secrets are fixed here; the service's settings file and the program's
// test seam use the same ones.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/platforms/stand_in.hpp"

namespace test_support::platforms {

// Google's authorisation server and the YouTube Data API.
class YouTubeStandIn : public PlatformStandIn {
public:
    // The order of the hosts matters: picture_url() builds its address from the last entry, so the
    // picture host has to stay at the end. With pkce on, the base turns away a consent request
    // without an S256 challenge and later a code whose verifier does not hash to it. The issuer
    // goes back as "iss" beside the code.
    YouTubeStandIn()
        : PlatformStandIn({.key = "youtube",
                           .client_id = "google-client.apps.example",
                           .client_secret = "google-secret",
                           .authorize_path = "/o/oauth2/v2/auth",
                           .token_path = "/token",
                           .revoke_path = "/revoke",
                           .pkce = true,
                           .issuer = "https://accounts.google.com",
                           .hosts = {"accounts.google.com", "oauth2.googleapis.com", "www.googleapis.com",
                                     "yt3.ggpht.com"}}) {
        // The handler reads the channel list when the request comes, on the server's thread and
        // without a lock, so a test changes the list before it makes the call, not during it.
        api("GET", "/youtube/v3/channels", [this](const httplib::Request&, const std::string&) {
            // Starting from an explicit array makes an empty channel list come out as [] and not
            // as null.
            Json items = Json::array();
            for (const auto& c : channels)
                items.push_back({{"kind", "youtube#channel"},
                                 {"id", c.first},
                                 {"snippet", {{"title", c.second}, {"customUrl", "@" + c.second},
                                              {"thumbnails", {{"default", {{"url", picture_url()}}}}}}}});
            return Json{{"kind", "youtube#channelListResponse"}, {"items", items}};
        });
        // One category is assignable and the other is not, so a caller that filters on the flag is
        // left with 22 only.
        api("GET", "/youtube/v3/videoCategories", [](const httplib::Request&, const std::string&) {
            return Json{{"items", {{{"id", "22"}, {"snippet", {{"title", "People & Blogs"}, {"assignable", true}}}},
                                   {{"id", "18"}, {"snippet", {{"title", "Short Movies"}, {"assignable", false}}}}}}};
        });
        // The second playlist has an empty snippet, so a reader has to cope with a missing title.
        api("GET", "/youtube/v3/playlists", [](const httplib::Request&, const std::string&) {
            return Json{{"items", {{{"id", "PL1"}, {"snippet", {{"title", "Holidays"}}}}, {{"id", "PL2"}, {"snippet", Json::object()}}}}};
        });
        // This cannot move into the base's constructor: that one runs before these routes are
        // registered and before the overridden answers below can be reached through the base. It
        // returns once the server is running, so port() is usable straight after construction.
        start();
    }
    // The server's thread is joined here, while the members and overrides that the handlers use
    // still exist; by the time the base's destructor runs they are gone. The second stop() there
    // finds no thread to join and does nothing.
    ~YouTubeStandIn() override { stop(); }

    // Pairs of channel id and title. The handle is the title with "@" in front, spaces kept:
    // "Kestrel Films" gives "@Kestrel Films".
    std::vector<std::pair<std::string, std::string>> channels = {{"UCchannel1", "Kestrel Films"}};

protected:
    // Called after a code exchange and after a renewal alike, with a new pair each time. Names
    // come from one counter: a first sign-in uses code-1-youtube, then access-2-youtube and
    // refresh-3-youtube. The lifetime is only told to the client; the base runs no clock on
    // tokens, and a test ends them with expire_tokens().
    Json token_answer(const std::string& access, const std::string& refresh) override {
        return {{"access_token", access}, {"expires_in", 3599}, {"refresh_token", refresh},
                {"scope", "https://www.googleapis.com/auth/youtube.upload"}, {"token_type", "Bearer"}};
    }
    // Sent with status 401 both when the token check fails and when a test injects an
    // expired_token fault, so the client cannot tell the two apart.
    Json invalid_token_body() override {
        return {{"error", {{"code", 401}, {"message", "Request had invalid authentication credentials."},
                           {"status", "UNAUTHENTICATED"}}}};
    }
};

// TikTok's Login Kit and Display API.
class TikTokStandIn : public PlatformStandIn {
public:
    // The base looks for the client's identifier under client_param, at the consent address and at
    // the token address, so a request that sends it as client_id is refused. The paths match
    // whole: without the final slash no route answers.
    TikTokStandIn()
        : PlatformStandIn({.key = "tiktok",
                           .client_param = "client_key",
                           .client_id = "tiktok-client-key",
                           .client_secret = "tiktok-secret",
                           .authorize_path = "/v2/auth/authorize/",
                           .token_path = "/v2/oauth/token/",
                           .revoke_path = "/v2/oauth/revoke/",
                           .hosts = {"www.tiktok.com", "open.tiktokapis.com", "p16-sign.tiktokcdn-us.com"}}) {
        // A successful answer carries an "error" object too, with the code "ok", so its mere
        // presence does not mean failure. The open_id has to stay equal to the one in
        // token_answer.
        api("GET", "/v2/user/info/", [this](const httplib::Request&, const std::string&) {
            return Json{{"data", {{"user", {{"open_id", "tt-open-1"}, {"avatar_url", picture_url()},
                                            {"display_name", "Kestrel"}, {"username", "kestrel"}}}}},
                        {"error", {{"code", "ok"}, {"message", ""}, {"log_id", "log-1"}}}};
        });
        api("POST", "/v2/post/publish/creator_info/query/", [](const httplib::Request&, const std::string&) {
            return Json{{"data", {{"creator_nickname", "Kestrel"}, {"creator_username", "kestrel"},
                                  {"privacy_level_options", {"PUBLIC_TO_EVERYONE", "SELF_ONLY"}},
                                  {"comment_disabled", true}, {"max_video_post_duration_sec", 600}}},
                        {"error", {{"code", "ok"}, {"message", ""}}}};
        });
        start();
    }
    ~TikTokStandIn() override { stop(); }

protected:
    // Sent for an injected 429. It replaces the base's plain title with the data and error pair
    // that the reads above use.
    Json rate_limited_body() override {
        return {{"data", Json::object()},
                {"error", {{"code", "rate_limit_exceeded"}, {"message", "Too many requests"}, {"log_id", "log-429"}}}};
    }
    // Lifetimes are in seconds: 86400 is one day for the access token, 31536000 is 365 days for
    // the refresh token.
    Json token_answer(const std::string& access, const std::string& refresh) override {
        return {{"access_token", access}, {"expires_in", 86400}, {"open_id", "tt-open-1"},
                {"refresh_expires_in", 31536000}, {"refresh_token", refresh}, {"scope", "user.info.basic,video.upload"},
                {"token_type", "Bearer"}};
    }
    Json invalid_token_body() override {
        return {{"error", {{"code", "access_token_invalid"}, {"message", "The access token is invalid or not found in the request."}}}};
    }
};

// Instagram API with Instagram Login.
class InstagramStandIn : public PlatformStandIn {
public:
    // The long-lived path differs from the token path, so the base gives it a GET route of its
    // own, where the short-lived token arrives as access_token. No revoke path is set, so no
    // revoke route is registered.
    InstagramStandIn()
        : PlatformStandIn({.key = "instagram",
                           .client_id = "instagram-app-id",
                           .client_secret = "instagram-secret",
                           .authorize_path = "/oauth/authorize",
                           .token_path = "/oauth/access_token",
                           .hosts = {"www.instagram.com", "api.instagram.com", "graph.instagram.com",
                                     "scontent.cdninstagram.com"},
                           .long_lived_path = "/access_token",
                           .long_lived_grant = "ig_exchange_token",
                           .long_lived_param = "access_token"}) {
        // The user_id here is text, while the token answer gives the same digits as a number; "id"
        // is a different value. A reader that compares the two has to bring them to one form.
        api("GET", "/v23.0/me", [this](const httplib::Request&, const std::string&) {
            return Json{{"user_id", "17841400000000001"}, {"username", "kestrel.films"}, {"name", "Kestrel Films"},
                        {"profile_picture_url", picture_url()}, {"account_type", account_type},
                        {"id", "9000000000000001"}};
        });
        start();
    }
    ~InstagramStandIn() override { stop(); }

    // Read at each profile request, so a test can set another type before connecting.
    std::string account_type = "BUSINESS";

protected:
    // The base still makes and stores a refresh token, but it is dropped here, so the client never
    // learns it. The user id is above 2^53: read through a double, 17841400000000001 would become
    // 17841400000000000.
    Json token_answer(const std::string& access, const std::string&) override {
        // The code exchange gives a short-lived token (an hour) and the numeric user id; no
        // refresh token and no lifetime.
        return {{"access_token", access}, {"user_id", 17841400000000001ULL},
                {"permissions", "instagram_business_basic,instagram_business_content_publish"}};
    }
};

// Facebook Login and the Graph API's Pages.
class FacebookStandIn : public PlatformStandIn {
public:
    // The long-lived path equals the token path, so one GET route serves both and the grant_type
    // decides: fb_exchange_token goes to the trade, anything else to the code exchange. That word
    // is also the name of the parameter that holds the short-lived token.
    FacebookStandIn()
        : PlatformStandIn({.key = "facebook",
                           .client_id = "facebook-app-id",
                           .client_secret = "facebook-secret",
                           .authorize_path = "/v23.0/dialog/oauth",
                           .token_path = "/v23.0/oauth/access_token",
                           .hosts = {"www.facebook.com", "graph.facebook.com", "scontent.xx.fbcdn.net"},
                           .token_by_get = true,
                           .long_lived_path = "/v23.0/oauth/access_token",
                           .long_lived_grant = "fb_exchange_token",
                           .long_lived_param = "fb_exchange_token"}) {
        api("GET", "/v23.0/me", [](const httplib::Request&, const std::string&) {
            return Json{{"id", "fb-user-1"}, {"name", "Robin Kestrel"}};
        });
        api("GET", "/v23.0/me/accounts", [this](const httplib::Request&, const std::string&) {
            Json data = Json::array();
            for (const auto& [id, tasks] : pages) {
                // Page tokens are derived from the id, as in page-token-101, and are not entered
                // among the tokens that the base's own check accepts.
                Json page = {{"id", id}, {"name", "Page " + id}, {"access_token", "page-token-" + id},
                             {"picture", {{"data", {{"url", picture_url()}}}}}};
                // A null leaves the key out altogether, which a client sees differently from an
                // empty list.
                if (!tasks.is_null()) page["tasks"] = tasks;
                data.push_back(page);
            }
            return Json{{"data", data}, {"paging", {{"cursors", {{"before", "a"}, {"after", "b"}}}}}};
        });
        // The pattern takes exactly one path segment as the user, as in
        // /v23.0/fb-user-1/permissions. The call needs a valid token and does not show up in
        // revoked(), so a test looks for it with count() or seen().
        api("DELETE", R"(/v23.0/([^/]+)/permissions)", [](const httplib::Request&, const std::string&) {
            return Json{{"success", true}};
        });
        start();
    }
    ~FacebookStandIn() override { stop(); }

    // Three cases for choosing pages: 101 may create content, 102 does not say what is allowed,
    // and 103 may only analyse. Json::array keeps the single task of 103 a list.
    std::vector<std::pair<std::string, Json>> pages = {{"101", Json::array({"ANALYZE", "CREATE_CONTENT"})},
                                                       {"102", nullptr},
                                                       {"103", Json::array({"ANALYZE"})}};

protected:
    Json token_answer(const std::string& access, const std::string&) override {
        // A short-lived user token; the long-lived trade gives one of about 60 days.
        return {{"access_token", access}, {"token_type", "bearer"}, {"expires_in", 5400}};
    }
};

// X's OAuth 2.0 with PKCE (a public client, no secret) and the v2 API.
class XStandIn : public PlatformStandIn {
public:
    // With the secret left empty, the base skips its secret check and the verifier alone ties the
    // code to the client. The challenge must be 43 characters long: 32 bytes of SHA-256 are 256
    // bits, which make 42 groups of six and one last character for the remaining four.
    XStandIn()
        : PlatformStandIn({.key = "x",
                           .client_id = "x-client-id",
                           .authorize_path = "/i/oauth2/authorize",
                           .token_path = "/2/oauth2/token",
                           .revoke_path = "/2/oauth2/revoke",
                           .pkce = true,
                           .hosts = {"x.com", "api.x.com", "pbs.twimg.com"}}) {
        api("GET", "/2/users/me", [this](const httplib::Request&, const std::string&) {
            return Json{{"data", {{"id", "2244994945"}, {"name", "Kestrel"}, {"username", "kestrelfilms"},
                                  {"profile_image_url", picture_url()}}}};
        });
        start();
    }
    ~XStandIn() override { stop(); }

protected:
    // A renewal also gives a new refresh token, so the client should store the one from the latest
    // answer.
    Json token_answer(const std::string& access, const std::string& refresh) override {
        return {{"token_type", "bearer"}, {"expires_in", 7200}, {"access_token", access},
                {"scope", "tweet.read users.read offline.access"}, {"refresh_token", refresh}};
    }
    Json invalid_token_body() override {
        return {{"title", "Unauthorized"}, {"type", "about:blank"}, {"status", 401}, {"detail", "Unauthorized"}};
    }
};

// LinkedIn's OAuth 2.0, OpenID userinfo and the versioned organisation API.
class LinkedInStandIn : public PlatformStandIn {
public:
    LinkedInStandIn()
        : PlatformStandIn({.key = "linkedin",
                           .client_id = "linkedin-client-id",
                           .client_secret = "linkedin-secret",
                           .authorize_path = "/oauth/v2/authorization",
                           .token_path = "/oauth/v2/accessToken",
                           .revoke_path = "/oauth/v2/revoke",
                           .hosts = {"www.linkedin.com", "api.linkedin.com", "media.licdn.com"}}) {
        api("GET", "/v2/userinfo", [this](const httplib::Request&, const std::string&) {
            return Json{{"sub", "782bbtaQ"}, {"name", "Robin Kestrel"}, {"given_name", "Robin"},
                        {"family_name", "Kestrel"}, {"picture", picture_url()}, {"locale", "en-GB"}};
        });
        // Both organisations are approved, but this class has a detail route for 2414183 only.
        // Reading 999 gets a 404, which lets a test see how the program treats an organisation it
        // cannot look up.
        api("GET", "/rest/organizationAcls", [](const httplib::Request&, const std::string&) {
            return Json{{"elements", {{{"organization", "urn:li:organization:2414183"}, {"role", "ADMINISTRATOR"},
                                       {"state", "APPROVED"}},
                                      {{"organization", "urn:li:organization:999"}, {"role", "ADMINISTRATOR"},
                                       {"state", "APPROVED"}}}}};
        });
        // The number in the path, the id in the answer and the end of the first URN above have to
        // agree.
        api("GET", "/rest/organizations/2414183", [](const httplib::Request&, const std::string&) {
            return Json{{"id", 2414183}, {"localizedName", "Kestrel Studio"}, {"vanityName", "kestrel-studio"}};
        });
        start();
    }
    ~LinkedInStandIn() override { stop(); }

protected:
    // The access token is announced for 5184000 seconds, which is 60 days, and the refresh token
    // for 365 days.
    Json token_answer(const std::string& access, const std::string& refresh) override {
        return {{"access_token", access}, {"expires_in", 5184000}, {"refresh_token", refresh},
                {"refresh_token_expires_in", 31536000}, {"scope", "openid,profile,w_member_social"}};
    }
    Json invalid_token_body() override {
        return {{"serviceErrorCode", 65600}, {"message", "Invalid access token"}, {"status", 401}};
    }
};

}  // namespace test_support::platforms
