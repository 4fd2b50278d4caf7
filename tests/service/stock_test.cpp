// The stock search paths of the real server: the provider list, searching the fixture catalogue
// and the site's own music page by page, the music files it synthesises, refusals, the answer cache, the per-address search count and libraries that are
// not configured or fail.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "support/child_process.hpp"

#include "service/service_harness.hpp"
#include "support/stand_in_http.hpp"

namespace {

using service_test::Json;
using service_test::json_of;
using service_test::RunningService;
using test_support::write_text;

// Three sea clips (one of them a picture) and a forest clip; each names tiny files beside it.
const char* kCatalogue = R"([
  {"id": "sea1", "kind": "video", "title": "Calm sea", "author": "Ann", "tags": ["water", "blue"], "duration": 4,
   "width": 1920, "height": 1080, "preview": "sea1.jpg",
   "files": [{"file": "sea1-hd.mp4", "quality": "hd", "width": 1920, "height": 1080}]},
  {"id": "sea2", "kind": "video", "title": "Sea at night", "author": "Bo", "tags": ["water"], "preview": "sea1.jpg",
   "files": [{"file": "sea1-hd.mp4", "width": 640, "height": 360}], "attributionRequired": true, "commercial": false},
  {"id": "sea3", "kind": "video", "title": "Stormy", "author": "Cy", "tags": ["Sea", "wind"], "files": []},
  {"id": "seapic", "kind": "photo", "title": "Sea photo", "author": "Di", "files": [{"file": "sea1.jpg"}]},
  {"id": "forest", "kind": "video", "title": "Forest", "author": "Ed", "files": []}
])";

// A temporary folder with the catalogue and the files it names. Tests declare it before the
// service, so it is removed after the service has ended. The media files hold plain words, since
// the tests look at bytes and types and do not play them.
struct Fixture {
    test_support::TempFolder folder;
    Fixture() {
        write_text(folder / "catalogue.json", kCatalogue);
        write_text(folder / "sea1.jpg", "picture bytes");
        write_text(folder / "sea1-hd.mp4", "video bytes");
    }
    std::string dir() const { return folder.path(); }
};

// The query is put in the address as given, so callers write it encoded, with + for a space, and
// can leave members out to get the defaults.
httplib::Result search(const RunningService& svc, const std::string& provider, const std::string& query) {
    return svc.client().Get("/api/stock/" + provider + "/search?" + query);
}

// Keeps the order of the answer, so comparing the result checks the sorting and the page limits as
// well as which items were found.
std::vector<std::string> ids(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& item : answer["items"]) out.push_back(item["id"].get<std::string>());
    return out;
}

TEST(StockProviders, ListsEachLibraryWithItsKindsAndWhetherItHasAKey) {
    Fixture fixture;
    test_support::TempFolder keys;
    // Pexels alone gets a key, so the list can show a library with its key beside one without, and
    // the log can be searched for this value at the end.
    write_text(keys / "keys.json", R"({"pexels": "secret-key"})");
    RunningService svc({"--stock-fixture", fixture.dir(), "--stock-keys", keys / "keys.json"});
    auto r = svc.client().Get("/api/stock");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    Json body = json_of(r);
    // Sorted by id so that the order of the list does not matter here. Two entries with the same
    // id would fall together and make the count too small.
    std::map<std::string, Json> by_id;
    for (const auto& p : body["providers"]) by_id[p["id"].get<std::string>()] = p;
    ASSERT_EQ(by_id.size(), 7u);
    EXPECT_EQ(by_id["pexels"]["available"], true);
    EXPECT_EQ(by_id["openverse"]["available"], true) << "Openverse needs no key";
    EXPECT_EQ(by_id["jamendo"]["kinds"], Json::parse(R"(["audio"])"));
    EXPECT_EQ(by_id["pexels"]["kinds"], Json::parse(R"(["video","photo"])"));
    EXPECT_EQ(by_id["pixabay"]["available"], false) << "no key configured";
    EXPECT_EQ(by_id["fixture"]["available"], true);
    EXPECT_EQ(by_id["fixture"]["kinds"], Json::parse(R"(["video","photo","audio"])"));
    EXPECT_EQ(by_id["mirvane"]["kinds"], Json::parse(R"(["audio"])"));
    EXPECT_EQ(by_id["mirvane"]["available"], true) << "the site's own music needs no key";
    EXPECT_EQ(svc.log().find("secret-key"), std::string::npos);

    RunningService bare;
    Json plain = json_of(bare.client().Get("/api/stock"));
    ASSERT_EQ(plain["providers"].size(), 6u) << "the fixture is listed only where one is configured";
    // Without any keys each entry's flag must equal this test of its id: true for openverse and
    // mirvane, false for the rest, Pexels included.
    for (const auto& p : plain["providers"])
        EXPECT_EQ(p["available"], p["id"] == "openverse" || p["id"] == "mirvane") << p;
}

