/*
 * Checks storing a project's thumbnail, which arrives as raw bytes with the project id in a
 * header. The image goes into the cache folder as a .jpg file named by the id, and both the save
 * answer and the recent list report its path once it exists.
 */
#include "harness.hpp"

using namespace mirvane_test;

namespace {

Bytes jpeg_of_size(std::size_t n) {
    Bytes b(n, 0x11);
    // The first two bytes are the JPEG start marker. The size checks let the helper also make
    // inputs too short to hold it.
    if (n > 0) b[0] = 0xFF;
    if (n > 1) b[1] = 0xD8;
    return b;
}

}  // namespace

TEST(SaveProjectThumb, StoresJpegsUpToTwoMebibytesAndRefusesTheRest) {
    World w;
    const std::map<std::string, std::string> header{{"x-project", "p1"}};
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    struct Case { const char* what; std::variant<nlohmann::json, Bytes> body; std::map<std::string, std::string> headers; std::string failure; };
    // The order of the rows matters: the two-byte image is the last one accepted, so the check
    // after the loop can tell whether a later refusal changed the file. The "no header" row sends
    // a PNG and still fails on the project, which shows that the id is checked before the image.
    const Case cases[] = {
        {"exactly 2 MiB", jpeg_of_size(2'097'152), header, "ok"},
        {"two bytes", jpeg_of_size(2), header, "ok"},
        {"one byte over", jpeg_of_size(2'097'153), header, "invalid: That isn't a JPEG."},
        {"png", png, header, "invalid: That isn't a JPEG."},
        {"one byte", jpeg_of_size(1), header, "invalid: That isn't a JPEG."},
        {"json body", nlohmann::json::object(), header, "invalid: Expected image bytes."},
        {"no header", png, {}, "bad_project: That isn't a Mirvane project."},
        {"slash in id", jpeg_of_size(2), {{"x-project", "a/b"}}, "bad_project: That isn't a Mirvane project."},
        {"non-ascii header", jpeg_of_size(2), {{"x-project", "p\xC3\xA9"}}, "bad_project: That isn't a Mirvane project."},
    };
    std::string stored = w.cache_dir + "/thumbs/p1.jpg";
    for (const auto& c : cases) {
        Answer a = w.call_raw("save_project_thumb", c.body, c.headers);
        EXPECT_EQ(failure(a), c.failure) << c.what;
        if (c.failure == "ok") {
            EXPECT_EQ(ok(a), stored);
            const auto& b = std::get<Bytes>(c.body);
            // The two-byte image replaces one of 2 MiB, so equality also shows that nothing of the
            // longer file remains.
            EXPECT_EQ(read_bytes(stored), std::string(b.begin(), b.end())) << c.what;
        }
    }
    // The refusals left the last stored thumbnail alone.
    EXPECT_EQ(read_bytes(stored), "\xFF\xD8");
}

TEST(SaveProjectThumb, TheNextSaveListsTheThumbnail) {
    World w;
    std::string path = w.projects_dir + "/p.mirvane";
    auto first = ok(w.call("save_project", {{"path", path}, {"json", project_text("p")}}));
    // Without a thumbnail the member is absent, not null.
    EXPECT_FALSE(first.contains("thumb"));
    ASSERT_EQ(failure(w.call_raw("save_project_thumb", jpeg_of_size(10), {{"x-project", "p"}})), "ok");
    auto second = ok(w.call("save_project", {{"path", path}, {"json", project_text("p")}}));
    EXPECT_EQ(second["thumb"], w.cache_dir + "/thumbs/p.jpg");
    auto listed = ok(w.call("recent_projects"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["thumb"], w.cache_dir + "/thumbs/p.jpg");
}

TEST(SaveProjectThumb, AThumbnailStoredAfterTheLastSaveIsListed) {
    World w;
    std::string path = w.projects_dir + "/p.mirvane";
    ASSERT_EQ(failure(w.call("save_project", {{"path", path}, {"json", project_text("p")}})), "ok");
    EXPECT_FALSE(ok(w.call("recent_projects"))[0].contains("thumb"));
    ASSERT_EQ(failure(w.call_raw("save_project_thumb", jpeg_of_size(10), {{"x-project", "p"}})), "ok");
    // No save follows the thumbnail here, so the listing must look for the file itself rather than
    // rely on what the last save recorded.
    auto listed = ok(w.call("recent_projects"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["thumb"], w.cache_dir + "/thumbs/p.jpg");
}
