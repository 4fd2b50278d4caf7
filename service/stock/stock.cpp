// Stock search: the provider list, per-provider search with one answer shape, the answer cache,
// the per-address search count and the fixture catalogue with its files.
#include "stock/stock.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <variant>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json_reader.hpp"
#include "core/outbound_stop.hpp"
#include "core/service.hpp"
#include "server/http.hpp"
#include "stock/stock_music.hpp"

namespace service {

namespace {

// Kinds travel as text in addresses, answers and the fixture catalogue. kind_of and kind_name must
// stay exact inverses: fixture_search compares an entry's text with kind_name, and fixture_item
// then reads the same text with kind_of.
enum class StockKind { video, photo, audio };

// The match is exact and minds case, so "Video" gives none. A missing parameter reaches here as
// empty text and gives none too, which search_route answers with 400.
std::optional<StockKind> kind_of(const std::string& text) {
    if (text == "video") return StockKind::video;
    if (text == "photo") return StockKind::photo;
    if (text == "audio") return StockKind::audio;
    return std::nullopt;
}

const char* kind_name(StockKind kind) {
    switch (kind) {
        case StockKind::video: return "video";
        case StockKind::photo: return "photo";
        case StockKind::audio: return "audio";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler that
    // warns about unhandled enum values can point out a new kind left out here.
    return "video";
}

// The libraries this site searches. Each is closed over here: adding one means a case in every
// switch below.
enum class ProviderId { openverse, pexels, pixabay, freesound, jamendo, mirvane, fixture };

// One row per library. The key is what ties a row to the rest: it is the path segment of the
// search address, the name in the keys file, and the first part of the cache key.
struct ProviderInfo {
    ProviderId id;
    const char* key;   // the id in addresses and settings
    const char* name;  // the display name
    // search_route refuses a kind that is not listed here before it counts the search. The two-way
    // choices further down, such as video or else photo, rely on that.
    std::vector<StockKind> kinds;
    bool needs_key;
    // Empty for the two libraries answered from this server itself, whose cases in
    // StockService::search do not use it.
    const char* base;  // the API's base address
};

// Built on the first call and kept for the life of the program, so pointers into it stay good. The
// row order is also the order in which provider_list gives the libraries.
const std::vector<ProviderInfo>& provider_table() {
    static const std::vector<ProviderInfo> table = {
        {ProviderId::openverse, "openverse", "Openverse", {StockKind::photo, StockKind::audio}, false, "https://api.openverse.org"},
        {ProviderId::pexels, "pexels", "Pexels", {StockKind::video, StockKind::photo}, true, "https://api.pexels.com"},
        {ProviderId::pixabay, "pixabay", "Pixabay", {StockKind::video, StockKind::photo}, true, "https://pixabay.com"},
        {ProviderId::freesound, "freesound", "Freesound", {StockKind::audio}, true, "https://freesound.org"},
        {ProviderId::jamendo, "jamendo", "Jamendo", {StockKind::audio}, true, "https://api.jamendo.com"},
        {ProviderId::mirvane, "mirvane", "Mirvane", {StockKind::audio}, false, ""},
        {ProviderId::fixture, "fixture", "Fixture", {StockKind::video, StockKind::photo, StockKind::audio}, false, ""},
    };
    return table;
}

// Exact match on the key. The pointer refers into the static table, so callers may keep it and
// must not free it; null means there is no such library.
const ProviderInfo* find_provider(const std::string& id) {
    for (const auto& p : provider_table())
        if (id == p.key) return &p;
    return nullptr;
}

// A search as the route checked it.
struct StockQuery {
    // At most kMaxQuery bytes when it comes from search_route, and possibly empty.
    // read_library_answer leaves it empty, since the page readers look at the kind and the paging
    // numbers alone.
    std::string q;
    StockKind kind;
    int page;
    int per_page;
};

// One page in the shape the site answers with, whichever library it came from. An empty page is a
// good result and is cached; ProviderFailed is the separate case that becomes a 502.
struct StockPage {
    Json items = Json::array();
    bool has_more = false;
    // What the library reports for the whole search, not the number of items on this page. It
    // stays 0 when the library gives no count.
    std::int64_t total = 0;
};

// The library could not be asked or answered something unusable.
struct ProviderFailed {};

using SearchOutcome = std::variant<StockPage, ProviderFailed>;

constexpr const char* kBadSearch = "That search didn’t work.";
// Counted in bytes, not letters: an accented letter that takes two bytes in UTF-8 uses up two of
// the hundred.
constexpr std::size_t kMaxQuery = 100;
constexpr int kMaxPerPage = 80;
constexpr int kMaxPage = 1000;

// The whole text must be one decimal number in range. "12a" fails because parsing stops before the
// end, empty text and " 5" fail at once, a number too large for an int comes back as an error, and
// "-3" parses but fails a minimum of 1.
std::optional<int> small_number(const std::string& text, int min, int max) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
    return value;
}

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for the
// negative values a plain char can hold, as it may for bytes of UTF-8 text.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string upper_licence(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The rendition names the program ranks (tiny up to uhd), chosen from the longest side, so that
// every library's files compare on one scale.
std::string quality_for(std::int64_t width, std::int64_t height) {
    std::int64_t longest = std::max(width, height);
    // With neither side known the file is put in the middle of the scale, so it is not ranked as
    // the best or the worst.
    if (longest <= 0) return "medium";
    if (longest < 400) return "tiny";
    if (longest < 800) return "small";
    if (longest < 1200) return "medium";
    if (longest < 1280) return "large";
    // A side of exactly 1280 is already "hd", since "large" ends below it: 1280x720 and 1920x1080
    // are "hd", 2048 is the last "hd" side, and 2560x1440 is "uhd".
    if (longest <= 2048) return "hd";
    return "uhd";
}

// Builds one entry of an item's downloads. A side of 0 and an empty format mean unknown and are
// left out, so a reader of the answer does not mistake them for real values; one_per_quality reads
// a missing side back as 0.
Json rendition(const std::string& url, const std::string& quality, std::int64_t width, std::int64_t height,
               const std::string& format) {
    Json r = {{"url", url}, {"quality", quality}};
    if (width > 0) r["width"] = width;
    if (height > 0) r["height"] = height;
    if (!format.empty()) r["format"] = format;
    return r;
}

// Keeps one file per quality name (the largest), since the program names a downloaded file by the
// item and the quality alone.
Json one_per_quality(const Json& files) {
    // Being an ordered map, it also decides the order of the result: by quality name in
    // alphabetical order ("hd", "small", "tiny"), not by size.
    std::map<std::string, Json> best;
    for (const auto& f : files) {
        std::string q = f.value("quality", "");
        // In floating point: a width times a height can pass what a whole number holds.
        auto size = [](const Json& r) {
            return static_cast<double>(r.value("width", 0LL)) * static_cast<double>(r.value("height", 0LL));
        };
        auto it = best.find(q);
        // The first file of a quality is kept even without a known size. After that only a
        // strictly larger area replaces it, so on a tie the earlier file stays.
        if (it == best.end() || size(f) > size(it->second)) best[q] = f;
    }
    Json out = Json::array();
    for (auto& [q, f] : best) out.push_back(std::move(f));
    return out;
}

// Gives a member as text whichever way the library writes it: an id sent as the number 42 becomes
// "42". Fractions, booleans, null, arrays, objects and missing members give empty text. A value
// that is not an object finds nothing, so callers may pass one unchecked.
std::string text_of(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    return {};
}

// The member, or null when there is none (the answer is read only).
const Json& member_of(const Json& object, const char* name) {
    // A static null gives a missing member something lasting to refer to. A found member is a
    // reference into the caller's object and lives only as long as that does. Looking up a name in
    // null finds nothing, which is why calls can be nested, as jamendo_item does.
    static const Json none;
    auto it = object.find(name);
    return it == object.end() ? none : *it;
}

// A number as a whole number; none (0) when missing, or beyond any count, size or length a library
// means, where it could not even be held.
std::int64_t int_of(const Json& object, const char* name) {
    constexpr double kLargest = 1e15;
    auto it = object.find(name);
    if (it == object.end() || !it->is_number()) return 0;
    double value = it->get<double>();
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. It must come before the cast, because converting a double that does not fit an
    // integer is undefined. The cast then drops a fraction: 12.9 becomes 12.
    if (!(value >= -kLargest && value <= kLargest)) return 0;
    return static_cast<std::int64_t>(value);
}

// Splits at commas and trims spaces at both ends, keeping those inside a tag. "blue sea, sky
// ,,sun" gives "blue sea", "sky" and "sun"; a piece that is empty or just spaces is dropped.
Json tag_list(const std::string& comma_separated) {
    Json tags = Json::array();
    std::stringstream in(comma_separated);
    std::string tag;
    while (std::getline(in, tag, ',')) {
        auto first = tag.find_first_not_of(' ');
        auto last = tag.find_last_not_of(' ');
        if (first != std::string::npos) tags.push_back(tag.substr(first, last - first + 1));
    }
    return tags;
}

// --- Requests to the libraries ---------------------------------------------------------------

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    std::size_t n = size * count;
    // Returning fewer bytes than were handed over makes libcurl end the transfer with an error, so
    // an answer past 8 MiB comes out of library_get as a failure and not as a cut-off body.
    if (body->size() + n > 8 * 1024 * 1024) return 0;
    body->append(data, n);
    return n;
}

// A GET of a library's JSON answer; nothing when it cannot be had or is not a 2xx JSON object.
std::optional<Json> library_get(const std::string& url, const std::vector<std::string>& headers) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::nullopt;
    std::string body;
    curl_slist* list = nullptr;
    // curl_slist_append copies the text, so the header strings need not outlive this loop. The
    // list itself is not copied by the handle and must last until the transfer is over.
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    list = curl_slist_append(list, "accept: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
    // A redirect is not followed. Its 3xx status then counts as a failure below, and a key in the
    // headers goes nowhere but to the address the caller built.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
    // Limits the whole exchange, connecting included, so a slow library holds the calling thread
    // for about 15 seconds at the longest.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
    // Keeps libcurl from using signals for its timeouts, which would act on the whole process and
    // do not mix with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    end_on_stop(curl);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "mirvane-service");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(curl);
    // Stays 0 when no answer came, which the range check below turns away as well.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Freed after the transfer, which still reads the list, and before the first early return, so
    // that the failing paths release the list and the handle too.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK || status < 200 || status > 299) return std::nullopt;
    Json parsed = read_json(body);
    // The page readers look members up by name, so a body that is valid JSON but an array or a
    // bare value is a failure here.
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

// Percent-encodes a value for use in an address. Letters, digits and - . _ ~ pass unchanged; other
// bytes become a percent sign and two hex digits, so a space turns into %20 and & into %26, which
// keeps a search text from adding parameters of its own.
std::string escaped(const std::string& text) {
    std::string out;
    // Holds exactly the percent sign, two digits and the closing zero.
    char hex[4];
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// --- Pexels ----------------------------------------------------------------------------------
// Free to use, commercial use included, no attribution required (a credit is welcome).

Json pexels_video(const Json& v) {
    Json files = Json::array();
    if (auto it = v.find("video_files"); it != v.end() && it->is_array())
        for (const auto& f : *it) {
            std::string link = text_of(f, "link");
            // A file without an https address is skipped and the video stays listed, so an item
            // can end up with an empty downloads list.
            if (link.rfind("https://", 0) != 0) continue;
            std::string type = text_of(f, "file_type");
            // The quality is worked out from the sides, not taken from Pexels' own word for the
            // file. Several files can then share one name, which one_per_quality settles below.
            files.push_back(rendition(link, quality_for(int_of(f, "width"), int_of(f, "height")), int_of(f, "width"),
                                      int_of(f, "height"), type));
        }
    // On a const Json, operator[] must not be used for a name that is absent, so contains has to
    // come first. A user that is not an object simply yields an empty author.
    std::string author = v.contains("user") ? text_of(v["user"], "name") : "";
    Json item = {{"id", text_of(v, "id")},
                 {"kind", "video"},
                 {"title", ""},
                 {"author", author},
                 {"tags", Json::array()},
                 {"licence", "Pexels License"},
                 {"licenceUrl", "https://www.pexels.com/license/"},
                 {"attribution", "Video by " + (author.empty() ? std::string("a Pexels creator") : author) + " on Pexels"},
                 {"attributionRequired", false},
                 {"commercial", true},
                 {"duration", int_of(v, "duration")},
                 {"width", int_of(v, "width")},
                 {"height", int_of(v, "height")},
                 {"preview", text_of(v, "image")},
                 {"downloads", one_per_quality(files)}};
    // The links are added afterwards so that an unknown one is missing from the answer, not
    // present as empty text.
    if (v.contains("user") && !text_of(v["user"], "url").empty()) item["authorUrl"] = text_of(v["user"], "url");
    if (!text_of(v, "url").empty()) item["sourceUrl"] = text_of(v, "url");
    return item;
}

Json pexels_photo(const Json& p) {
    std::int64_t w = int_of(p, "width"), h = int_of(p, "height");
    Json files = Json::array();
    if (auto src = p.find("src"); src != p.end() && src->is_object()) {
        // Pexels names its sizes by use; their longest sides are fixed by its documents.
        const std::pair<const char*, std::int64_t> sizes[] = {{"tiny", 280}, {"medium", 350}, {"large", 940},
                                                              {"large2x", 1880}};
        for (const auto& [name, side] : sizes) {
            std::string url = text_of(*src, name);
            if (url.rfind("https://", 0) != 0) continue;
            // Works out the rendition's sides from the photo's shape. A 4000x3000 photo at side
            // 940 gives 940 by 3000*940/4000 = 705, named "medium". At 350 and 280 both come out
            // as "tiny", so one_per_quality keeps the 350 one. The divisor is at least 1, and a
            // photo with no known size gets the side as its width and no height.
            std::int64_t sw = w >= h ? side : (w * side) / std::max<std::int64_t>(h, 1);
            std::int64_t sh = w >= h ? (h * side) / std::max<std::int64_t>(w, 1) : side;
            files.push_back(rendition(url, quality_for(sw, sh), sw, sh, "jpeg"));
        }
        std::string original = text_of(*src, "original");
        // Has a quality name of its own, which quality_for does not produce, so it never displaces
        // a sized rendition in one_per_quality, however large it is.
        if (original.rfind("https://", 0) == 0) files.push_back(rendition(original, "original", w, h, ""));
    }
    std::string author = text_of(p, "photographer");
    Json item = {{"id", text_of(p, "id")},
                 {"kind", "photo"},
                 {"title", text_of(p, "alt")},
                 {"author", author},
                 {"tags", Json::array()},
                 {"licence", "Pexels License"},
                 {"licenceUrl", "https://www.pexels.com/license/"},
                 {"attribution", "Photo by " + (author.empty() ? std::string("a Pexels creator") : author) + " on Pexels"},
                 {"attributionRequired", false},
                 {"commercial", true},
                 {"width", w},
                 {"height", h},
                 {"preview", p.contains("src") ? text_of(p["src"], "medium") : ""},
                 {"downloads", one_per_quality(files)}};
    if (!text_of(p, "photographer_url").empty()) item["authorUrl"] = text_of(p, "photographer_url");
    if (!text_of(p, "url").empty()) item["sourceUrl"] = text_of(p, "url");
    return item;
}

// Turns a parsed Pexels answer into a page without any request, so that pexels_search and
// read_library_answer share it. A missing or misshapen list is a failure; an empty one is a page
// without results.
SearchOutcome pexels_page(const Json& answer, const StockQuery& query) {
    bool video = query.kind == StockKind::video;
    const Json& list = member_of(answer, video ? "videos" : "photos");
    if (!list.is_array()) return ProviderFailed{};
    StockPage page;
    for (const auto& entry : list)
        if (entry.is_object()) page.items.push_back(video ? pexels_video(entry) : pexels_photo(entry));
    page.total = int_of(answer, "total_results");
    // Both an absent next_page and a null one mean this is the last page.
    page.has_more = answer.contains("next_page") && !member_of(answer, "next_page").is_null();
    return page;
}

SearchOutcome pexels_search(const std::string& base, const std::string& key, const StockQuery& query) {
    bool video = query.kind == StockKind::video;
    std::string url = base + (video ? "/videos/search" : "/v1/search") + "?query=" + escaped(query.q) +
                      "&page=" + std::to_string(query.page) + "&per_page=" + std::to_string(query.per_page);
    // Pexels takes the key in a header, so the address built above does not contain it.
    auto answer = library_get(url, {"authorization: " + key});
    if (!answer) return ProviderFailed{};
    return pexels_page(*answer, query);
}

// --- Pixabay ---------------------------------------------------------------------------------
// The Content License: free, commercial use included, no attribution required.

Json pixabay_common(const Json& hit, const char* kind) {
    std::string author = text_of(hit, "user");
    // The item's kind is "video" or "photo", but the credit line says "Video" or "Image".
    std::string what = std::string(kind) == "video" ? "Video" : "Image";
    Json item = {{"id", text_of(hit, "id")},
                 {"kind", kind},
                 {"title", ""},
                 {"author", author},
                 {"tags", tag_list(text_of(hit, "tags"))},
                 {"licence", "Pixabay Content License"},
                 {"licenceUrl", "https://pixabay.com/service/license-summary/"},
                 {"attribution", what + " by " + (author.empty() ? std::string("a Pixabay creator") : author) +
                                     " from Pixabay"},
                 {"attributionRequired", false},
                 {"commercial", true}};
    if (!text_of(hit, "pageURL").empty()) item["sourceUrl"] = text_of(hit, "pageURL");
    // The profile address is put together from the name and the number, so it needs both: the name
    // "blue sky" with id 42 ends in /users/blue%20sky-42/.
    if (!author.empty() && !text_of(hit, "user_id").empty())
        item["authorUrl"] = "https://pixabay.com/users/" + escaped(author) + "-" + text_of(hit, "user_id") + "/";
    return item;
}

Json pixabay_video(const Json& hit) {
    Json item = pixabay_common(hit, "video");
    Json files = Json::array();
    std::string preview;
    // Sides of the largest rendition seen so far. They become the width and height of the whole
    // item, and stay 0 when no file is usable.
    std::int64_t w = 0, h = 0;
    if (auto videos = hit.find("videos"); videos != hit.end() && videos->is_object())
        for (const char* size : {"tiny", "small", "medium", "large"}) {
            auto v = videos->find(size);
            if (v == videos->end() || !v->is_object()) continue;
            std::string url = text_of(*v, "url");
            if (url.rfind("https://", 0) != 0) continue;
            std::int64_t vw = int_of(*v, "width"), vh = int_of(*v, "height");
            files.push_back(rendition(url, quality_for(vw, vh), vw, vh, "mp4"));
            // In floating point, as in one_per_quality: two sides the reader takes can multiply
            // past what a whole number holds.
            if (static_cast<double>(vw) * static_cast<double>(vh) > static_cast<double>(w) * static_cast<double>(h))
                w = vw, h = vh;
            // The sizes are visited from "tiny" upwards, so the preview is the thumbnail of the
            // smallest usable rendition that has one.
            if (preview.empty()) preview = text_of(*v, "thumbnail");
        }
    item["duration"] = int_of(hit, "duration");
    item["width"] = w;
    item["height"] = h;
    item["preview"] = preview;
    item["downloads"] = one_per_quality(files);
    return item;
}

Json pixabay_photo(const Json& hit) {
    Json item = pixabay_common(hit, "photo");
    std::int64_t w = int_of(hit, "imageWidth"), h = int_of(hit, "imageHeight");
    Json files = Json::array();
    // Shrinks the picture's sides so that the longest equals `side`. 4000x3000 gives 640x480
    // ("small") and 1280x960 ("hd"). Multiplying before dividing keeps whole numbers from losing
    // the fraction early. With unknown sides the divisor is 1 and the result 0x0; both files are
    // then "medium" and one_per_quality keeps the first, webformatURL.
    auto scaled = [&](std::int64_t side) {
        std::int64_t longest = std::max<std::int64_t>(std::max(w, h), 1);
        return std::pair{w * side / longest, h * side / longest};
    };
    if (auto url = text_of(hit, "webformatURL"); url.rfind("https://", 0) == 0) {
        auto [sw, sh] = scaled(640);
        files.push_back(rendition(url, quality_for(sw, sh), sw, sh, ""));
    }
    if (auto url = text_of(hit, "largeImageURL"); url.rfind("https://", 0) == 0) {
        auto [sw, sh] = scaled(1280);
        files.push_back(rendition(url, quality_for(sw, sh), sw, sh, ""));
    }
    item["width"] = w;
    item["height"] = h;
    item["preview"] = text_of(hit, "webformatURL");
    item["downloads"] = one_per_quality(files);
    return item;
}

// `per_page`: the page size asked of Pixabay, which may be larger than the query's.
SearchOutcome pixabay_page(const Json& answer, const StockQuery& query, int per_page) {
    bool video = query.kind == StockKind::video;
    const Json& hits = member_of(answer, "hits");
    if (!hits.is_array()) return ProviderFailed{};
    StockPage page;
    int taken = 0;
    for (const auto& hit : hits) {
        // Pixabay may have sent more hits than the visitor wanted: for a page of 1 it is asked for
        // 3, and the other two are dropped here. Hits that are not objects do not use up a place.
        if (!hit.is_object() || taken >= query.per_page) continue;
        page.items.push_back(video ? pixabay_video(hit) : pixabay_photo(hit));
        ++taken;
    }
    page.total = int_of(answer, "totalHits");
    // True while the pages up to this one do not reach the total: page 2 of 24 covers 48, so a
    // total of 50 means there is more and 48 means there is not. The cast widens the product,
    // because read_library_answer passes on its caller's own paging numbers.
    page.has_more = static_cast<std::int64_t>(query.page) * per_page < page.total;
    return page;
}

SearchOutcome pixabay_search(const std::string& base, const std::string& key, const StockQuery& query) {
    bool video = query.kind == StockKind::video;
    // Pixabay takes 3 to 200 a page.
    int per_page = std::max(query.per_page, 3);
    // Pixabay takes the key as a parameter, so this address holds the secret and must be treated
    // like it, for instance kept out of logs. The key is escaped just like the search text.
    std::string url = base + (video ? "/api/videos/" : "/api/") + "?key=" + escaped(key) + "&q=" + escaped(query.q) +
                      "&page=" + std::to_string(query.page) + "&per_page=" + std::to_string(per_page) +
                      (video ? "" : "&image_type=photo") + "&safesearch=true";
    auto answer = library_get(url, {});
    if (!answer) return ProviderFailed{};
    return pixabay_page(*answer, query, per_page);
}

// --- Openverse -------------------------------------------------------------------------------
// Openly licensed pictures and sound gathered from many sites; each item names its own licence
// and the credit line it wants.

Json openverse_item(const Json& r, StockKind kind) {
    std::string licence = lower(text_of(r, "license"));
    std::string version = text_of(r, "license_version");
    // For these two the item says no credit is required, and the licence is shown without "CC " in
    // front and without a version.
    bool public_domain = licence == "cc0" || licence == "pdm";
    // Openverse joins the licence parts with hyphens, so "by-nc-sa" contains "nc" while "by-sa"
    // does not.
    bool noncommercial = licence.find("nc") != std::string::npos;
    Json tags = Json::array();
    if (auto list = r.find("tags"); list != r.end() && list->is_array())
        for (const auto& t : *list)
            if (t.is_object() && !text_of(t, "name").empty()) tags.push_back(text_of(t, "name"));
    std::string url = text_of(r, "url");
    std::int64_t w = int_of(r, "width"), h = int_of(r, "height");
    // Holds at most the one original file, so no choice per quality is needed here.
    Json files = Json::array();
    if (url.rfind("https://", 0) == 0)
        files.push_back(rendition(url, "original", w, h, text_of(r, "filetype")));
    std::string attribution = text_of(r, "attribution");
    // The library's own credit line comes first; this one is put together only when that is
    // missing.
    if (attribution.empty()) attribution = text_of(r, "title") + " by " + text_of(r, "creator");
    // The licence text joins the parts: "by-sa" with version "4.0" becomes "CC BY-SA 4.0", and
    // "cc0" becomes "CC0".
    Json item = {{"id", text_of(r, "id")},
                 {"kind", kind_name(kind)},
                 {"title", text_of(r, "title")},
                 {"author", text_of(r, "creator")},
                 {"tags", tags},
                 {"licence", public_domain ? upper_licence(licence) : "CC " + upper_licence(licence) + (version.empty() ? "" : " " + version)},
                 {"attribution", attribution},
                 {"attributionRequired", !public_domain},
                 {"commercial", !noncommercial},
                 {"downloads", files}};
    // Openverse gives sound lengths in milliseconds.
    if (kind == StockKind::audio && int_of(r, "duration") > 0) item["duration"] = int_of(r, "duration") / 1000;
    if (w > 0) item["width"] = w;
    if (h > 0) item["height"] = h;
    std::string thumbnail = text_of(r, "thumbnail");
    if (kind == StockKind::photo && !thumbnail.empty()) item["preview"] = thumbnail;
    if (kind == StockKind::audio && url.rfind("https://", 0) == 0) item["previewSound"] = url;
    // Pairs of Openverse's name and the name in the answer. A link that is missing or not https is
    // left out of the item.
    for (const auto& [from, to] : {std::pair{"creator_url", "authorUrl"}, std::pair{"license_url", "licenceUrl"},
                                   std::pair{"foreign_landing_url", "sourceUrl"}})
        if (text_of(r, from).rfind("https://", 0) == 0) item[to] = text_of(r, from);
    return item;
}

SearchOutcome openverse_page(const Json& answer, const StockQuery& query) {
    const Json& results = member_of(answer, "results");
    if (!results.is_array()) return ProviderFailed{};
    StockPage page;
    for (const auto& r : results)
        if (r.is_object()) page.items.push_back(openverse_item(r, query.kind));
    page.total = int_of(answer, "result_count");
    // Openverse says how many pages there are, so the page size plays no part: page 3 of 3 has no
    // more, and a missing page_count reads as 0 and gives false.
    page.has_more = query.page < int_of(answer, "page_count");
    return page;
}

SearchOutcome openverse_search(const std::string& base, const std::string& key, const StockQuery& query) {
    bool audio = query.kind == StockKind::audio;
    std::string url = base + (audio ? "/v1/audio/" : "/v1/images/") + "?q=" + escaped(query.q) +
                      "&page=" + std::to_string(query.page) + "&page_size=" + std::to_string(query.per_page);
    std::vector<std::string> headers;
    // The key is optional here, in line with available(), which offers Openverse without one. An
    // empty key must not be sent as a bare "Bearer".
    if (!key.empty()) headers.push_back("authorization: Bearer " + key);
    auto answer = library_get(url, headers);
    if (!answer) return ProviderFailed{};
    return openverse_page(*answer, query);
}

// --- Freesound -------------------------------------------------------------------------------
// Sounds under Creative Commons licences. Its original files need the user's own sign-in, so the
// file offered is its high-quality MP3 preview, which a key alone may fetch.

Json freesound_item(const Json& r) {
    std::string licence_url = text_of(r, "license");
    // Freesound names the licence by its address, so the terms are read from pieces of that
    // address, in lower case so that the spelling does not matter.
    std::string l = lower(licence_url);
    bool zero = l.find("publicdomain/zero") != std::string::npos;
    bool noncommercial = l.find("-nc") != std::string::npos;
    std::string author = text_of(r, "username");
    Json files = Json::array();
    std::string preview;
    if (auto previews = r.find("previews"); previews != r.end() && previews->is_object()) {
        preview = text_of(*previews, "preview-hq-mp3");
        // Named "medium" because it is a preview and not the original. The zero sides mean that a
        // sound has none, and rendition leaves them out.
        if (preview.rfind("https://", 0) == 0) files.push_back(rendition(preview, "medium", 0, 0, "mp3"));
    }
    Json item = {{"id", text_of(r, "id")},
                 {"kind", "audio"},
                 {"title", text_of(r, "name")},
                 {"author", author},
                 {"tags", r.contains("tags") && r["tags"].is_array() ? r["tags"] : Json::array()},
                 {"licence", zero ? "CC0" : noncommercial ? "CC BY-NC" : "CC BY"},
                 {"attribution", text_of(r, "name") + " by " + author + " on Freesound"},
                 {"attributionRequired", !zero},
                 {"commercial", !noncommercial},
                 {"downloads", files}};
    if (int_of(r, "duration") > 0) item["duration"] = int_of(r, "duration");
    if (!preview.empty()) item["previewSound"] = preview;
    // The prefix "http" lets through plain http addresses as well as https ones, unlike the checks
    // on the files and the page link.
    if (licence_url.rfind("http", 0) == 0) item["licenceUrl"] = licence_url;
    if (text_of(r, "url").rfind("https://", 0) == 0) item["sourceUrl"] = text_of(r, "url");
    return item;
}

SearchOutcome freesound_page(const Json& answer) {
    const Json& results = member_of(answer, "results");
    if (!results.is_array()) return ProviderFailed{};
    StockPage page;
    for (const auto& r : results)
        if (r.is_object()) page.items.push_back(freesound_item(r));
    page.total = int_of(answer, "count");
    // On the last page "next" is null instead of an address. That settles the question by itself,
    // so this reader needs no query.
    page.has_more = member_of(answer, "next").is_string();
    return page;
}

// The "fields" parameter must name what freesound_item reads. A member read there but not asked
// for here would be missing from the answer, and text_of would quietly turn it into empty text.
SearchOutcome freesound_search(const std::string& base, const std::string& key, const StockQuery& query) {
    std::string url = base + "/apiv2/search/text/?query=" + escaped(query.q) + "&page=" + std::to_string(query.page) +
                      "&page_size=" + std::to_string(query.per_page) +
                      "&fields=id,name,username,license,duration,previews,tags,url";
    auto answer = library_get(url, {"authorization: Token " + key});
    if (!answer) return ProviderFailed{};
    return freesound_page(*answer);
}

// --- Jamendo ---------------------------------------------------------------------------------
// Independent music under Creative Commons licences; each track names its licence by address.

Json jamendo_item(const Json& r) {
    std::string licence_url = text_of(r, "license_ccurl");
    std::string l = lower(licence_url);
    bool noncommercial = l.find("-nc") != std::string::npos;
    std::string author = text_of(r, "artist_name");
    Json files = Json::array();
    std::string download = text_of(r, "audiodownload");
    // A missing flag counts as permission. When the flag is there, only a plain true will do:
    // false, null, or a text such as "true" keeps the original from being offered.
    bool allowed = !r.contains("audiodownload_allowed") || r["audiodownload_allowed"] == true;
    if (allowed && download.rfind("https://", 0) == 0) files.push_back(rendition(download, "original", 0, 0, "mp3"));
    std::string stream = text_of(r, "audio");
    // The stream is offered even when the download is not allowed. "original" and "medium" differ,
    // so the list needs no pass through one_per_quality.
    if (stream.rfind("https://", 0) == 0) files.push_back(rendition(stream, "medium", 0, 0, "mp3"));
    // Tags only help a search along: a track whose tags are not the object Jamendo documents is
    // listed without them.
    Json tags = Json::array();
    // If musicinfo is missing the inner call gives the shared null, in which nothing is found, so
    // the outer call gives null too and the track simply has no tags.
    const Json& groups = member_of(member_of(r, "musicinfo"), "tags");
    if (groups.is_object())
        for (const char* group : {"vartags", "genres"}) {
            const Json& list = member_of(groups, group);
            if (list.is_array())
                for (const auto& t : list)
                    if (t.is_string()) tags.push_back(t);
        }
    Json item = {{"id", text_of(r, "id")},
                 {"kind", "audio"},
                 {"title", text_of(r, "name")},
                 {"author", author},
                 {"tags", tags},
                 {"licence", noncommercial ? "CC BY-NC" : "CC BY"},
                 {"attribution", text_of(r, "name") + " by " + author + " on Jamendo"},
                 {"attributionRequired", true},
                 {"commercial", !noncommercial},
                 {"downloads", files}};
    if (int_of(r, "duration") > 0) item["duration"] = int_of(r, "duration");
    if (!stream.empty()) item["previewSound"] = stream;
    if (licence_url.rfind("http", 0) == 0) item["licenceUrl"] = licence_url;
    if (text_of(r, "shareurl").rfind("https://", 0) == 0) item["sourceUrl"] = text_of(r, "shareurl");
    return item;
}

SearchOutcome jamendo_page(const Json& answer, const StockQuery& query) {
    const Json& results = member_of(answer, "results");
    if (!results.is_array()) return ProviderFailed{};
    StockPage page;
    for (const auto& r : results)
        if (r.is_object()) page.items.push_back(jamendo_item(r));
    // The count sits in a "headers" object inside the JSON body. Without it the total stays 0 and
    // has_more below is false, though the items are still given.
    if (auto head = answer.find("headers"); head != answer.end() && head->is_object())
        page.total = int_of(*head, "results_fullcount");
    page.has_more = static_cast<std::int64_t>(query.page) * query.per_page < page.total;
    return page;
}

SearchOutcome jamendo_search(const std::string& base, const std::string& key, const StockQuery& query) {
    // Jamendo counts by tracks and not by pages, so the page becomes an offset: page 3 of 24
    // starts at 48. "fullcount" and "musicinfo" are asked for because the readers above take the
    // total and the tags from them.
    std::string url = base + "/v3.0/tracks/?client_id=" + escaped(key) + "&format=json&search=" + escaped(query.q) +
                      "&limit=" + std::to_string(query.per_page) +
                      "&offset=" + std::to_string((query.page - 1) * query.per_page) +
                      "&fullcount=true&include=musicinfo&audioformat=mp32";
    auto answer = library_get(url, {});
    if (!answer) return ProviderFailed{};
    return jamendo_page(*answer, query);
}

// --- The fixture catalogue -------------------------------------------------------------------
// A folder holding catalogue.json (a list of items: id, kind, title, author, tags, duration, width,
// height, preview, previewSound, files [{file, quality, width, height}]) and the files it names,
// which this server serves itself under /api/stock/fixture/files/.

bool fixture_file_name(const std::string& name) {
    // Shared by the addresses handed out and the route that opens the files. No slash can pass,
    // and a leading dot is refused, so a name stays inside the folder and ".." is turned away. The
    // allowed characters also need no escaping in an address.
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
}

// The name goes in unescaped, so it must have passed fixture_file_name. The path must agree with
// the file route in add_stock_routes.
std::string fixture_file_url(const std::string& issuer, const std::string& name) {
    return issuer + "/api/stock/fixture/files/" + name;
}

bool matches(const Json& entry, const std::string& q) {
    // Gathers the title and the text tags into one lower-case string, with a space before each tag
    // so that neighbouring words do not run together.
    std::string haystack = lower(text_of(entry, "title"));
    if (auto tags = entry.find("tags"); tags != entry.end() && tags->is_array())
        for (const auto& t : *tags)
            if (t.is_string()) haystack += " " + lower(t.get<std::string>());
    std::stringstream words(lower(q));
    std::string word;
    // Every word must occur somewhere, in any order and also inside a longer word: "sea wav" finds
    // the title "Waves by the Sea". An empty search has no words and so finds everything.
    while (words >> word)
        if (haystack.find(word) == std::string::npos) return false;
    return true;
}

// The page `query` asks for out of everything a local catalogue found.
StockPage page_of(const std::vector<Json>& found, const StockQuery& query) {
    StockPage page;
    // Pages count from 1: page 2 of 24 starts at index 24. With 30 found it gets the last 6 and
    // has_more is false, as 48 is past 30. A page beyond the end is empty but still tells the
    // total. A page below 1 must not come here, as the unsigned product would become huge.
    std::size_t first = static_cast<std::size_t>(query.page - 1) * static_cast<std::size_t>(query.per_page);
    for (std::size_t i = first; i < found.size() && i < first + static_cast<std::size_t>(query.per_page); ++i)
        page.items.push_back(found[i]);
    page.total = static_cast<std::int64_t>(found.size());
    page.has_more = first + static_cast<std::size_t>(query.per_page) < found.size();
    return page;
}

std::optional<Json> fixture_item(const Json& entry, const std::string& issuer) {
    std::string id = text_of(entry, "id");
    auto kind = kind_of(text_of(entry, "kind"));
    // The id and kind are required, and an entry without them is dropped alone; the rest of the
    // catalogue stays usable.
    if (id.empty() || !kind) return std::nullopt;
    Json files = Json::array();
    if (auto list = entry.find("files"); list != entry.end() && list->is_array())
        for (const auto& f : *list) {
            std::string file = text_of(f, "file");
            if (!fixture_file_name(file)) continue;
            std::int64_t w = int_of(f, "width"), h = int_of(f, "height");
            std::string quality = text_of(f, "quality");
            // A quality given in the catalogue wins over the one worked out from the sides. The
            // list is not reduced to one file per quality, so distinct names are up to the
            // catalogue.
            files.push_back(rendition(fixture_file_url(issuer, file), quality.empty() ? quality_for(w, h) : quality, w, h,
                                      text_of(f, "format")));
        }
    // The licence rests on these two: an entry that gives either as anything but true or false is
    // left out rather than offered under terms it may not have.
    const Json& required = member_of(entry, "attributionRequired");
    const Json& commercial = member_of(entry, "commercial");
    // member_of gives null for a missing member and for a written null, and both pass here. The
    // defaults are then no credit required and commercial use allowed, which makes the licence
    // "CC0".
    if ((!required.is_null() && !required.is_boolean()) || (!commercial.is_null() && !commercial.is_boolean()))
        return std::nullopt;
    std::string author = text_of(entry, "author");
    bool attribution_required = required.is_boolean() && required.get<bool>();
    Json item = {{"id", id},
                 {"kind", kind_name(*kind)},
                 {"title", text_of(entry, "title")},
                 {"author", author},
                 {"tags", entry.contains("tags") && entry["tags"].is_array() ? entry["tags"] : Json::array()},
                 {"licence", attribution_required ? "CC BY 4.0" : "CC0"},
                 {"attribution", text_of(entry, "title") + " by " + (author.empty() ? "unknown" : author)},
                 {"attributionRequired", attribution_required},
                 {"commercial", !commercial.is_boolean() || commercial.get<bool>()},
                 {"downloads", files}};
    // Unknown or zero values are left out, so a photo has no "duration" of 0.
    for (const char* number : {"duration", "width", "height"})
        if (int_of(entry, number) > 0) item[number] = int_of(entry, number);
    // The catalogue holds file names here and the item holds full addresses. A missing member
    // gives empty text, which fixture_file_name refuses, so nothing is added.
    for (const char* picture : {"preview", "previewSound"}) {
        std::string file = text_of(entry, picture);
        if (fixture_file_name(file)) item[picture] = fixture_file_url(issuer, file);
    }
    return item;
}

SearchOutcome fixture_search(const std::string& dir, const std::string& issuer, const StockQuery& query) {
    // Read afresh for each search that the cache does not answer, so an edited catalogue takes
    // effect without a restart once the older answers have run out.
    std::ifstream in(dir + "/catalogue.json");
    if (!in) return ProviderFailed{};
    // With exceptions switched off, broken JSON gives a discarded value. That is not an array, so
    // it ends as a failure on the next line.
    Json catalogue = Json::parse(in, nullptr, false);
    if (!catalogue.is_array()) return ProviderFailed{};
    std::vector<Json> found;
    for (const auto& entry : catalogue) {
        // The filter runs before the paging, and entries fixture_item refuses are not added, so
        // page_of counts nothing but what can be shown.
        if (!entry.is_object() || text_of(entry, "kind") != kind_name(query.kind) || !matches(entry, query.q)) continue;
        if (auto item = fixture_item(entry, issuer)) found.push_back(std::move(*item));
    }
    return page_of(found, query);
}

// --- The site's own music ------------------------------------------------------------------
// Pieces the service synthesises itself (stock_music.cpp), free for any use, served under
// /api/stock/mirvane/files/<id>.wav.

std::string own_file_url(const std::string& base, const OwnTrack& t) {
    return base + "/api/stock/mirvane/files/" + t.id + ".wav";
}

// Mood and genre stand in the tags as well as in members of their own, because matches looks at
// the title and the tags alone; this is how a search for a mood finds a piece.
Json own_item(const OwnTrack& t, const std::string& base) {
    std::string url = own_file_url(base, t);
    return {{"id", t.id},
            {"kind", "audio"},
            {"provider", "mirvane"},
            {"title", t.title},
            {"author", kOwnMusicAuthor},
            {"tags", Json::array({t.mood, t.genre})},
            {"mood", t.mood},
            {"genre", t.genre},
            {"bpm", t.bpm},
            {"duration", t.seconds},
            {"licence", "CC0"},
            {"attribution", t.title + " by " + kOwnMusicAuthor},
            {"attributionRequired", false},
            {"commercial", true},
            {"previewSound", url},
            {"downloads", Json::array({rendition(url, "original", 0, 0, "wav")})}};
}

StockPage own_music_search(const std::string& base, const StockQuery& query) {
    std::vector<Json> found;
    for (const auto& t : own_music()) {
        // The item is built before it is tested, because matches reads the JSON form. The total in
        // page_of needs the full list of hits, so the loop does not stop after one page.
        Json item = own_item(t, base);
        if (matches(item, query.q)) found.push_back(std::move(item));
    }
    return page_of(found, query);
}

// Goes by what follows the last dot, in any case: "a.b.PNG" is a PNG. A name without a dot or with
// another ending is sent as plain bytes.
const char* content_type_of(const std::string& name) {
    auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : lower(name.substr(dot + 1));
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "webp") return "image/webp";
    if (ext == "gif") return "image/gif";
    if (ext == "mp4") return "video/mp4";
    if (ext == "mp3") return "audio/mpeg";
    if (ext == "ogg") return "audio/ogg";
    if (ext == "m4a") return "audio/mp4";
    if (ext == "wav") return "audio/wav";
    return "application/octet-stream";
}

}  // namespace

// Runs an answer already in hand through the same page readers as a live search, with no request,
// key, search count or cache. Gives nothing for an unknown library or kind, or when the reader
// cannot use the answer.
std::optional<Json> read_library_answer(const std::string& provider, const std::string& kind, int page, int per_page,
                                        const Json& answer) {
    const ProviderInfo* p = find_provider(provider);
    auto k = kind_of(kind);
    if (p == nullptr || !k || !answer.is_object()) return std::nullopt;
    StockQuery query{.q = {}, .kind = *k, .page = page, .per_page = per_page};
    SearchOutcome outcome = ProviderFailed{};
    switch (p->id) {
        case ProviderId::pexels: outcome = pexels_page(answer, query); break;
        // Must use the same minimum of 3 as pixabay_search, or has_more would be worked out for a
        // page size that was not asked for.
        case ProviderId::pixabay: outcome = pixabay_page(answer, query, std::max(per_page, 3)); break;
        case ProviderId::openverse: outcome = openverse_page(answer, query); break;
        case ProviderId::freesound: outcome = freesound_page(answer); break;
        case ProviderId::jamendo: outcome = jamendo_page(answer, query); break;
        // These two have no outside answer to read, so the outcome stays the failure it started as
        // and the caller gets nothing.
        case ProviderId::mirvane:
        case ProviderId::fixture: break;
    }
    auto* found = std::get_if<StockPage>(&outcome);
    if (found == nullptr) return std::nullopt;
    return Json{{"total", found->total}, {"hasMore", found->has_more}, {"items", std::move(found->items)}};
}

// --- The service -------------------------------------------------------------------------------

class StockService {
public:
    // Takes over its own copy of the settings, which no method changes afterwards. That is why
    // they are read without a lock.
    explicit StockService(StockConfig config) : config_(std::move(config)) {}