TEST(StockSearch, PagesThroughTheFixtureWithAddressesServedByTheSite) {
    Fixture fixture;
    RunningService svc({"--stock-fixture", fixture.dir()});
    auto first = search(svc, "fixture", "q=sea&kind=video&page=1&perPage=2");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    Json one = json_of(first);
    EXPECT_EQ(one["available"], true);
    EXPECT_EQ(one["hasMore"], true);
    // Counts the matches of the asked kind on all pages: sea1, sea2 and sea3. The photo seapic
    // also has "Sea" in its title but is not a video. With two to a page, page 1 leaves one over
    // and page 2 leaves none.
    EXPECT_EQ(one["total"], 3);
    EXPECT_EQ(ids(one), (std::vector<std::string>{"sea1", "sea2"}));
    Json two = json_of(search(svc, "fixture", "q=sea&kind=video&page=2&perPage=2"));
    EXPECT_EQ(ids(two), (std::vector<std::string>{"sea3"})) << "tags match too, ignoring case";
    EXPECT_EQ(two["hasMore"], false);
    EXPECT_EQ(ids(json_of(search(svc, "fixture", "q=sea&kind=photo&page=1&perPage=24"))),
              (std::vector<std::string>{"seapic"}));
    // The two words are found in different members, "calm" in sea1's title and "water" in its
    // tags. sea2 has the water tag too but nothing calm, so it drops out.
    EXPECT_EQ(ids(json_of(search(svc, "fixture", "q=calm+water&kind=video"))), (std::vector<std::string>{"sea1"}))
        << "every word must match; page and perPage have defaults";

    const Json& sea1 = one["items"][0];
    EXPECT_EQ(sea1["title"], "Calm sea");
    EXPECT_EQ(sea1["attributionRequired"], false);
    // sea2 sets both licence members itself, while sea1 leaves them out and is read as needing no
    // attribution.
    EXPECT_EQ(one["items"][1]["attributionRequired"], true);
    EXPECT_EQ(one["items"][1]["commercial"], false);
    // This file is 640 by 360 and its catalogue entry has no quality, unlike sea1's, which says
    // "hd".
    EXPECT_EQ(one["items"][1]["downloads"][0]["quality"], "small") << "a file without a quality is named by its size";
    std::string preview = sea1["preview"];
    // Stops the test on a mismatch, because the next step cuts the service's own address off the
    // front by its length and would otherwise ask for a meaningless path.
    ASSERT_EQ(preview, svc.base() + "/api/stock/fixture/files/sea1.jpg");
    auto picture = svc.client().Get(preview.substr(svc.base().size()));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status, 200);
    EXPECT_EQ(picture->body, "picture bytes");
    // The file holds the words "picture bytes", so the type cannot have been worked out from its
    // content.
    EXPECT_EQ(picture->get_header_value("content-type"), "image/jpeg");
    EXPECT_EQ(sea1["downloads"][0]["url"], svc.base() + "/api/stock/fixture/files/sea1-hd.mp4");

    // A name that merely begins like a real file's, an encoded "../x", and a name starting with a
    // dot: each gets the same 404.
    for (const char* path : {"/api/stock/fixture/files/catalogue.jsonx", "/api/stock/fixture/files/..%2Fx",
                             "/api/stock/fixture/files/.hidden"}) {
        auto r = svc.client().Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << path;
    }
}

