// The refresh of every connected account into the posts cache, with platform answers from a
// transport the test scripts, and the thumbnails it keeps in social-thumbs, fetched from a small
// picture server reached through the program's test seam.
#include <filesystem>

#include "net/net.hpp"
#include "social/insights/refresh.hpp"
#include "social/insights/thumbs.hpp"
#include "social/social_world.hpp"
#include "support/stand_in_http.hpp"

namespace social_test {
namespace {

namespace fs = std::filesystem;

// Answers by the request's path: an X timeline per user id, everything else 404.
struct ScriptedPlatforms {
    // Held by the transport for each request and by RefreshWorld's answer() and asked(), so a test
    // can change answers or read the request list without racing a request in progress.
    std::mutex lock;
    // The transport walks the map in key order and takes the first prefix that fits. The keys
    // RefreshWorld writes end in "/tweets", so "/2/users/1/tweets" cannot also catch a request for
    // user 11.
    std::map<std::string, PlatformAnswer> answers;  // path prefix -> answer
    std::vector<std::string> asked;

    // The returned function keeps a pointer to this object, so it must not be called after the
    // object is gone. The mutex member already prevents copying or moving, which would leave that
    // pointer behind.
    Transport transport() {
        return [this](const PlatformRequest& r, const ControlChannel*) -> Result<PlatformAnswer, TransportFailure> {
            std::lock_guard hold(lock);
            asked.push_back(r.url);
            std::string path = r.url.substr(r.url.find('/', r.url.find("://") + 3));
            for (const auto& [prefix, answer] : answers)
                if (path.rfind(prefix, 0) == 0) return answer;
            return PlatformAnswer{.status = 404, .headers = {}, .body = "{}"};
        };
    }
};

// The picture address is one the link check refuses at once, so no refresh here reaches a network.
std::string timeline(const std::string& id, const std::string& picture = "https://thumbs.localhost/a.jpg") {
    // The media key "m" + id appears both in the tweet's attachments and in the includes, which is
    // what ties the picture to the tweet. The type must stay "video", because a tweet with other
    // media is dropped unless its id is already known.
    nlohmann::json body = {
        {"data", {{{"id", id}, {"text", "clip " + id}, {"attachments", {{"media_keys", {"m" + id}}}},
                   {"public_metrics", {{"like_count", 5}}}}}},
        {"includes", {{"media", {{{"media_key", "m" + id}, {"type", "video"}, {"preview_image_url", picture}}}}}}};
    return body.dump();
}

// A state with saved X accounts, their credentials and the scripted transport. The id "1" gives
// the account key "x:1", the handle "@user1" and the token "token-1".
struct RefreshWorld {
    StateInFolder world;
    ScriptedPlatforms platforms;