    const StockConfig& config() const { return config_; }

    // Tells whether a search can be made at all. A library that needs a key and has none stays in
    // the list but is marked unavailable, and its search route answers with an empty page instead
    // of an error.
    bool available(const ProviderInfo& p) const {
        switch (p.id) {
            case ProviderId::pexels:
            case ProviderId::pixabay:
            case ProviderId::freesound:
            case ProviderId::jamendo: return !key(p).empty();
            // Openverse answers without a key (a key only raises its limits).
            case ProviderId::openverse: return true;
            // The site's own music is always there.
            case ProviderId::mirvane: return true;
            case ProviderId::fixture: return !config_.fixture_dir.empty();
        }
        return false;
    }

    // The fixture is a local catalogue: it is listed only where one is configured.
    bool listed(const ProviderInfo& p) const { return p.id != ProviderId::fixture || available(p); }

    // Empty text stands for no key. read_stock_option does not store blank keys, so a blank entry
    // in the file and a missing one come to the same.
    std::string key(const ProviderInfo& p) const {
        auto it = config_.keys.find(p.key);
        return it == config_.keys.end() ? std::string() : it->second;
    }

    std::string base(const ProviderInfo& p) const {
#ifdef MIRVANE_TEST_SEAMS
        // In builds with the test seams, a base given for the library's key replaces the one in
        // the table, so its requests go there instead.
        if (auto it = config_.bases.find(p.key); it != config_.bases.end()) return it->second;
#endif
        return p.base;
    }