TEST(StockSearch, RefusesBadSearchesWithASentence) {
    Fixture fixture;
    RunningService svc({"--stock-fixture", fixture.dir()});
    // In order: no kind, an unknown kind, a page below 1, one more than the 80 a page may hold, a
    // page that is no number, q given twice, and a text of 101 letters. The last row asks Pexels,
    // which has no key here, and still gets 400, so the kind is checked before the key.
    const std::pair<std::string, std::string> cases[] = {
        {"fixture/search?q=sea", "That search didn’t work."},
        {"fixture/search?q=sea&kind=film", "That search didn’t work."},
        {"fixture/search?q=sea&kind=video&page=0", "That search didn’t work."},
        {"fixture/search?q=sea&kind=video&perPage=81", "That search didn’t work."},
        {"fixture/search?q=sea&kind=video&page=x", "That search didn’t work."},
        {"fixture/search?q=sea&q=sky&kind=video", "That search didn’t work."},
        {"fixture/search?kind=video&q=" + std::string(101, 'a'), "That search is too long."},
        {"pexels/search?q=sea&kind=audio", "Pexels has no audio."},
    };
    for (const auto& [path, message] : cases) {
        auto r = svc.client().Get("/api/stock/" + path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 400) << path;
        EXPECT_EQ(json_of(r)["error"], message) << path;
    }
    // A library the site does not know is a missing path, 404, and not a bad search.
    auto unknown = search(svc, "nowhere", "q=sea&kind=video");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_TRUE(json_of(unknown)["error"].is_string());
}

TEST(StockSearch, AnswersFromTheCacheUntilItExpires) {
    Fixture fixture;
    RunningService svc({"--stock-fixture", fixture.dir()});
    auto first = search(svc, "fixture", "q=forest&kind=video");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->get_header_value("x-cache"), "miss");
    EXPECT_EQ(ids(json_of(first)), (std::vector<std::string>{"forest"}));
    // Changing the file behind the service's back is what tells a kept answer from a fresh one:
    // from here on "forest" means the cache and "forest2" means the catalogue was read again.
    write_text(fixture.folder / "catalogue.json",
               R"([{"id": "forest2", "kind": "video", "title": "Forest again", "files": []}])");
    auto again = search(svc, "fixture", "q=forest&kind=video");
    EXPECT_EQ(again->get_header_value("x-cache"), "hit");
    EXPECT_EQ(ids(json_of(again)), (std::vector<std::string>{"forest"}));
    // Also shows that the catalogue is read at search time, since the new entry is found without a
    // restart.
    EXPECT_EQ(ids(json_of(search(svc, "fixture", "q=forest&kind=video&perPage=5"))),
              (std::vector<std::string>{"forest2"}))
        << "another page size is another search";
    // Moves the service's clock on instead of waiting, far enough for the answer kept from the
    // first search to expire.
    svc.advance_clock(601);
    EXPECT_EQ(ids(json_of(search(svc, "fixture", "q=forest&kind=video"))), (std::vector<std::string>{"forest2"}));
}

TEST(StockSearch, AnAddressThatSearchesTooOftenIsAnswered429) {
    Fixture fixture;
    RunningService svc({"--stock-fixture", fixture.dir(), "--stock-searches-per-minute", "3"});
    // The same search each time, so the later ones can be answered from the cache and still count.
    // With a limit of 3, numbers 0 to 2 pass and the fourth is refused.
    for (int i = 0; i < 3; ++i) {
        auto r = search(svc, "fixture", "q=sea&kind=video");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << "search " << i;
    }
    auto refused = search(svc, "fixture", "q=sea&kind=video");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429);
    EXPECT_EQ(json_of(refused)["error"], "Too many searches for a moment. Try again shortly.");
    // The header has to be there, but its value is left open.
    EXPECT_FALSE(refused->get_header_value("retry-after").empty());
    // Asked while searches are still being refused, so a 200 shows that the list stands outside
    // the count.
    auto list = svc.client().Get("/api/stock");
    EXPECT_EQ(list->status, 200) << "the provider list is not a search";
    // Just over a minute on, the earlier searches no longer count against the address.
    svc.advance_clock(61);
    EXPECT_EQ(search(svc, "fixture", "q=sea&kind=video")->status, 200);
}

