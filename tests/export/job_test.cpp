/*
 * Checks how export jobs are read from JSON. A job may be an object keyed by field name or a list
 * in field order, and a failed reading carries a message naming the field or the record. Repeated
 * keys travel separately: parse_json_noting_repeats collects their paths while parsing, and
 * read_job takes that list beside the value.
 */
#include <gtest/gtest.h>

#include "core/json_repeats.hpp"
#include "export/job.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::exporting;
using json = nlohmann::json;

TEST(ExportJobRecord, ObjectWithTheRequiredFieldsTakesDefaults) {
    auto job = read_job(json::parse(R"({"args":["-i","a","o.mp4"],"duration":2,"output":"o.mp4","extra":[1]})"));
    ASSERT_TRUE(job.ok()) << job.error().text;
    EXPECT_EQ(job->args.size(), 3u);
    EXPECT_DOUBLE_EQ(job->duration, 2.0);
    EXPECT_FALSE(job->filter_script);
    EXPECT_FALSE(job->files);
    EXPECT_FALSE(job->sequence);
}

// Null leaves the optional unset, while [] sets it to a list with no entries.
TEST(ExportJobRecord, NullMeansAbsentButAnEmptyListIsAList) {
    auto job = read_job(json::parse(R"({"args":[],"duration":0,"output":"","filterScript":null,"files":[]})"));
    ASSERT_TRUE(job.ok());
    EXPECT_FALSE(job->filter_script);
    ASSERT_TRUE(job->files);
    EXPECT_TRUE(job->files->empty());
    auto nulls = read_job(json::parse(R"({"args":[],"duration":0,"output":"","files":null})"));
    ASSERT_TRUE(nulls.ok());
    EXPECT_FALSE(nulls->files);
}

TEST(ExportJobRecord, PositionalFormsFollowTheFieldOrder) {
    // The order is args, duration, output, filterScript, files, sequence. The fourth entry is the
    // string "null", not a JSON null, so it is kept as a script.
    auto job = read_job(json::parse(R"([["o.png"],1.5,"o.png","null",[["grade-1.cube","x"]],true])"));
    ASSERT_TRUE(job.ok()) << job.error().text;
    EXPECT_EQ(*job->filter_script, "null");
    ASSERT_EQ(job->files->size(), 1u);
    EXPECT_EQ(*(*job->files)[0].text, "x");
    EXPECT_FALSE((*job->files)[0].copy_from);
    EXPECT_TRUE(job->sequence);
    auto file = read_job_file(json::parse(R"(["only-name.cube"])"));
    ASSERT_TRUE(file.ok());
    EXPECT_FALSE(file->text);
    EXPECT_FALSE(file->copy_from);
}

TEST(ExportJobRecord, BadShapesFailWithTheRecordNamed) {
    struct Case {
        const char* text;
        const char* says;
    };
    // Field names match by exact case, so Args leaves args missing. A positional job fails both
    // when it stops before output (two entries) and when it has one too many (seven).
    const Case cases[] = {
        {R"({"Args":[],"duration":1,"output":"o"})", "missing field `args`"},
        {R"({"args":[],"output":"o"})", "missing field `duration`"},
        {R"({"args":[],"duration":"1","output":"o"})", "expected f64"},
        {R"({"args":[1],"duration":1,"output":"o"})", "expected a string"},
        {R"([[],1])", "struct FfmpegJob with 6 elements"},
        {R"([[],1,"o",null,null,false,7])", "struct FfmpegJob with 6 elements"},
        {R"("job")", "expected struct FfmpegJob"},
        {R"(null)", "expected struct FfmpegJob"},
        {R"({"args":[],"duration":1,"output":"o","files":[7]})", "expected struct JobFile"},
        {R"({"args":[],"duration":1,"output":"o","files":[[]]})", "struct JobFile with 3 elements"},
        {R"({"args":[],"duration":1,"output":"o","files":[{"text":"x"}]})", "missing field `name`"},
        {R"({"args":[],"duration":1,"output":"o","sequence":1})", "expected a boolean"},
    };
    for (const auto& c : cases) {
        auto job = read_job(json::parse(c.text));
        ASSERT_FALSE(job.ok()) << c.text;
        EXPECT_NE(job.error().text.find(c.says), std::string::npos) << c.text << " -> " << job.error().text;
    }
}

TEST(ExportJobRecord, AFieldGivenTwiceFailsTheReading) {
    struct Case {
        const char* text;
        const char* says;  // nullptr: read successfully
    };
    // A repeat counts only for a field the record knows and only within one object: a doubled
    // extra passes, and so do two files that each have a name.
    const Case cases[] = {
        {R"({"args":["-y"],"duration":1,"output":"o","args":["o"]})", "duplicate field `args`"},
        {R"({"args":["o"],"output":"a","duration":1,"output":"o"})", "duplicate field `output`"},
        {R"({"args":["o"],"duration":1,"output":"o","files":[{"name":"a.cube","text":"x","name":"b.cube"}]})", "duplicate field `name`"},
        {R"([["o"],1,"o",null,[{"name":"a.cube","copyFrom":"/x","copyFrom":"/y"}]])", "duplicate field `copyFrom`"},
        {R"({"args":["o"],"duration":1,"output":"o","extra":1,"extra":2})", nullptr},
        {R"({"args":["o"],"duration":1,"output":"o","files":[{"name":"a.cube"},{"name":"b.cube"}]})", nullptr},
    };
    for (const auto& c : cases) {
        std::vector<std::string> repeated;
        auto value = parse_json_noting_repeats(c.text, repeated);
        // A parsed object holds one value per key, so the value alone cannot show a repeat.
        auto job = read_job(value, repeated);
        if (c.says == nullptr) {
            EXPECT_TRUE(job.ok()) << c.text;
            continue;
        }
        ASSERT_FALSE(job.ok()) << c.text;
        EXPECT_EQ(job.error().text, c.says) << c.text;
    }
}

TEST(ExportJobRecord, RepeatedKeysAreFoundAtTheirPlace) {
    std::vector<std::string> repeated;
    (void)parse_json_noting_repeats(R"({"a":[1,{"b":1,"b":2},[{"c/d":0,"c/d":1}]],"a":0,"e":{"f":1}})", repeated);
    // Paths are JSON Pointers, where a slash inside a key is written ~1. The outer /a comes last
    // because its second occurrence is met only after the first value, inner repeats included, has
    // been read.
    EXPECT_EQ(repeated, (std::vector<std::string>{"/a/1/b", "/a/2/0/c~1d", "/a"}));
    // Whole segments are compared: /jobs/x only shares letters with the prefix, and /job itself
    // does not lie below it.
    EXPECT_EQ(repeats_under({"/job/args", "/jobs/x", "/job"}, "/job"), std::vector<std::string>{"/args"});
}

}  // namespace