    std::string own_files_base(const std::string& issuer) const {
#ifdef MIRVANE_TEST_SEAMS
        if (!config_.own_files_base.empty()) return config_.own_files_base;
#endif
        return issuer;
    }

    // Hands the search to the library's own function and waits for it. No lock is held meanwhile,
    // so a slow library does not keep other threads from the cache or the counts; in return, two
    // equal searches made at the same moment can both reach the library.
    SearchOutcome search(const ProviderInfo& p, const StockQuery& query, const std::string& issuer) const {
        switch (p.id) {
            case ProviderId::pexels: return pexels_search(base(p), key(p), query);
            case ProviderId::pixabay: return pixabay_search(base(p), key(p), query);
            case ProviderId::openverse: return openverse_search(base(p), key(p), query);
            case ProviderId::freesound: return freesound_search(base(p), key(p), query);
            case ProviderId::jamendo: return jamendo_search(base(p), key(p), query);
            case ProviderId::mirvane: return own_music_search(own_files_base(issuer), query);
            case ProviderId::fixture: return fixture_search(config_.fixture_dir, issuer, query);
        }
        return ProviderFailed{};
    }

    // Seconds the address must wait before its next search; 0 counts this one.
    std::int64_t admit(const std::string& address, std::int64_t now) {
        std::lock_guard lock(count_lock_);
        // Keeps the table from growing with addresses long gone. Past 100000 entries, those with
        // no search in the last 60 seconds are dropped. It has to run before the reference below
        // is taken, since erasing an entry would leave a reference to it dangling.
        if (counts_.size() > 100000)
            std::erase_if(counts_, [&](const auto& e) { return e.second.empty() || e.second.back() + 60 <= now; });
        // Counts are kept by what client_network returns, so addresses it maps to one value share
        // one allowance. A first search creates an empty list here.
        auto& times = counts_[client_network(address)];
        while (!times.empty() && times.front() + 60 <= now) times.pop_front();
        // A sliding minute, not a fixed one. If the limit is reached, the oldest search was at
        // 1000 and it is now 1025, the wait is 1000 + 60 - 1025 = 35 seconds. The limit must be at
        // least 1, which read_stock_option enforces, or front() would be called on an empty list.
        // The floor of 1 keeps a refusal apart from the 0 that means admitted.
        if (static_cast<std::int64_t>(times.size()) >= config_.searches_per_minute)
            return std::max<std::int64_t>(1, times.front() + 60 - now);
        // Only an admitted search is recorded, so asking again too early does not lengthen the
        // wait.
        times.push_back(now);
        return 0;
    }