TEST(StockSearch, ALibraryWithoutItsKeyAnswersUnavailable) {
    RunningService svc;
    // Each library is paired with a kind it offers, because a kind it lacks would be refused with
    // 400 before the missing key came into it.
    for (const auto& [provider, kind] : {std::pair{"pexels", "video"}, std::pair{"pixabay", "photo"},
                                         std::pair{"freesound", "audio"}, std::pair{"jamendo", "audio"}}) {
        auto r = search(svc, provider, std::string("q=sea&kind=") + kind + "&page=1&perPage=24");
        ASSERT_TRUE(r);
        // A missing key is not an error for the caller: the status is 200, and the body says that
        // the library is unavailable and has no items.
        ASSERT_EQ(r->status, 200) << provider;
        Json body = json_of(r);
        EXPECT_EQ(body["available"], false);
        EXPECT_TRUE(body["items"].empty());
    }
}

// A canned Pexels answer: one video with two files of the same quality name and one elsewhere.
void pexels_stand_in(const std::string& path, int fd, const std::atomic<bool>&) {
    using test_support::StandInHttp;
    // Compares the start of the request path as it came, so it checks how the service rewrites a
    // search: "sea+waves" becomes "sea%20waves", perPage becomes per_page, and the members come in
    // this order. Anything may follow. Every other request gets the 500 that the failure checks
    // below rely on.
    if (path.rfind("/videos/search?query=sea%20waves&page=2&per_page=5", 0) != 0) {
        StandInHttp::send_all(fd, StandInHttp::answer(500, "Oops", "{}"));
        return;
    }
    // Of the four files, the two "hd" ones compete for one place and the "sd" one has a plain http
    // link. Page 2 at five a page reaches 10 of the 11 results, so there is more to come.
    const char* body = R"({"page": 2, "per_page": 5, "total_results": 11, "next_page": "x", "videos": [
      {"id": 77, "width": 3840, "height": 2160, "duration": 9, "url": "https://www.pexels.com/video/77/",
       "image": "https://images.pexels.com/77.jpg", "user": {"name": "Fay", "url": "https://www.pexels.com/@fay"},
       "video_files": [
         {"quality": "hd", "file_type": "video/mp4", "width": 1280, "height": 720, "link": "https://videos.pexels.com/77-720.mp4"},
         {"quality": "hd", "file_type": "video/mp4", "width": 1920, "height": 1080, "link": "https://videos.pexels.com/77-1080.mp4"},
         {"quality": "uhd", "file_type": "video/mp4", "width": 3840, "height": 2160, "link": "https://videos.pexels.com/77-2160.mp4"},
         {"quality": "sd", "file_type": "video/mp4", "width": 640, "height": 360, "link": "http://videos.pexels.com/plain.mp4"}]}]})";
    StandInHttp::send_all(fd, StandInHttp::answer(200, "OK", body, "Content-Type: application/json\r\n"));
}

