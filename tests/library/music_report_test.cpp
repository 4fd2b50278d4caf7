// ffprobe's report read into a music record when the report is not what ffprobe writes: the
// reading never throws and keeps whatever is sound.
#include <gtest/gtest.h>

#include "library/music.hpp"

namespace {

using namespace mirvane_lib::library;

TEST(MusicReport, AMalformedReportGivesThePathAndWhatIsSound) {
    struct Case {
        const char* report;
        const char* record;
    };
    const Case cases[] = {
        // Found by the fuzzer: a stream that is not an object, a codec type that is not a text.
        {R"({"streams":[""]})", R"({"path":"/m/a","duration":0.0})"},
        {R"({"streams":[{"codec_type":1}]})", R"({"path":"/m/a","duration":0.0})"},
        {R"({"streams":[null,[],{"codec_type":null},{"codec_type":"audio","channels":2}]})",
         R"({"path":"/m/a","duration":0.0,"channels":2})"},
        {R"({"streams":"audio","format":[]})", R"({"path":"/m/a","duration":0.0})"},
        {R"({"format":"x"})", R"({"path":"/m/a","duration":0.0})"},
        {R"({"format":{"duration":{},"tags":[]}})", R"({"path":"/m/a","duration":0.0})"},
        {R"({"format":{"duration":"2","tags":{"title":7,"TITLE":"Seven"}}})",
         R"({"path":"/m/a","title":"Seven","duration":2.0})"},
        {R"([])", R"({"path":"/m/a","duration":0.0})"},
        {R"("text")", R"({"path":"/m/a","duration":0.0})"},
    };
    for (const auto& c : cases) {
        auto report = nlohmann::json::parse(c.report);
        MusicMetadata m;
        EXPECT_NO_THROW(m = metadata_from_report("/m/a", report)) << c.report;
        EXPECT_EQ(to_json(m).dump(), c.record) << c.report;
    }
}

}  // namespace