    std::optional<Json> cached(const std::string& key, std::int64_t now) {
        std::lock_guard lock(cache_lock_);
        auto it = cache_.find(key);
        if (it == cache_.end()) return std::nullopt;
        // An answer is already stale in the very second it expires. It is removed on the spot,
        // since the caller will fetch a new one.
        if (it->second.expires <= now) {
            cache_.erase(it);
            return std::nullopt;
        }
        // Returned as a copy, so the caller can use it after the lock is released and the entry is
        // replaced or erased.
        return it->second.answer;
    }

    void keep(const std::string& key, const Json& answer, std::int64_t now) {
        std::lock_guard lock(cache_lock_);
        // Bounds the cache at 5000 answers. Expired ones go first; if that frees nothing, the
        // whole cache is emptied, which costs some repeated requests but no wrong answers.
        if (cache_.size() >= 5000) {
            std::erase_if(cache_, [&](const auto& e) { return e.second.expires <= now; });
            if (cache_.size() >= 5000) cache_.clear();
        }
        // Replaces an older answer under the same key. The time counts from the `now` the caller
        // passes, which search_route took before asking the library, so a slow reply shortens the
        // answer's life here a little.
        cache_[key] = Cached{.expires = now + config_.cache_seconds, .answer = answer};
    }

private:
    struct Cached {
        std::int64_t expires;
        Json answer;
    };
    StockConfig config_;
    std::mutex count_lock_;  // "search count lock": counts_
    // Times of the admitted searches in the order they came, so the oldest is taken from the front
    // and the newest is at the back.
    std::unordered_map<std::string, std::deque<std::int64_t>> counts_;
    // Separate from the count lock. Each method takes one of the two and none takes both, so there
    // is no lock order to keep.
    std::mutex cache_lock_;  // "stock cache lock": cache_
    std::unordered_map<std::string, Cached> cache_;
};

std::shared_ptr<StockService> make_stock_service(const StockConfig& config) {
    // curl_global_init has to run before any handle is made, and once is enough. The flag makes
    // this hold even when several services are created.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return std::make_shared<StockService>(config);
}

namespace {

// Returns nothing so that a route can refuse and leave in a single return statement. The sentence
// goes to the client as it stands, so it must not carry internal details.
void refuse(web::Response& res, int status, const std::string& sentence) {
    send_json(res, status, {{"error", sentence}});
}

Json provider_list(const StockService& stock) {
    Json providers = Json::array();
    for (const auto& p : provider_table()) {
        if (!stock.listed(p)) continue;
        Json kinds = Json::array();
        for (StockKind k : p.kinds) kinds.push_back(kind_name(k));
        providers.push_back({{"id", p.key}, {"name", p.name}, {"available", stock.available(p)}, {"kinds", kinds}});
    }
    return {{"providers", providers}};
}

// The order of the steps matters. The form of the request is checked first, so a malformed one
// does not use up the allowance; then the search is counted, and only then come the availability,
// the cache and the library. Answers from the cache and searches of an unavailable library
// therefore count as well.
void search_route(Service& svc, StockService& stock, const web::Request& req, web::Response& res) {
    const ProviderInfo* provider = find_provider(req.matches[1]);
    // A fixture that is not configured gets the same 404 as an unknown name, in keeping with the
    // list, which leaves it out.
    if (provider == nullptr || !stock.listed(*provider)) return refuse(res, 404, "There is no such library.");
    auto params = query_params(req);
    if (!params) return refuse(res, 400, kBadSearch);
    auto get = [&](const char* name) {
        auto it = params->find(name);
        return it == params->end() ? std::string() : it->second;
    };
    std::string q = get("q");
    if (q.size() > kMaxQuery || has_control_characters(q)) return refuse(res, 400, "That search is too long.");
    auto kind = kind_of(get("kind"));
    if (!kind) return refuse(res, 400, kBadSearch);
    // The default applies only when the parameter is absent. One that is there but empty or out of
    // range, such as page=0, makes small_number give none and is refused below, not quietly
    // replaced.
    auto page = params->count("page") ? small_number(get("page"), 1, kMaxPage) : std::optional<int>(1);
    auto per_page = params->count("perPage") ? small_number(get("perPage"), 1, kMaxPerPage) : std::optional<int>(24);
    if (!page || !per_page) return refuse(res, 400, kBadSearch);
    if (std::find(provider->kinds.begin(), provider->kinds.end(), *kind) == provider->kinds.end())
        return refuse(res, 400, std::string(provider->name) + " has no " + kind_name(*kind) + ".");

    // Read once, so that the count, the cache lookup and the stored expiry go by the same moment.
    std::int64_t now = svc.clock.now();
    if (std::int64_t wait = stock.admit(req.remote_addr, now); wait > 0) {
        res.set_header("retry-after", std::to_string(wait));
        return refuse(res, 429, "Too many searches for a moment. Try again shortly.");
    }
    if (!stock.available(*provider)) {
        // Lacking a key is a matter of settings and not a failed search, so this is a 200 with
        // available false, which lets the caller tell it from a search without results.
        send_json(res, 200, {{"provider", provider->key}, {"available", false}, {"items", Json::array()},
                             {"hasMore", false}});
        return;
    }
    StockQuery query{.q = q, .kind = *kind, .page = *page, .per_page = *per_page};
    // The search text comes last, and the parts before it hold no line break, so two different
    // searches cannot give the same key. The text is used as typed: "Sea" and "sea" are stored
    // apart. The client is not part of the key, so visitors share the answers.
    std::string cache_key = std::string(provider->key) + "\n" + kind_name(*kind) + "\n" + std::to_string(*page) + "\n" +
                            std::to_string(*per_page) + "\n" + q;
    if (auto hit = stock.cached(cache_key, now)) {
        res.set_header("x-cache", "hit");
        send_json(res, 200, *hit);
        return;
    }
    auto outcome = stock.search(*provider, query, svc.issuer);
    // A failure is not stored, so the next search asks the library again instead of repeating the
    // error until an entry expires.
    if (std::holds_alternative<ProviderFailed>(outcome))
        return refuse(res, 502, std::string(provider->name) + " didn’t answer.");
    auto& found = std::get<StockPage>(outcome);
    Json answer = {{"provider", provider->key}, {"available", true},       {"page", *page}, {"perPage", *per_page},
                   {"total", found.total},      {"hasMore", found.has_more}, {"items", std::move(found.items)}};
    // Stored with the provider and paging members already in it, so that a hit can be sent
    // unchanged.
    stock.keep(cache_key, answer, now);
    res.set_header("x-cache", "miss");
    send_json(res, 200, answer);
}

void fixture_file_route(StockService& stock, const web::Request& req, web::Response& res) {
    std::string name = req.matches[1];
    const std::string& dir = stock.config().fixture_dir;
    // Must come before the path is built, because it is what keeps a requested name within the
    // folder. The refusals here and below read the same, so the answer does not tell why.
    if (dir.empty() || !fixture_file_name(name)) return refuse(res, 404, "That file is missing.");
    std::string path = dir + "/" + name;
    // O_NOFOLLOW makes the open fail when the name itself is a symbolic link, so a link placed in
    // the folder does not lead out of it. O_CLOEXEC keeps the descriptor from passing to a program
    // this process starts.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    // The check is made on the open descriptor and not on the path, so the type and size belong to
    // the very file that is sent. A folder can be opened for reading too, hence the test for a
    // regular file.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        return refuse(res, 404, "That file is missing.");
    }
    // Both callbacks below outlive this function and share the number through this pointer. The
    // pointer does not close the file; the last callback does, so the descriptor has no other
    // owner from here on.
    auto shared = std::make_shared<int>(fd);
    res.set_content_provider(
        static_cast<std::size_t>(st.st_size), content_type_of(name),
        [shared](std::size_t offset, std::size_t length, web::DataSink& sink) {
            char buf[65536];
            // Sends at most 65536 bytes a call: a file of 150000 bytes goes out as 65536, 65536
            // and 18928.
            std::size_t want = std::min(length, sizeof buf);
            // pread takes its own offset and leaves the file position alone, so the pieces may be
            // asked for from any place in the file.
            ssize_t n = ::pread(*shared, buf, want, static_cast<off_t>(offset));
            // Nothing read means an error, or a file that has become shorter since its size was
            // taken. Returning false gives up the transfer, as the promised length can no longer
            // be met.
            if (n <= 0) return false;
            return sink.write(buf, static_cast<std::size_t>(n));
        },
        [shared](bool) { ::close(*shared); });
}

void own_music_file_route(const web::Request& req, web::Response& res) {
    std::string name = req.matches[1];
    constexpr std::string_view kWav = ".wav";
    const OwnTrack* track = nullptr;
    // The name must be longer than the ending, so ".wav" alone is refused; "abc.wav" looks up the
    // piece "abc". No path is built from the name: it only selects among the service's own pieces.
    if (name.size() > kWav.size() && name.ends_with(kWav)) track = find_own_track(name.substr(0, name.size() - kWav.size()));
    if (track == nullptr) return refuse(res, 404, "That file is missing.");
    // Lets browsers and shared caches keep the file for a day, as 86400 is 24 times 3600 seconds.
    res.set_header("cache-control", "public, max-age=86400");
    res.set_content(track->wav, "audio/wav");
}

}  // namespace

