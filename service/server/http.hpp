// Helpers for answering HTTP requests: JSON and HTML answers, form and JSON bodies, bearer tokens.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "server/web.hpp"
#include <nlohmann/json.hpp>

namespace service {

using Json = nlohmann::json;

void send_json(web::Response& res, int status, const Json& body);
// A refusal in the OAuth shape {error, error_description}.
void send_error(web::Response& res, int status, const std::string& error, const std::string& description);
void send_html(web::Response& res, int status, const std::string& html);

std::string html_escape(const std::string& text);
std::string url_encode(const std::string& text);

// A urlencoded form; a name given twice makes the whole form unusable, as OAuth requires.
std::optional<std::map<std::string, std::string>> parse_form(const std::string& body);
// The query of the request target read as a form (a "+" is a space, as browsers and the program
// send it); nothing when a name comes twice.
std::optional<std::map<std::string, std::string>> query_params(const web::Request& req);
// The value of one query parameter, or the empty text.
std::string query_param(const web::Request& req, const std::string& name);
// A JSON object body, or nothing.
std::optional<Json> parse_json_object(const std::string& body);
// The member as text when it is a string; nothing otherwise.
std::optional<std::string> string_member(const Json& object, const char* name);

// True when the request has no body, or says its body is JSON ("application/json", parameters
// allowed).
bool is_json_request(const web::Request& req);

// The token of an "authorization: Bearer <token>" header.
std::optional<std::string> bearer_token(const web::Request& req);
std::string cookie_value(const web::Request& req, const std::string& name);

// The origin of a base address ("scheme://host[:port]", lower case).
std::string site_origin_of(const std::string& base);
// True when a browser form post comes from a page of the site at `base` itself: what browsers say
// of the page that posts (Sec-Fetch-Site, Origin) is checked, and a post from any other site's
// page is refused. A request that names no origin at all (not a browser) passes: forms that need
// more carry a value of their own page as well.
bool posted_from_site(const web::Request& req, const std::string& base);

// The words of an authorization request's `prompt` that change what the page does; nothing when
// "none" comes with another word, which cannot be honoured. Other words are ignored.
struct Prompt {
    bool none = false;   // answer the redirect at once, showing no page
    bool login = false;  // ask for the password even of a signed-in browser
};
std::optional<Prompt> prompt_words(const std::string& prompt);

// True when the text holds a control character (C0, DEL or C1 when the text is UTF-8).
bool has_control_characters(const std::string& text);

}  // namespace service