// Searches wait on other servers for up to 15 s; however many wait at once, sign-in, discovery and
// the drive are still answered.
TEST(StockSearch, SearchesWaitingOnASlowLibraryLeaveTheServiceAnswering) {
    using test_support::StandInHttp;
    std::atomic<bool> release{false};
    StandInHttp pexels([&release](const std::string&, int fd, const std::atomic<bool>& stopping) {
        while (!release && !stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        StandInHttp::send_all(fd, StandInHttp::answer(500, "Oops", "{}"));
    });
    test_support::TempFolder keys;
    write_text(keys / "keys.json", R"({"pexels": "k"})");
    // The raised search limit keeps the 40 searches below from being answered 429, which would
    // leave too few waiting at the library.
    RunningService svc({"--stock-keys", keys / "keys.json", "--stock-base",
                        "pexels=http://127.0.0.1:" + std::to_string(pexels.port()), "--stock-searches-per-minute",
                        "1000"});
    std::vector<std::thread> searches;
    // Each thread searches for a different word, slow0 to slow39, so no search can be answered
    // from the cache of another.
    for (int i = 0; i < 40; ++i)
        searches.emplace_back([&svc, i] { search(svc, "pexels", "q=slow" + std::to_string(i) + "&kind=video"); });
    // The library is given every search the service will send it at once: 16, while the rest wait
    // their turn. Those 16 hold their workers until released, so a count beyond 16 while the
    // service answers discovery would show searches sent past the limit.
    EXPECT_TRUE(test_support::wait_until([&] { return pexels.requests() >= 16; }, "16 searches at the library"));
    // Asked while the library still holds its requests; the answer is kept and checked after the
    // threads are joined.
    auto discovery = svc.client().Get("/.well-known/openid-configuration");
    EXPECT_EQ(pexels.requests(), 16);
    // Has to come before the joins, since the searches cannot finish while the library holds them.
    release = true;
    // Joined before the ASSERT below, which returns from the test on failure: destroying a thread
    // that was not joined would end the whole program.
    for (auto& t : searches) t.join();
    ASSERT_TRUE(discovery);
    EXPECT_EQ(discovery->status, 200);
}

TEST(StockSearch, AskingPexelsGivesOneAnswerShapeAndAFailureIs502) {
    test_support::StandInHttp pexels(pexels_stand_in);
    test_support::TempFolder keys;
    write_text(keys / "keys.json", R"({"pexels": "k", "pixabay": "k"})");
    RunningService svc({"--stock-keys", keys / "keys.json", "--stock-base",
                        "pexels=http://127.0.0.1:" + std::to_string(pexels.port()), "--stock-base",
                        "pixabay=http://127.0.0.1:1"});
    auto r = search(svc, "pexels", "q=sea+waves&kind=video&page=2&perPage=5");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    Json body = json_of(r);
    EXPECT_EQ(body["hasMore"], true);
    EXPECT_EQ(body["total"], 11);
    ASSERT_EQ(body["items"].size(), 1u);
    const Json& item = body["items"][0];
    // The library's id is the number 77; the site's answer carries ids as strings.
    EXPECT_EQ(item["id"], "77");
    EXPECT_EQ(item["author"], "Fay");
    EXPECT_EQ(item["preview"], "https://images.pexels.com/77.jpg");
    EXPECT_EQ(item["sourceUrl"], "https://www.pexels.com/video/77/");
    // Between the two "hd" files the 1920 by 1080 one stays and the 1280 by 720 one goes. The "sd"
    // file is left out altogether because its link is not https, so two of four remain.
    Json expected = Json::parse(R"([
      {"url": "https://videos.pexels.com/77-1080.mp4", "quality": "hd", "width": 1920, "height": 1080, "format": "video/mp4"},
      {"url": "https://videos.pexels.com/77-2160.mp4", "quality": "uhd", "width": 3840, "height": 2160, "format": "video/mp4"}])");
    EXPECT_EQ(item["downloads"], expected) << "one file per quality, https only";

    auto failing = search(svc, "pexels", "q=storm&kind=video");
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->status, 502);
    EXPECT_EQ(json_of(failing)["error"], "Pexels didn’t answer.");
    auto unreachable = search(svc, "pixabay", "q=storm&kind=photo");
    ASSERT_TRUE(unreachable);
    EXPECT_EQ(unreachable->status, 502);
    // Read after the first failed "storm" search. Repeating that search has to raise the count by
    // exactly one; a kept failure would leave it unchanged.
    int asked = pexels.requests();
    EXPECT_EQ(search(svc, "pexels", "q=storm&kind=video")->status, 502);
    EXPECT_EQ(pexels.requests(), asked + 1) << "failures are not cached";
}