// The handlers keep references to svc and stock and not copies, so both must outlive the server.
void add_stock_routes(web::Server& server, Service& svc, StockService& stock) {
    server.Get("/api/stock", [&stock](const web::Request&, web::Response& res) {
        send_json(res, 200, provider_list(stock));
    });
    server.Get(R"(/api/stock/fixture/files/([^/]+))", [&stock](const web::Request& req, web::Response& res) {
        fixture_file_route(stock, req, res);
    });
    server.Get(R"(/api/stock/mirvane/files/([^/]+))", [](const web::Request& req, web::Response& res) {
        own_music_file_route(req, res);
    });
    // The group matches a single path segment, so this pattern cannot take over the file addresses
    // above, which have one segment more. Of the routes here this is the one that may wait on
    // another host, and it is registered in the outbound lane.
    server.Get(R"(/api/stock/([^/]+)/search)", [&svc, &stock](const web::Request& req, web::Response& res) {
        search_route(svc, stock, req, res);
    }, web::Lane::outbound);
}

// The option names are spelled out here, in is_stock_option and in read_stock_option, and have to
// be changed together. The two options of the test seams are not mentioned in the text.
const char* const kStockUsage =
    "  --stock-keys FILE    JSON object of stock library ids and their API keys (pexels, pixabay,\n"
    "                       freesound, jamendo, openverse)\n"
    "  --stock-fixture DIR  serve the local fixture catalogue in DIR as the library \"fixture\"\n"
    "  --stock-searches-per-minute N  searches per client address and minute (default 60)\n";

