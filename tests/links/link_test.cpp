// Pasted links as the link download reads them: the guard, the refused sites, the share-link
// rewrites, the file's name and extension hint, and the first-bytes sniffer.
#include <gtest/gtest.h>

#include "links/link.hpp"
#include "links/sniff.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::links;
using namespace std::string_literals;

// Held as a std::string because the case table below stores each refusal in a std::string field.
const std::string kRefused(kRefusedSiteMessage);
const std::string kNotAllowed = "That link isn't allowed.";

// The size counts bytes, so a character outside ASCII would add more than one. The refusal cases
// below compare against this same constant and would not notice a shortened sentence; this check
// does.
TEST(RefusedSiteMessage, IsTheFullSentence) { EXPECT_EQ(kRefusedSiteMessage.size(), 250u); }

// A suffix match counts only when it starts at a dot or covers the whole host. "notyoutube.com"
// ends in "youtube.com" but has a "t" before it, so it must not match. A host shorter than the
// domain, even an empty one, is simply no match.
TEST(HostMatchesDomain, MatchesTheDomainAndItsSubdomainsOnly) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"youtube.com", "youtube.com", true},   {"m.youtube.com", "youtube.com", true},
        {"a.b.youtube.com", "youtube.com", true}, {"notyoutube.com", "youtube.com", false},
        {"fox.com", "x.com", false},            {"youtube.com.evil.net", "youtube.com", false},
        {"com", "youtube.com", false},          {"", "x.com", false},
    };
    for (const auto& [host, domain, expected] : cases) EXPECT_EQ(host_matches_domain(host, domain), expected) << host;
}

// Each pasted text with the link that is fetched, or the refusal's sentence.
TEST(CheckMediaLink, GuardsRefusesAndRewritesAsThePageExpects) {
    // Each row fills either fetched or refusal. The loop picks its branch from fetched alone, so a
    // row that leaves it empty is expected to be refused.
    struct Case {
        std::string pasted;
        std::string fetched;  // empty when refused
        std::string refusal;
    } cases[] = {
        {" \t https://example.com/a.mp4 \n", "https://example.com/a.mp4", ""},
        {"http://example.com/a.mp4", "", kNotAllowed},
        {"https://example.com:8443/a.mp4", "", kNotAllowed},
        {"https://192.168.1.2/a.mp4", "", kNotAllowed},
        {"https://nas.local/a.mp4", "", kNotAllowed},
        {"", "", kNotAllowed},
        {"https://www.youtube.com/watch?v=abc", "", kRefused},
        {"https://YouTube.COM/watch?v=abc", "", kRefused},
        {"https://youtu.be/abc", "", kRefused},
        {"https://www.instagram.com/reel/1", "", kRefused},
        {"https://x.com/someone/status/1", "", kRefused},
        {"https://mobile.twitter.com/a", "", kRefused},
        {"https://fb.watch/abc", "", kRefused},
        {"https://vm.tiktok.com/abc", "", kRefused},
        {"https://open.spotify.com/track/1", "", kRefused},
        {"https://player.vimeo.com/video/1", "", kRefused},
        {"https://www.threads.net/@a", "", kRefused},
        {"https://soundcloud.com/a/b", "", kRefused},
        {"https://notyoutube.com/a.mp4", "https://notyoutube.com/a.mp4", ""},
        {"https://fox.com/a.mp4", "https://fox.com/a.mp4", ""},
        // Dropbox: every dl pair goes, the others keep their order, dl=1 comes last.
        {"https://www.dropbox.com/s/k/clip.mp4?dl=0", "https://www.dropbox.com/s/k/clip.mp4?dl=1", ""},
        {"https://www.dropbox.com/s/k/clip.mp4", "https://www.dropbox.com/s/k/clip.mp4?dl=1", ""},
        {"https://dropbox.com/scl/fi/x/a.mov?rlkey=z&dl=0&e=1&dl=1",
         "https://dropbox.com/scl/fi/x/a.mov?rlkey=z&e=1&dl=1", ""},
        {"https://www.dropbox.com/s/k/a.mp4?name=a%20b+c&dl=0", "https://www.dropbox.com/s/k/a.mp4?name=a+b+c&dl=1", ""},
        {"https://mydropbox.com/a.mp4?dl=0", "https://mydropbox.com/a.mp4?dl=0", ""},
        // Google Drive: the id from the path or the id pair; anything odd in it leaves the link.
        {"https://drive.google.com/file/d/AbC-_9/view?usp=sharing", "https://drive.google.com/uc?export=download&id=AbC-_9", ""},
        {"https://drive.google.com/open?id=AbC-_9", "https://drive.google.com/uc?export=download&id=AbC-_9", ""},
        {"https://drive.google.com/file/d/a.b/view", "https://drive.google.com/file/d/a.b/view", ""},
        {"https://drive.google.com/open?id=a%25b", "https://drive.google.com/open?id=a%25b", ""},
        {"https://drive.google.com/file/view", "https://drive.google.com/file/view", ""},
        {"https://docs.drive.google.com/file/d/X/view", "https://docs.drive.google.com/file/d/X/view", ""},
    };
    for (const auto& c : cases) {
        auto r = check_media_link(c.pasted);
        if (c.fetched.empty()) {
            // An ASSERT, because error() is read next and has meaning only on a failed result. It
            // also ends the whole test, so the rows after a failing one are not run.
            ASSERT_FALSE(r.ok()) << c.pasted;
            // Both kinds of refusal carry the code "invalid"; only the message tells a refused
            // site from a link that isn't allowed.
            EXPECT_EQ(error_code(r.error()), "invalid") << c.pasted;
            EXPECT_EQ(error_message(r.error()), c.refusal) << c.pasted;
        } else {
            ASSERT_TRUE(r.ok()) << c.pasted << ": " << error_message(r.error());
            EXPECT_EQ(r->link.url, c.fetched) << c.pasted;
            // The name must come from the rewritten link, not the pasted one: for a pasted "?dl=0"
            // it has to equal the name of the "?dl=1" link.
            EXPECT_EQ(r->name, link_name(c.fetched)) << c.pasted;
        }
    }
}