    explicit RefreshWorld(const std::vector<std::string>& x_ids) {
        std::vector<Account> accounts;
        for (const std::string& id : x_ids) {
            Account a = account("x:" + id, Platform::x);
            a.handle = "@user" + id;
            accounts.push_back(a);
            EXPECT_TRUE(store_credential(*world.state, a.key, {.access_token = "token-" + id}).ok());
        }
        EXPECT_TRUE(save_accounts(*world.state, accounts).ok());
        // Installed on the state itself, so whatever the refresh sends through state->net ends up
        // in ScriptedPlatforms and is counted by asked().
        world.state->net.transport = platforms.transport();
    }
    void answer(const std::string& id, long status, std::string body) {
        std::lock_guard hold(platforms.lock);
        // Assignment replaces an earlier answer for the same user, which lets a test turn a
        // working account into a failing one between two refreshes.
        platforms.answers["/2/users/" + id + "/tweets"] = PlatformAnswer{.status = status, .headers = {}, .body = std::move(body)};
    }
    // Returns a copy taken under the lock, so the caller can go through it while further requests
    // are recorded.
    std::vector<std::string> asked() {
        std::lock_guard hold(platforms.lock);
        return platforms.asked;
    }
};

TEST(SocialRefresh, EachChosenAccountIsFetchedInTurnAndMergedWithItsTime) {
    struct Case {
        const char* name;
        std::optional<std::string> only;
        std::vector<std::string> refreshed;
    };
    // In the last case the chosen key matches no account. The refresh must then do nothing at all,
    // neither falling back to every account nor failing.
    const std::vector<Case> cases = {
        {"every account", std::nullopt, {"x:1", "x:2"}},
        {"one account", "x:2", {"x:2"}},
        {"a key no account has", "x:3", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefreshWorld w({"1", "2"});
        w.answer("1", 200, timeline("11"));
        w.answer("2", 200, timeline("21"));
        // The clock is set by hand so that the time stored for each account can be compared
        // exactly.
        w.world.waits.now = 1'800'000'000;
        PostCache cache = refresh_posts(*w.world.state, c.only);
        std::vector<std::string> refreshed, posts, asked;
        for (const auto& [key, at] : cache.refreshed) {
            refreshed.push_back(key);
            EXPECT_EQ(at, 1'800'000'000);
        }
        for (const Post& p : cache.posts) posts.push_back(p.account + " " + p.key);
        EXPECT_EQ(refreshed, c.refreshed);
        std::vector<std::string> expected_posts;
        // Builds the expected "account post-key" pair: for "x:2" the part after the prefix is "2",
        // the scripted tweet is "21", and the result is "x:2 x:21".
        for (const std::string& key : c.refreshed) expected_posts.push_back(key + " x:" + key.substr(2) + "1");
        EXPECT_EQ(posts, expected_posts);
        // One request for each refreshed account, so an account that was not chosen is not asked
        // about either.
        EXPECT_EQ(w.asked().size(), c.refreshed.size());
        // What was answered is what was saved.
        w.world.restart();
        EXPECT_EQ(load_post_cache(*w.world.state), cache);
    }
}

TEST(SocialRefresh, AFailingAccountKeepsItsPostsAndTimeAndGetsTheMessageAsItsNote) {
    RefreshWorld w({"1", "2"});
    w.world.waits.now = 1000;
    w.answer("1", 200, timeline("11"));
    w.answer("2", 200, timeline("21"));
    (void)refresh_posts(*w.world.state, std::nullopt);

    // The clock moves between rounds so that a kept time (1000) can be told from a fresh one
    // (9000).
    w.world.waits.now = 9000;
    w.answer("1", 401, R"({"title":"Unauthorized"})");
    PostCache after = refresh_posts(*w.world.state, std::nullopt);
    EXPECT_EQ(after.notes, (std::map<std::string, std::string>{{"x:1", "Connect your X account again."}}));
    // x:1 failed and stays at 1000, while x:2 moves to 9000. One account's failure neither stops
    // the others nor counts as a refresh of its own.
    EXPECT_EQ(after.refreshed, (std::map<std::string, std::int64_t>{{"x:1", 1000}, {"x:2", 9000}}));
    ASSERT_EQ(after.posts.size(), 2u);
    // Two rounds have run, yet the first post holds a single history entry.
    EXPECT_EQ(after.posts[0].history.size(), 1u);

    // A later success without a note clears it; a plan note replaces it.
    w.world.waits.now = 20000;
    w.answer("1", 200, timeline("11"));
    // No answer is scripted for looking tweets up by id, so a fallback after this 403 would meet
    // the 404 and the account still ends with the plan note.
    w.answer("2", 403, R"({"title":"Forbidden"})");
    PostCache later = refresh_posts(*w.world.state, std::nullopt);
    EXPECT_EQ(later.notes, (std::map<std::string, std::string>{
                               {"x:2", "Your X API plan doesn't include post numbers. Posting still works."}}));
    EXPECT_EQ(later.refreshed.at("x:1"), 20000);
}

TEST(SocialRefresh, WithNoAccountsTheCacheIsAnsweredAsItWas) {
    RefreshWorld w({});
    // The stored entries belong to an account that no longer exists. Equality below shows that the
    // refresh does not prune them when there is nothing to fetch.
    PostCache stored{.refreshed = {{"gone:1", 5}}, .notes = {{"gone:1", "old"}}};
    save_post_cache(*w.world.state, stored);
    EXPECT_EQ(refresh_posts(*w.world.state, std::nullopt), stored);
    EXPECT_TRUE(w.asked().empty());
}

// A picture server on 127.0.0.1 that the seam puts behind pics.example.com.
struct PictureServer {
    std::mutex lock;
    std::map<std::string, std::string> answers;  // path -> whole HTTP answer
    std::vector<std::string> paths;
    // Declared after the lock, the answers and the paths because its handler uses them: members
    // are destroyed in reverse order, so the server goes before the data it reads.
    test_support::StandInHttp http{[this](const std::string& path, int fd, const std::atomic<bool>&) {
        std::string answer;
        {
            std::lock_guard hold(lock);
            paths.push_back(path);
            auto it = answers.find(path);
            answer = it == answers.end() ? test_support::StandInHttp::answer(404, "Not Found", "") : it->second;
        }
        // Sent from a local copy after the lock is released, so a large body on its way out does
        // not block serve() or requests().
        test_support::StandInHttp::send_all(fd, answer);
    }};

    PictureServer() {
        NetTestSeam seam;
        seam.loopback_hosts["pics.example.com"] = http.port();
        // Both names lead to the same port, so if a redirect to the second host were followed, the
        // request would show up in paths.
        seam.loopback_hosts["other.example.com"] = http.port();
        set_net_test_seam(seam);
    }
    // The seam is set through a free function and outlives this object, so it has to be cleared
    // here or a later test would still map these hosts to a closed port. Two of these servers at
    // once would overwrite each other's seam.
    ~PictureServer() { set_net_test_seam({}); }

    void serve(const std::string& path, const std::string& body) {
        std::lock_guard hold(lock);
        // The header says image/jpeg whatever the body holds, so a test that serves a web page
        // shows that the bytes decide and not the declared type.
        answers[path] = test_support::StandInHttp::answer(200, "OK", body, "Content-Type: image/jpeg\r\n");
    }
    void serve_raw(const std::string& path, std::string answer) {
        std::lock_guard hold(lock);
        answers[path] = std::move(answer);
    }
    std::size_t requests() {
        std::lock_guard hold(lock);
        return paths.size();
    }
};

// Filler behind a JPEG signature. The length is exact from 4 bytes up; below that the signature
// still goes in whole, so jpeg(3) is 4 bytes long.
std::string jpeg(std::size_t size) {
    std::string bytes(size, 'x');
    bytes.replace(0, 4, "\xFF\xD8\xFF\xE0");
    return bytes;
}

// With the error code passed in, a folder that does not exist reads as an empty list instead of
// throwing. The names are sorted because directory order is unspecified.
std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SocialThumbnails, OnlyAPictureWithinTheLimitIsKeptAndNothingElseIsLeftBehind) {
    struct Case {
        const char* name;
        std::string body;
        bool kept;
    };
    // The limit is inclusive: kPictureLimit bytes are kept and one more is refused. The "1234" in
    // the WebP body sits where RIFF holds its length, so recognition does not depend on a true
    // length there.
    const std::vector<Case> cases = {
        {"a JPEG of exactly 8 MiB", jpeg(kPictureLimit), true},
        {"one byte more", jpeg(kPictureLimit + 1), false},
        {"a PNG", std::string("\x89PNG\r\n\x1A\n", 8) + "rest", true},
        {"a WebP", "RIFF1234WEBPVP8 ", true},
        {"a page instead of a picture", "<html>not a picture</html>", false},
        {"an empty answer", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateInFolder world;
        PictureServer pics;
        pics.serve("/p.jpg", c.body);
        auto path = cache_social_image(*world.state, "https://pics.example.com/p.jpg");
        EXPECT_EQ(path.has_value(), c.kept);
        auto files = files_in(world.state->thumbs_folder);
        if (c.kept) {
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(*path, world.state->thumbs_folder + "/" + files[0]);
            // The file name is 64 characters plus a four-character ending, the same for the PNG
            // and the WebP as for the JPEG.
            EXPECT_EQ(files[0].size(), 64u + 4u);
            EXPECT_EQ(test_support::read_text(*path), c.body);
        } else {
            // Also catches a partly written file left in the folder after a refused download.
            EXPECT_TRUE(files.empty()) << files.size();
        }
    }
}

TEST(SocialThumbnails, RefusedAddressesAreNeverAskedFor) {
    const std::vector<std::string> addresses = {
        "https://pics.example.com:8443/p.jpg",
        "http://pics.example.com/p.jpg",
        "https://localhost/p.jpg",
        "https://pics.example.com/redirect.jpg",  // sends the client on to a plain http address
    };
    StateInFolder world;
    PictureServer pics;
    // A good picture waits at /p.jpg, so a refusal below comes from the address and not from a
    // missing file.
    pics.serve("/p.jpg", jpeg(10));
    pics.serve_raw("/redirect.jpg", test_support::StandInHttp::answer(
                                        302, "Found", "", "Location: http://other.example.com/p.jpg\r\n"));
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(cache_social_image(*world.state, address).has_value());
    }
    // The port, the plain http scheme and the localhost name are each refused before a connection
    // is made. The fourth address is acceptable, so it is fetched once, and its redirect target is
    // then refused.
    EXPECT_EQ(pics.requests(), 1u);  // only the redirecting address itself
    EXPECT_TRUE(files_in(world.state->thumbs_folder).empty());
}

TEST(SocialThumbnails, AKeptPictureIsServedFromDiskAndAMissingOneIsTriedAgain) {
    StateInFolder world;
    PictureServer pics;
    const std::string address = "https://pics.example.com/p.jpg";
    EXPECT_FALSE(cache_social_image(*world.state, address).has_value());  // 404
    pics.serve("/p.jpg", jpeg(10));
    auto first = cache_social_image(*world.state, address);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(cache_social_image(*world.state, address), first);
    // The 404 is the first request and the successful fetch the second; the repeated call is
    // answered from disk. A failure is not remembered, or the second request would not have
    // happened.
    EXPECT_EQ(pics.requests(), 2u);
    // A picture already on disk is answered without the address being looked at.
    test_support::write_text(world.state->thumbs_folder + "/" +
                                 fs::path(*cache_social_image(*world.state, address)).filename().string(),
                             jpeg(3));
    EXPECT_EQ(pics.requests(), 2u);
}

TEST(SocialThumbnails, WhatSitsUnderAPicturesNameWithoutBeingOneIsReplaced) {
    StateInFolder world;
    PictureServer pics;
    pics.serve("/p.jpg", jpeg(10));
    const std::string address = "https://pics.example.com/p.jpg";
    auto path = *cache_social_image(*world.state, address);
    // A link to a file elsewhere and a file that is not a picture are both fetched afresh.
    test_support::write_text(world.folder / "secret.txt", "\xFF\xD8\xFF secret");
    // Round 0 puts a link under the picture's name, round 1 a plain file of garbage.
    for (int round = 0; round < 2; ++round) {
        // create_symlink fails when its path already exists, so the picture kept earlier has to go
        // first.
        fs::remove(path);
        if (round == 0) fs::create_symlink(world.folder / "secret.txt", path);
        else test_support::write_text(path, "garbage");
        EXPECT_EQ(cache_social_image(*world.state, address), path);
        // The linked file begins with JPEG bytes, so a check that followed the link would accept
        // it as a picture. The link itself has to be noticed and replaced by a regular file.
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_EQ(test_support::read_text(path), jpeg(10));
    }
    // Had the new picture been written through the link, this file would now hold its bytes.
    EXPECT_EQ(test_support::read_text(world.folder / "secret.txt"), "\xFF\xD8\xFF secret");
}

TEST(SocialThumbnails, TheRefreshKeepsMissingThumbnailsOfEveryPost) {
    StateInFolder world;
    PictureServer pics;
    pics.serve("/shared.jpg", jpeg(10));
    Account a = account("x:1", Platform::x);
    PostCache cache;
    merge_fetched_posts(cache, a,
                        {{.remote_id = "1", .thumb_url = "https://pics.example.com/shared.jpg"},
                         {.remote_id = "2", .thumb_url = "https://pics.example.com/shared.jpg"},
                         {.remote_id = "3", .thumb_url = "https://pics.example.com/missing.jpg"},
                         {.remote_id = "4"}},
                        1);
    // cache_post_thumbnails receives just the state and works on the stored cache, so the merged
    // posts must be saved before the call and loaded again after it.
    save_post_cache(*world.state, cache);
    cache_post_thumbnails(*world.state);
    PostCache after = load_post_cache(*world.state);
    ASSERT_TRUE(after.posts[0].thumb.has_value());
    EXPECT_EQ(after.posts[1].thumb, after.posts[0].thumb);
    EXPECT_FALSE(after.posts[2].thumb.has_value());
    EXPECT_FALSE(after.posts[3].thumb.has_value());
    // Four posts cost two requests: posts 1 and 2 share an address, post 3 gets a 404, and post 4
    // has no address to ask for.
    EXPECT_EQ(pics.requests(), 2u);  // the shared picture once, the missing one once
    cache_post_thumbnails(*world.state);
    EXPECT_EQ(pics.requests(), 3u);  // only the missing one again
}

}  // namespace
}  // namespace social_test
