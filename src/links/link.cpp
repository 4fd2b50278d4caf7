/*
 * Judges a pasted text and works out which address to fetch and what to call the file.
 * check_media_link runs the steps in order: trim, pass the guard, refuse listed hosts, rewrite
 * Dropbox and Google Drive links, then derive the name and hint from the result. The rewrites read
 * their parts through curl's URL handle, which leaves percent escapes in place, so queries are
 * decoded into pairs before names are compared. No state is kept between calls.
 */
#include "links/link.hpp"

#include <array>
#include <vector>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "core/atomic.hpp"
#include "core/form_text.hpp"
#include "library/kinds.hpp"
#include "core/path_text.hpp"

namespace mirvane_lib::links {

namespace {

// Tried in this order. Each site's main domain, with the short-link and former domains that
// lead to the same pages.
constexpr std::array<std::string_view, 12> kRefusedDomains = {
    "youtube.com",  "youtu.be",   "instagram.com", "x.com",   "twitter.com", "facebook.com",
    "fb.watch",     "tiktok.com", "soundcloud.com", "spotify.com", "vimeo.com", "threads.net",
};
constexpr std::string_view kDropboxDomain = "dropbox.com";
constexpr std::string_view kDriveFileHost = "drive.google.com";

// A parsed link; curl's parser is the one the link guard and the transfer use, so all three read
// a link the same way.
struct Url {
    // Null when curl can't allocate; parse then fails, and curl_url_cleanup accepts null. The
    // struct owns the handle, so a copy would free it twice.
    CURLU* h = curl_url();
    Url() = default;
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;
    ~Url() { curl_url_cleanup(h); }
    bool parse(const std::string& text) { return h != nullptr && curl_url_set(h, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK; }
    // No value means the part is absent or curl could not give it. curl allocates the text, so it
    // is copied before curl_free.
    std::optional<std::string> get(CURLUPart part) const {
        char* out = nullptr;
        if (curl_url_get(h, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
        std::string text(out);
        curl_free(out);
        return text;
    }
};



// Form encoding: letters, digits and "*-._" stay, a space is '+', every other byte is %XX.
std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // Unsigned, because a byte from 0x80 up held in a signed char would index kHex with a
        // negative number. '&' is 0x26 and becomes %26.
        auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
            b == '.' || b == '_') {
            out += c;
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

struct Pair {
    std::string name;
    std::string value;
};

// A query read as form-encoded pairs; empty pieces between '&' are no pairs.
std::vector<Pair> form_pairs(std::string_view query) {
    std::vector<Pair> pairs;
    std::size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop. "a=1&&b" gives {a, 1} and {b,
    // ""}.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos)
                pairs.push_back({form_decode(piece), ""});
            else
                pairs.push_back({form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1))});
        }
        start = end + 1;
    }
    return pairs;
}

// The views point into the caller's text, which must outlive them. "/file/d/abc/view" gives file,
// d, abc and view; "/" gives one empty segment.
std::vector<std::string_view> path_segments(std::string_view path) {
    std::vector<std::string_view> out;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            out.push_back(path.substr(start));
            return out;
        }
        out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

// drive_direct puts the id into a query unescaped, so only characters that need no escaping pass;
// an '&' would start another parameter. An empty id passes here and is caught by the caller.
bool drive_id_chars(std::string_view id) {
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// Drops each dl parameter and appends dl=1, keeping the others in order: "a=b&dl=0" becomes
// "a=b&dl=1". form_pairs has decoded the values, so they are encoded again; otherwise a decoded
// '&' would split one.
Result<PublicLink> dropbox_direct(const PublicLink& link) {
    Url url;
    if (!url.parse(link.url)) return link_refused_error();
    std::string query;
    for (const Pair& pair : form_pairs(url.get(CURLUPART_QUERY).value_or(""))) {
        if (pair.name == "dl") continue;
        query += form_encode(pair.name) + "=" + form_encode(pair.value) + "&";
    }
    query += "dl=1";
    if (curl_url_set(url.h, CURLUPART_QUERY, query.c_str(), 0) != CURLUE_OK) return link_refused_error();
    auto text = url.get(CURLUPART_URL);
    if (!text) return link_refused_error();
    return check_public_link(*text);
}

// Takes the id from /file/d/ID, or for other paths, such as /open?id=abc, from the first id
// parameter. Without a usable id the link comes back unchanged, not as an error.
Result<PublicLink> drive_direct(const PublicLink& link) {
    Url url;
    if (!url.parse(link.url)) return link_refused_error();
    std::optional<std::string> id;
    std::string path = url.get(CURLUPART_PATH).value_or("/");
    auto segments = path_segments(path);
    if (segments.size() >= 3 && segments[0] == "file" && segments[1] == "d") {
        id = std::string(segments[2]);
    } else {
        for (const Pair& pair : form_pairs(url.get(CURLUPART_QUERY).value_or("")))
            if (pair.name == "id") {
                id = pair.value;
                break;
            }
    }
    if (!id || id->empty() || !drive_id_chars(*id)) return link;
    return check_public_link("https://" + link.host + "/uc?export=download&id=" + *id);
}

}  // namespace

// "dropbox.com" ends with "x.com", but the character before the match, at 11 - 5 - 1 = 5, is 'o',
// so it is no subdomain. The size test must come first: it keeps that index from wrapping below
// zero.
bool host_matches_domain(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

bool refused_site(std::string_view host) {
    for (std::string_view domain : kRefusedDomains)
        if (host_matches_domain(host, domain)) return true;
    return false;
}

Result<PublicLink> direct_download_link(const PublicLink& link) {
    if (host_matches_domain(link.host, kDropboxDomain)) return dropbox_direct(link);
    if (link.host == kDriveFileHost) return drive_direct(link);
    return link;
}

std::string link_name(std::string_view final_url) {
    // The digest is of the rewritten link, so Dropbox links that differ only in dl get the same
    // name.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(final_url.data(), final_url.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 12)
        std::abort();  // SHA-256 is always there; without it nothing about the build holds
    return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), 12));
}

std::optional<std::string> extension_hint(std::string_view final_url) {
    Url url;
    if (!url.parse(std::string(final_url))) return std::nullopt;
    std::string path = url.get(CURLUPART_PATH).value_or("");
    std::string_view name = final_component(path);
    auto dot = name.rfind('.');
    // A leading dot starts a name, not an extension: ".mp4" gives no hint, "clip.MP4" gives "mp4".
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string ext = ascii_lower(name.substr(dot + 1));
    if (ext.empty() || !library::media_kind_for_extension("file." + ext)) return std::nullopt;
    return ext;
}

Result<MediaLink> check_media_link(std::string_view pasted) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    auto first = pasted.find_first_not_of(kSpace);
    std::string_view trimmed = first == std::string_view::npos ? std::string_view{} : pasted.substr(first);
    // For blank text find_last_not_of gives npos, and npos + 1 wraps to 0, so the guard gets an
    // empty view.
    trimmed = trimmed.substr(0, trimmed.find_last_not_of(kSpace) + 1);
    PublicLink link = TRY(check_public_link(trimmed));
    if (refused_site(link.host)) return AppError::invalid(std::string(kRefusedSiteMessage));
    PublicLink final_link = TRY(direct_download_link(link));
    // Name and hint are taken before final_link is moved into the answer.
    std::string name = link_name(final_link.url);
    auto hint = extension_hint(final_link.url);
    return MediaLink{.link = std::move(final_link), .name = std::move(name), .hint = std::move(hint)};
}

}  // namespace mirvane_lib::links