TEST(CheckMediaLink, NamesTheFileAfterTheFetchedLinkSoShareFormsMeet) {
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this lambda returns a
    // string. Two refused links would both give an empty name and compare equal, but the EXPECT
    // has failed the test by then.
    auto name = [](const std::string& pasted) {
        auto r = check_media_link(pasted);
        EXPECT_TRUE(r.ok()) << pasted;
        return r.ok() ? r->name : std::string();
    };
    EXPECT_EQ(name("https://www.dropbox.com/s/k/clip.mp4?dl=0"), name("https://www.dropbox.com/s/k/clip.mp4?dl=1"));
    EXPECT_EQ(name("https://drive.google.com/file/d/Id_1/view"), name("https://drive.google.com/open?id=Id_1"));
    EXPECT_NE(name("https://example.com/a.mp4"), name("https://example.com/b.mp4"));
    std::string n = name("https://example.com/a.mp4");
    // The length is checked first because an empty name would pass the character check below.
    ASSERT_EQ(n.size(), 24u);
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The query and fragment don't count, so "song.mp3?x=1.wav" gives mp3. Case is folded, a name that
// is only ".mp4" has no extension, and a dot in an earlier folder is ignored.
TEST(ExtensionHint, IsAMediaExtensionOfTheLastPathSegment) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://e.com/a/Clip.MP4", "mp4"},
        {"https://e.com/song.mp3?x=1.wav", "mp3"},
        {"https://e.com/photo.jpeg#p.png", "jpeg"},
        {"https://e.com/a.txt", std::nullopt},
        {"https://e.com/.mp4", std::nullopt},
        {"https://e.com/dir.mp4/file", std::nullopt},
        {"https://e.com/", std::nullopt},
        {"https://e.com/archive.tar.gz", std::nullopt},
    };
    for (const auto& [url, hint] : cases) EXPECT_EQ(extension_hint(url), hint) << url;
}

// The "ftyp" mark sits at bytes 4 to 7 and the brand after it decides between mov, m4a and the mp4
// default. MP3 and JPEG both start with FF: E0 and FB have their top three bits set and mean mp3,
// while D8 (binary 11011000) does not, and counts as jpg only when another FF follows.
TEST(SniffMediaKind, ReadsTheSignaturesInOrder) {
    // The s suffix keeps the zero bytes; as a plain C string the first row would end before its
    // first byte. The literal is split after \x18 because the "f" of "ftyp" would otherwise be
    // read as another hex digit.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"\0\0\0\x18" "ftypisom"s, "mp4"},
        {"\0\0\0\x18" "ftypqt  "s, "mov"},
        {"\0\0\0\x18" "ftypM4A "s, "m4a"},
        {"\0\0\0\x18" "ftypmp42"s, "mp4"},
        {"\0\0\0\x18" "ftyp"s, "mp4"},
        {"0123ftypqt"s, "mp4"},  // ten bytes: too short to tell QuickTime apart
        {"0123fty"s, std::nullopt},
        {"RIFF\x24\0\0\0WAVEfmt "s, "wav"},
        {"RIFF\x24\0\0\0WEBPVP8 "s, "webp"},
        {"RIFF\x24\0\0\0AVI LIST"s, std::nullopt},
        {"ID3\x04"s, "mp3"},
        {"\xFF\xFB\x90"s, "mp3"},
        {"\xFF\xE0"s, "mp3"},
        {"\x1A\x45\xDF\xA3\x01"s, "mkv"},
        {"OggS\0"s, "ogg"},
        {"fLaC\0"s, "flac"},
        {"FORM\0\0\0\0AIFF"s, "aiff"},
        {"FORM\0\0\0\0AIFC"s, std::nullopt},
        {"\x89PNG\r\n"s, "png"},
        {"\xFF\xD8\xFF"s, "jpg"},
        {"\xFF\xD8"s, std::nullopt},
        {"GIF89a"s, "gif"},
        {"<!doctype html><html>"s, std::nullopt},
        {"\xFF"s, std::nullopt},
        {""s, std::nullopt},
    };
    for (const auto& [head, ext] : cases) {
        auto sniffed = sniff_media_kind(head);
        // The sniffed value is turned into an optional string so that it has the same type as the
        // expected one, with no match staying distinct from an empty extension.
        EXPECT_EQ(sniffed ? std::optional<std::string>(*sniffed) : std::nullopt, ext) << head;
    }
}

}  // namespace