// Numbers no library means (beyond what the service counts in, or files whose size in pixels
// overflows) are read as none, for every library's reader, instead of wrapping round or stopping
// the service.
TEST(StockSearch, AbsurdNumbersInALibrarysAnswerAreReadAsNone) {
    struct Case {
        const char* provider;
        const char* kind;
        const char* answer;
    };
    // The signed 64-bit limit is about 9.2e18. 1e300 and 1e19 are past it as they stand, and
    // 18446744073709551615 is the largest unsigned value, which would wrap to -1. In the Pexels
    // row each side of 10000000000 fits, but the product, 1e20, does not, and choosing between two
    // files of one quality needs such a size.
    const Case cases[] = {
        {"pexels", "video", R"({"total_results": 1e300, "videos": [{"id": 1, "width": 1e300, "height": -1e300,
            "video_files": [{"quality": "hd", "width": 10000000000, "height": 10000000000, "link": "https://v.test/a.mp4"},
                            {"quality": "hd", "width": 20000000000, "height": 20000000000, "link": "https://v.test/b.mp4"}]}]})"},
        {"pixabay", "photo", R"({"totalHits": 18446744073709551615, "hits": [{"id": 2, "imageWidth": 1e19}]})"},
        {"openverse", "audio", R"({"result_count": -1e200, "page_count": 1e200, "results": [{"id": "3", "duration": 1e30}]})"},
        {"freesound", "audio", R"({"count": 1e25, "results": [{"id": 4, "duration": 1e25}]})"},
        {"jamendo", "audio", R"({"headers": {"results_fullcount": 1e40}, "results": [{"id": "5", "duration": -1e40}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        std::string answer = c.answer;
        // Takes its own copy of the text and gives it for any path, so this test does not depend
        // on how each library's address is built.
        test_support::StandInHttp library([answer](const std::string&, int fd, const std::atomic<bool>&) {
            using test_support::StandInHttp;
            StandInHttp::send_all(fd, StandInHttp::answer(200, "OK", answer, "Content-Type: application/json\r\n"));
        });
        test_support::TempFolder keys;
        // Builds a keys file with one member, such as {"pexels": "k"}. Openverse gets one too,
        // though it needs none, which keeps the loop the same for each row.
        write_text(keys / "keys.json", std::string(R"({")") + c.provider + R"(": "k"})");
        RunningService svc({"--stock-keys", keys / "keys.json", "--stock-base",
                            std::string(c.provider) + "=http://127.0.0.1:" + std::to_string(library.port())});
        auto r = search(svc, c.provider, std::string("q=sea&kind=") + c.kind);
        ASSERT_TRUE(r) << "the service answered";
        ASSERT_EQ(r->status, 200) << r->body;
        Json body = json_of(r);
        // The total is the library's own number, so it reads as 0 even though one item is listed.
        EXPECT_EQ(body["total"], 0);
        EXPECT_EQ(body["hasMore"], false);
        // The item itself must survive: an unusable number costs that number and not the entry.
        ASSERT_EQ(body["items"].size(), 1u);
        for (const char* number : {"width", "height", "duration"}) {
            // The member may be left out altogether. Where it is given, it must not be negative,
            // which is how a wrapped value or an accepted -1e300 would show.
            if (body["items"][0].contains(number)) {
                EXPECT_GE(body["items"][0][number].get<std::int64_t>(), 0) << number;
            }
        }
    }
}

