// Answer and request helpers shared by the routes.
#include "core/json_reader.hpp"
#include "server/http.hpp"

namespace service {

namespace {

// Answers are not kept by caches unless a route has said otherwise; the header is sent once.
void no_store(web::Response& res) {
    if (!res.has_header("cache-control")) res.set_header("cache-control", "no-store");
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

void send_json(web::Response& res, int status, const Json& body) {
    res.status = status;
    no_store(res);
    res.set_content(body.dump(), "application/json");
}

void send_error(web::Response& res, int status, const std::string& error, const std::string& description) {
    send_json(res, status, {{"error", error}, {"error_description", description}});
}

void send_html(web::Response& res, int status, const std::string& html) {
    res.status = status;
    no_store(res);
    res.set_header("content-security-policy",
                   "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'");
    res.set_header("x-frame-options", "DENY");
    // A page's own links and form posts name it to this site alone: the browser then sends the
    // page's real origin on its posts (under "no-referrer" it sends "null", which a forged post
    // from a sandboxed frame sends too), and no other site is ever told a page's address.
    res.set_header("referrer-policy", "same-origin");
    res.set_content(html, "text/html; charset=utf-8");
}

std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string url_encode(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::optional<std::map<std::string, std::string>> parse_form(const std::string& body) {
    // Pairs split at "&", each at its first "="; blank pairs are skipped, and a pair with no name
    // is dropped, as browsers and the program never send one.
    std::map<std::string, std::string> out;
    std::size_t pos = 0;
    while (pos <= body.size()) {
        std::size_t end = body.find('&', pos);
        if (end == std::string::npos) end = body.size();
        std::string pair = body.substr(pos, end - pos);
        pos = end + 1;
        auto first = pair.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        pair = pair.substr(first, pair.find_last_not_of(" \t") - first + 1);
        auto eq = pair.find('=');
        std::string name = pair.substr(0, eq);
        if (name.empty()) continue;
        std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        if (!out.emplace(web::decode_url(name, true), web::decode_url(value, true)).second) return std::nullopt;
    }
    return out;
}

std::optional<std::map<std::string, std::string>> query_params(const web::Request& req) {
    auto q = req.target.find('?');
    if (q == std::string::npos) return std::map<std::string, std::string>{};
    return parse_form(req.target.substr(q + 1));
}

std::string query_param(const web::Request& req, const std::string& name) {
    auto params = query_params(req);
    if (!params) return {};
    auto it = params->find(name);
    return it == params->end() ? std::string() : it->second;
}

std::optional<Json> parse_json_object(const std::string& body) {
    auto value = read_json(body);
    if (!value.is_object()) return std::nullopt;
    return value;
}

std::optional<std::string> string_member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool is_json_request(const web::Request& req) {
    if (req.body.empty()) return true;
    std::string type = req.get_header_value("content-type");
    type = type.substr(0, type.find(';'));
    auto first = type.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    type = type.substr(first, type.find_last_not_of(" \t") - first + 1);
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type == "application/json";
}

std::optional<std::string> bearer_token(const web::Request& req) {
    std::string value = req.get_header_value("authorization");
    if (value.size() <= 7 || (value.compare(0, 7, "Bearer ") != 0 && value.compare(0, 7, "bearer ") != 0))
        return std::nullopt;
    return value.substr(7);
}

std::string cookie_value(const web::Request& req, const std::string& name) {
    std::string header = req.get_header_value("cookie");
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string part = header.substr(pos, end - pos);
        std::size_t start = part.find_first_not_of(' ');
        if (start != std::string::npos) part = part.substr(start);
        if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=')
            return part.substr(name.size() + 1);
        pos = end + 1;
    }
    return {};
}

std::string site_origin_of(const std::string& base) {
    auto scheme = base.find("://");
    auto path = scheme == std::string::npos ? std::string::npos : base.find('/', scheme + 3);
    return lower(base.substr(0, path));
}

bool posted_from_site(const web::Request& req, const std::string& base) {
    std::string site = site_origin_of(base);
    bool has_origin = req.has_header("origin");
    std::string origin = lower(req.get_header_value("origin"));
    if (req.has_header("sec-fetch-site")) {
        // A browser that names the relation of the page to the target is believed: only a page of
        // this very origin may post. Its Origin, when it sends one, must agree; "null" is what a
        // page served without a referrer sends, and the browser has said it is this site's page.
        if (lower(req.get_header_value("sec-fetch-site")) != "same-origin") return false;
        return !has_origin || origin == site || origin == "null";
    }
    // Without it: the site's own origin, or no origin at all (a client that is not a browser, or a
    // browser too old to name it). "null" cannot be told apart from a sandboxed page of another
    // site, so it is refused.
    return !has_origin || origin == site;
}

std::optional<Prompt> prompt_words(const std::string& prompt) {
    Prompt out;
    int words = 0;
    std::size_t pos = 0;
    while (pos < prompt.size()) {
        std::size_t start = prompt.find_first_not_of(' ', pos);
        if (start == std::string::npos) break;
        std::size_t end = prompt.find(' ', start);
        if (end == std::string::npos) end = prompt.size();
        std::string word = prompt.substr(start, end - start);
        ++words;
        if (word == "none") out.none = true;
        if (word == "login") out.login = true;
        pos = end;
    }
    if (out.none && words > 1) return std::nullopt;
    return out;
}

bool has_control_characters(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace service