// The gate for read_stock_option. Without the test seams the last two names are not recognised, so
// the branches for them there cannot be reached.
bool is_stock_option(const std::string& name) {
    return name == "--stock-keys" || name == "--stock-fixture" || name == "--stock-searches-per-minute"
#ifdef MIRVANE_TEST_SEAMS
           || name == "--stock-base" || name == "--stock-files-base"
#endif
        ;
}

// Three results to tell apart: none means the option belongs to someone else, empty text means it
// was taken, and other text is the message to show. A message can come after part of the keys file
// has been stored, so the config should not be used after one.
std::optional<std::string> read_stock_option(StockConfig& config, const std::string& name, const std::string& value) {
    if (!is_stock_option(name)) return std::nullopt;
    if (name == "--stock-keys") {
        std::ifstream in(value);
        if (!in) return "--stock-keys cannot read " + value;
        Json keys = Json::parse(in, nullptr, false);
        if (!keys.is_object()) return "--stock-keys wants a JSON object";
        for (const auto& [id, key] : keys.items()) {
            // One bad entry refuses the whole file, so a misspelt library id shows at the start
            // and not later as a library without a key. The message names the id but not the key.
            if (!key.is_string() || find_provider(id) == nullptr) return "--stock-keys has a bad entry " + id;
            // A blank key is passed over, which leaves the library unavailable, just as if it were
            // not listed.
            if (!key.get<std::string>().empty()) config.keys[id] = key.get<std::string>();
        }
    } else if (name == "--stock-fixture") {
        if (value.empty()) return "--stock-fixture wants a folder";
        config.fixture_dir = value;
    } else if (name == "--stock-searches-per-minute") {
        // The lower bound of 1 is needed by StockService::admit, which expects a recorded search
        // to exist whenever the limit is reached.
        auto n = small_number(value, 1, 1000000);
        if (!n) return "--stock-searches-per-minute wants a positive number";
        config.searches_per_minute = *n;
    } else if (name == "--stock-base") {
        // Splits at the first equals sign, so the address after it may contain more of them.
        auto eq = value.find('=');
        if (eq == std::string::npos || find_provider(value.substr(0, eq)) == nullptr) return "--stock-base wants ID=URL";
        config.bases[value.substr(0, eq)] = value.substr(eq + 1);
    } else if (name == "--stock-files-base") {
        // back() is reached only after the prefix has matched, so the value is not empty by then.
        // A closing slash is refused because own_file_url adds a path that begins with one.
        if (value.rfind("https://", 0) != 0 || value.back() == '/') return "--stock-files-base wants an https origin";
        config.own_files_base = value;
    }
    return std::string();
}

}  // namespace service
