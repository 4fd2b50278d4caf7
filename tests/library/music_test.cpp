// The texts of music tags as they become record members, as tables.
#include <gtest/gtest.h>

#include "library/music.hpp"

namespace {

using namespace mirvane_lib::library;

// Checks tag texts one by one, then entire ffprobe reports that pass through the same rules on
// their way into a record. A year is the leading four digits after any spaces, so "  2019-05-01"
// gives 2019. A track must be a number and nothing else, with at most a plus in front.
TEST(MusicMetadata, YearsTracksAndTextsAreReadByTheirRules) {
    const std::pair<const char*, std::optional<std::uint32_t>> years[] = {
        {"1999", 1999}, {"  2019-05-01", 2019}, {"99", std::nullopt}, {"c. 1999", std::nullopt}, {"", std::nullopt}};
    for (auto [text, year] : years) EXPECT_EQ(year_from_text(text), year) << text;
    const std::pair<const char*, std::optional<std::uint32_t>> tracks[] = {
        {"7", 7}, {"+7", 7}, {"07", 7}, {"3/12", std::nullopt}, {" 7", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt}};
    // 4294967295 is the largest 32-bit value; one more gives no track instead of wrapping to 0.
    for (auto [text, track] : tracks) EXPECT_EQ(track_from_text(text), track) << text;
    EXPECT_EQ(clean_tag_text("  Song \n"), "Song");
    EXPECT_EQ(clean_tag_text("   "), std::nullopt);
    EXPECT_EQ(clean_tag_text(std::string(400, 'a')), std::string(300, 'a'));
    // Characters, not bytes: 400 two-byte letters keep 300 of them.
    std::string letters;
    for (int i = 0; i < 400; ++i) letters += "\xC3\xA9";
    // 300 letters of two bytes make 600; a cut at 300 bytes would have kept only 150 letters.
    EXPECT_EQ(clean_tag_text(letters)->size(), 600u);
}

TEST(MusicMetadata, AReportWithoutTagsGivesPropertiesOnly) {
    auto report = nlohmann::json::parse(
        R"({"streams":[{"codec_type":"audio","sample_rate":"48000","channels":2}],"format":{"duration":"0.500000"}})");
    auto m = metadata_from_report("/m/plain.wav", report);
    EXPECT_EQ(to_json(m).dump(), R"({"path":"/m/plain.wav","duration":0.5,"sampleRate":48000,"channels":2})");
    auto tagged = nlohmann::json::parse(
        R"({"streams":[{"codec_type":"audio","tags":{"TITLE":"Stream title"}}],)"
        R"("format":{"duration":"1","tags":{"Title":" T ","ARTIST":"A","date":"2001","track":"3/9"}}})");
    // The container's title wins over the stream's, and is trimmed.
    auto t = metadata_from_report("/m/t.ogg", tagged);
    EXPECT_EQ(t.title, "T");
    EXPECT_EQ(t.artist, "A");
    EXPECT_EQ(t.year, 2001u);
    // "3/9" is not a plain number, so the track is left out rather than read as 3.
    EXPECT_EQ(t.track, std::nullopt);
}

}  // namespace
