/*
 * Checks how a request path finds an embedded file, which MIME type a path gets, and what the
 * content security policy contains. Lookups run against small tables built here with the same
 * path_hash that the lookup relies on, so the hash and the table layout have to change together.
 * The policy is split back into directives and compared piece by piece.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/page_files.hpp"

using namespace mirvane_lib::shell;

namespace {

// A small table with a one-bucket perfect hash found by trying seeds, as the generator does.
struct TestTable {
    // The entries in files point into these strings, and table points to files and seed. Keep the
    // object where it was built: a copy's table would still refer to the original.
    std::vector<std::string> paths;
    std::vector<EmbeddedFile> files;
    std::uint32_t seed = 0;
    EmbeddedTable table{};

    explicit TestTable(std::vector<std::string> p) : paths(std::move(p)) {
        // A seed is kept only when every path lands in its own slot: five paths need five
        // different remainders modulo 5. Paths must be distinct, since two equal ones share a slot
        // under any seed and the search would not end.
        for (seed = 1;; ++seed) {
            std::set<std::size_t> used;
            for (const auto& path : paths) used.insert(path_hash(path, seed) % paths.size());
            if (used.size() == paths.size()) break;
        }
        files.resize(paths.size());
        for (const auto& path : paths)
            files[path_hash(path, seed) % paths.size()] = EmbeddedFile{path.c_str(), nullptr, 0, 0};
        table = EmbeddedTable{files.data(), files.size(), &seed, 1};
    }
};

}  // namespace

TEST(PageFiles, RequestPathsFallBackToHtmlThenFolderIndexThenThePage) {
    TestTable t({"/index.html", "/about.html", "/docs/index.html", "/assets/index-a1.js", "/about"});
    struct Case { const char* request; const char* served; };
    // The table holds both /about and /about.html, and the exact path wins. /docs has neither an
    // exact nor an .html entry, so it reaches the folder's index. Matching is case-sensitive, so
    // the upper-case script name falls through to the page.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/assets/index-a1.js", "/assets/index-a1.js"},
        {"/about", "/about"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/missing/page", "/index.html"},
        {"/assets/INDEX-A1.JS", "/index.html"},
    };
    for (const auto& c : cases) {
        const EmbeddedFile* f = resolve_page_file(t.table, c.request);
        ASSERT_NE(f, nullptr) << c.request;
        EXPECT_STREQ(f->path, c.served) << c.request;
    }
    TestTable no_about({"/index.html", "/about.html"});
    EXPECT_STREQ(resolve_page_file(no_about.table, "/about")->path, "/about.html");
}

TEST(PageFiles, ATableWithoutThePageResolvesNothing) {
    TestTable t({"/a.js"});
    EXPECT_EQ(resolve_page_file(t.table, "/b"), nullptr);
    EmbeddedTable empty{nullptr, 0, nullptr, 0};
    EXPECT_EQ(resolve_page_file(empty, "/"), nullptr);
}

TEST(PageFiles, MimeTypesFollowTheExtension) {
    struct Case { const char* path; const char* type; };
    // The extension is matched without regard to case, and a dot in a folder name, as in
    // /dir.d/noext, doesn't count as one.
    const Case cases[] = {
        {"/index.html", "text/html"},          {"/assets/index-it_FW3Wk.js", "text/javascript"},
        {"/assets/a.CSS", "text/css"},         {"/stickers/index.json", "application/json"},
        {"/stickers/twemoji/1f600.svg", "image/svg+xml"}, {"/assets/inter.woff2", "font/woff2"},
        {"/assets/LICENSES.txt", "text/plain"}, {"/a.png", "image/png"},
        {"/noext", "application/octet-stream"}, {"/dir.d/noext", "application/octet-stream"},
        {"/x.unknown", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

TEST(PageFiles, PolicyHasEveryDirectiveOnceAndAdmitsOnlyOwnScripts) {
    std::string csp = content_security_policy();
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto sep = csp.find("; ", start);
        // For the last directive sep is npos, and npos - start still exceeds what is left, so
        // substr takes the rest.
        parts.push_back(csp.substr(start, sep - start));
        if (sep == std::string::npos) break;
        start = sep + 2;
    }
    std::set<std::string> names;
    for (const auto& p : parts) names.insert(p.substr(0, p.find(' ')));
    // A directive given twice would make names smaller than parts. Browsers ignore the repeat, so
    // its sources would silently have no effect.
    EXPECT_EQ(parts.size(), 12u);
    EXPECT_EQ(names.size(), 12u);
    // Whole directives are compared, so one extra source in script-src fails the check.
    for (const char* expected : {"script-src 'self'", "default-src 'self'", "object-src 'none'", "base-uri 'none'",
                                 "style-src 'self' 'unsafe-inline'", "worker-src 'self' blob:",
                                 "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost "
                                 "http://127.0.0.1:*"})
        EXPECT_NE(std::find(parts.begin(), parts.end(), expected), parts.end()) << expected;
}