// One odd item in a library's answer (or in the fixture catalogue) costs at most that item: the
// search still answers 200 with the rest. Each row is the answer, then members of the site's page
// (as JSON pointers) and what they must hold.
TEST(StockSearch, AnItemOfAnOddShapeCostsOnlyThatItem) {
    struct Case {
        const char* provider;
        const char* kind;
        const char* answer;
        // A JSON object whose names are pointers into the site's page: "/items/0/id" is the id of
        // the first item.
        const char* expected;
    };
    // In the Pixabay row 4000000000 times 4000000000 is 1.6e19; wrapped into a signed 64-bit
    // number it would be negative, and the 10 by 10 file would count as larger. In the fixture row
    // "yes" and 1 are neither true nor false, so a and b go and the total is 1. The null in c is
    // read like a missing member, which gives the defaults.
    const Case cases[] = {
        // Jamendo's tags are an object of lists; anything else is read as no tags.
        {"jamendo", "audio", R"({"results": [{"musicinfo": {"tags": 1}}]})", R"({"/items/0/tags": []})"},
        {"jamendo", "audio", R"({"results": [{"id": "1", "musicinfo": {"tags": "calm"}},
            {"id": "2", "musicinfo": {"tags": {"genres": ["ambient"], "vartags": "calm"}}}]})",
         R"({"/items/0/id": "1", "/items/0/tags": [], "/items/1/tags": ["ambient"]})"},
        {"jamendo", "audio", R"({"results": [{"id": "1", "musicinfo": {"tags": ["calm"]}}]})", R"({"/items/0/tags": []})"},
        {"jamendo", "audio", R"({"results": [{"id": "1", "musicinfo": {"tags": null}}]})", R"({"/items/0/tags": []})"},
        // A video's size is its largest file's, even where width times height passes 64 bits.
        {"pixabay", "video", R"({"hits": [{"id": 7, "videos": {
            "tiny": {"url": "https://v.test/t.mp4", "width": 10, "height": 10},
            "large": {"url": "https://v.test/l.mp4", "width": 4000000000, "height": 4000000000}}}]})",
         R"({"/items/0/width": 4000000000, "/items/0/height": 4000000000})"},
        // The fixture's licence members are true or false; an entry with another is left out.
        {"fixture", "video", R"([{"id": "a", "kind": "video", "attributionRequired": "yes"},
            {"id": "b", "kind": "video", "commercial": 1}, {"id": "c", "kind": "video", "attributionRequired": null}])",
         R"({"/total": 1, "/items/0/id": "c", "/items/0/attributionRequired": false, "/items/0/commercial": true})"},
    };
    std::mutex answer_lock;
    std::string answer;
    test_support::StandInHttp library([&](const std::string&, int fd, const std::atomic<bool>&) {
        using test_support::StandInHttp;
        std::lock_guard lock(answer_lock);
        StandInHttp::send_all(fd, StandInHttp::answer(200, "OK", answer, "Content-Type: application/json\r\n"));
    });
    // One folder serves twice, for the keys and as the fixture. It has no catalogue when the
    // service starts; the loop writes one before each search.
    test_support::TempFolder folder;
    write_text(folder / "keys.json", R"({"jamendo": "k", "pixabay": "k"})");
    std::string base = "=http://127.0.0.1:" + std::to_string(library.port());
    RunningService svc({"--stock-keys", folder / "keys.json", "--stock-fixture", folder.path(), "--stock-base",
                        "jamendo" + base, "--stock-base", "pixabay" + base});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        {
            std::lock_guard lock(answer_lock);
            answer = c.answer;
        }
        write_text(folder / "catalogue.json", c.answer);
        // Past the cache, so that every row is read afresh.
        svc.advance_clock(3600);
        // Sends no q at all, so the kind alone is enough for a search and every item of that kind
        // is a match.
        auto r = search(svc, c.provider, std::string("kind=") + c.kind);
        ASSERT_TRUE(r) << "the service answered";
        EXPECT_EQ(r->status, 200) << r->body;
        // Goes on to the next row instead of parsing a body that is not a page of items, so one
        // failing row does not hide the others.
        if (r->status != 200) continue;
        Json body = json_of(r);
        Json expected = Json::parse(c.expected);
        // A pointer to something the page does not have gives null from this lookup, so a missing
        // item fails the comparison and does not throw.
        for (const auto& [pointer, value] : expected.items())
            EXPECT_EQ(body[Json::json_pointer(pointer)], value) << pointer;
    }
}

}  // namespace

namespace {

// What ffprobe reads of a file: "codec_name,sample_rate,channels,duration" of its first stream.
std::string probed(const std::string& path) {
    // Needs ffprobe at this fixed path. The csv form with p=0 prints the values without a section
    // name, so a file gives one line that can be compared as a whole.
    auto r = test_support::run_child({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                      "stream=codec_name,sample_rate,channels,duration", "-of", "csv=p=0", path},
                                     {"PATH=/usr/bin:/bin"}, std::chrono::seconds(120));
    // The failure is returned as text, so it turns up in the caller's comparison as a value that
    // fits no track.
    if (r.exit_code != 0) return "ffprobe failed";
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
    return r.out;
}

}  // namespace

TEST(StockOwnMusic, FindsTracksByMoodGenreOrTitlePageByPage) {
    RunningService svc;
    struct Case {
        const char* query;
        std::vector<std::string> ids;
        bool has_more;
    };
    // The ids are listed in the order the site gives them, which stays the same across pages:
    // "calm" has two tracks, one on each page of one. Moods, genres and titles are all searched,
    // ignoring case. "calm pop" finds nothing, because no single track has both words, and that is
    // still a 200.
    const Case cases[] = {
        {"q=calm&kind=audio&page=1&perPage=1", {"morning-haze"}, true},
        {"q=calm&kind=audio&page=2&perPage=1", {"slow-tide"}, false},
        {"q=ambient&kind=audio", {"morning-haze", "open-sky"}, false},
        {"q=Night+DRIVE&kind=audio", {"night-drive"}, false},
        {"q=upbeat+pop&kind=audio", {"city-lights"}, false},
        {"q=calm+pop&kind=audio", {}, false},
        {"q=&kind=audio&perPage=80", {"morning-haze", "slow-tide", "city-lights", "night-drive", "sunny-steps",
                                      "heartbeat", "paper-kites", "open-sky"}, false},
    };
    for (const auto& c : cases) {
        auto r = search(svc, "mirvane", c.query);
        ASSERT_TRUE(r) << c.query;
        ASSERT_EQ(r->status, 200) << c.query << ": " << r->body;
        Json body = json_of(r);
        EXPECT_EQ(body["available"], true) << c.query;
        EXPECT_EQ(ids(body), c.ids) << c.query;
        EXPECT_EQ(body["hasMore"], c.has_more) << c.query;
    }
    // Refused as a bad search, the same way as asking Pexels for audio.
    EXPECT_EQ(search(svc, "mirvane", "q=calm&kind=video")->status, 400) << "the site's own library holds only music";

    Json calm = json_of(search(svc, "mirvane", "q=calm&kind=audio&perPage=1"));
    // Both calm tracks are counted although the page holds one.
    EXPECT_EQ(calm["total"], 2);
    const Json& haze = calm["items"][0];
    EXPECT_EQ(haze["title"], "Morning Haze");
    EXPECT_EQ(haze["mood"], "calm");
    EXPECT_EQ(haze["genre"], "ambient");
    EXPECT_EQ(haze["tags"], Json::parse(R"(["calm","ambient"])")) << "the program reads the mood from the first tags";
    EXPECT_EQ(haze["bpm"], 72);
    EXPECT_EQ(haze["author"], "Mirvane");
    EXPECT_EQ(haze["provider"], "mirvane");
    EXPECT_EQ(haze["duration"], 6);
    EXPECT_EQ(haze["attributionRequired"], false);
    EXPECT_EQ(haze["commercial"], true);
    // Built from the running service's own address, since preview and download both have to name
    // the same file there.
    std::string url = svc.base() + "/api/stock/mirvane/files/morning-haze.wav";
    EXPECT_EQ(haze["previewSound"], url);
    EXPECT_EQ(haze["downloads"], Json::parse(R"([{"url":")" + url + R"(","quality":"original","format":"wav"}])"));

    // Replaces just the front of the address; the path after it stays as it was. Searching for
    // "haze" finds the track by one word of its title.
    RunningService named({"--stock-files-base", "https://music.example"});
    Json moved = json_of(search(named, "mirvane", "q=haze&kind=audio"));
    EXPECT_EQ(moved["items"][0]["previewSound"], "https://music.example/api/stock/mirvane/files/morning-haze.wav")
        << "a test build names the files under the address it is told";
}

TEST(StockOwnMusic, ServesEachTrackAsRealAudioOfItsLength) {
    RunningService svc;
    // A page of 80 takes in the whole library, so the loop below reaches each of its eight tracks.
    Json all = json_of(search(svc, "mirvane", "q=&kind=audio&perPage=80"));
    ASSERT_EQ(all["items"].size(), 8u);
    test_support::TempFolder folder;
    // A set keeps equal bodies once, so two tracks with the same sound would leave fewer than
    // eight entries at the end.
    std::set<std::string> bodies;
    for (const auto& item : all["items"]) {
        std::string url = item["downloads"][0]["url"];
        // The front of the address is cut off because the client already knows the host and needs
        // the path alone.
        auto file = svc.client().Get(url.substr(svc.base().size()));
        ASSERT_TRUE(file) << url;
        ASSERT_EQ(file->status, 200) << url;
        EXPECT_EQ(file->get_header_value("content-type"), "audio/wav");
        bodies.insert(file->body);
        std::string path = folder / (item["id"].get<std::string>() + ".wav");
        write_text(path, file->body);
        // The length promised in the search has to be the file's real one. A duration of 6 expects
        // "pcm_s16le,22050,1,6.000000": 16-bit mono at 22050 samples a second, so 132300 samples,
        // with not even a fraction of a second over.
        std::string seconds = std::to_string(item["duration"].get<int>());
        EXPECT_EQ(probed(path), "pcm_s16le,22050,1," + seconds + ".000000") << url;
    }
    EXPECT_EQ(bodies.size(), 8u) << "every track sounds different";
    // A track without its ending, a track that does not exist, an encoded step to the folder
    // above, and an ending without a track: none of them names a file.
    for (const char* path : {"/api/stock/mirvane/files/morning-haze", "/api/stock/mirvane/files/nothing.wav",
                             "/api/stock/mirvane/files/..%2Fmorning-haze.wav", "/api/stock/mirvane/files/.wav"}) {
        auto r = svc.client().Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << path;
    }
}
