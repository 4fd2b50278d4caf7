// The converter's argument checks: every planned step passes only through the allow-lists, and a
// refusal names its reason.
#include <gtest/gtest.h>

#include "convert/check.hpp"
#include "convert/intake.hpp"
#include "core/scope.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::convert;
using Args = std::vector<std::string>;

// Sets up two files that both exist: in.mp4, which is allowed by itself, and secret/notes.txt,
// which lies outside the scope. A refusal of the second therefore comes from the scope and not
// from a missing file. The folder root/ok is allowed as a whole. root and scope are declared first
// because the paths and the constructor body use them.
struct Checker {
    test_support::TempFolder root;
    Scope scope;
    std::string input = root / "in.mp4";
    std::string secret = root / "secret/notes.txt";
    Checker() {
        test_support::write_text(input, "media");
        test_support::write_text(secret, "private");
        scope_add_root(scope, root / "ok");
        (void)scope_allow_read(scope, input);
    }
    // The message of the first refusal, or "" when the steps pass.
    std::string check(std::vector<StepIn> steps, std::vector<std::string> known = {}, std::vector<std::string> lists = {}) {
        std::vector<std::string> inputs;
        // The context points to the scope and to the local inputs list, so it must not outlive
        // this call. known names the side files that steps may read from the start; text_lists
        // names those that may serve as a concat list.
        CheckContext c{.known = std::move(known), .text_lists = std::move(lists), .scope = &scope, .inputs = &inputs};
        auto r = check_job_steps(steps, c);
        return r ? "" : error_message(r.error());
    }
    // A single step is also the last one, so its arguments have to end in {out} to pass.
    std::string one(Args args, std::vector<std::string> known = {}, std::vector<std::string> lists = {}) {
        return check({StepIn{.label = "Step", .args = std::move(args), .duration = 1, .weight = 1, .measure = {}}},
                     std::move(known), std::move(lists));
    }
};

// The word in brackets is the only part that differs between these refusals. Files that are
// missing or outside the scope get messages of their own, so those rows spell out the text.
std::string refused(const char* reason) { return std::string("Mirvane refused this conversion (") + reason + ")."; }

TEST(ConvertChecks, NamesAndShapes) {
    // 44 letters and the ending make 48 characters, which passes; one letter more is refused.
    EXPECT_TRUE(is_side_file_name(std::string(44, 'a') + ".txt"));
    EXPECT_FALSE(is_side_file_name(std::string(45, 'a') + ".txt"));
    // Capitals in the ending, a second dot, a blank, an empty stem, an ending that is not
    // accepted, a folder part and a missing ending each make the name fail.
    for (const char* bad : {"a.TXT", "a.b.txt", "a b.txt", ".txt", "a.mp4", "../a.txt", "a"})
        EXPECT_FALSE(is_side_file_name(bad)) << bad;
    EXPECT_EQ(option_base_name("-c:v"), "-c");
    // The cut is made at the first colon, so all the stream specifiers go at once and not just the
    // last one.
    EXPECT_EQ(option_base_name("-metadata:s:s:0"), "-metadata");
    // A colon right after the dash does not count as a cut; otherwise the base name would shrink
    // to a bare "-".
    EXPECT_EQ(option_base_name("-:x"), "-:x");
    EXPECT_TRUE(looks_like_url("https://x"));
    // The slashes are not needed: a protocol prefix such as concat: is enough to count as a URL.
    EXPECT_TRUE(looks_like_url("concat:a|b"));
    // A single letter before the colon is taken for a drive and not for a protocol.
    EXPECT_FALSE(looks_like_url("C:/x"));
    // The stats file is accepted under this plain name but not as a path. An unlisted key, a
    // trailing colon, an empty text and a key without a value fail as well.
    EXPECT_TRUE(x265_params_ok("log-level=error:pass=1:stats=x265.log"));
    for (const char* bad : {"stats=/tmp/x.log", "crf=20", "pass=1:", "", "pass"}) EXPECT_FALSE(x265_params_ok(bad)) << bad;
}

// Each case: the arguments of a single last step and the expected message ("" passes).
TEST(ConvertChecks, RefusalTable) {
    // One Checker can serve every row, because each call of one() builds a new context and nothing
    // learnt from one row reaches the next.
    Checker c;
    const std::string in = c.input;
    struct Case {
        const char* what;
        Args args;
        std::string expected;
    };
    // The value rules depend on the option: a slash is refused in -map but passes in -metadata.
    // The scope rows show two different outcomes: notes.txt exists but is not allowed, while
    // ok/none.mp4 is allowed but does not exist. Where -i comes right before the end, it would
    // take {out} as its value and leave the command without an output, so the row is refused.
    const std::vector<Case> cases = {
        {"a plain re-encode", {"-i", in, "-c:v", "libx264", "-crf", "20", "{out}"}, ""},
        {"copy", {"-i", in, "-c", "copy", "{out}"}, ""},
        {"FLAC into MP4", {"-i", in, "-c:a", "flac", "-strict", "experimental", "{out}"}, ""},
        {"an option off the list", {"-i", in, "-progress", "x", "{out}"}, refused("option")},
        {"a first colon at index 1", {"-i", in, "-:v", "x", "{out}"}, refused("option")},
        {"-i as the last argument", {"-i", in, "-i"}, refused("output")},
        {"-i whose value is the last argument", {"-c", "copy", "-i", "{out}"}, refused("option")},
        {"{out} inside a value", {"-i", in, "-metadata", "title={out}", "{out}"}, refused("option")},
        {"{loudnorm} outside a sound graph", {"-i", in, "-vf", "scale=2:2:{loudnorm}", "{out}"}, refused("option")},
        {"an image2 input format", {"-f", "image2", "-i", in, "{out}"}, refused("format")},
        {"an unknown output format", {"-i", in, "-f", "hls", "{out}"}, refused("format")},
        {"a pattern in an input", {"-i", "/tmp/img%03d.png", "{out}"}, refused("input")},
        {"a network input", {"-i", "http://example.com/a.mp4", "{out}"}, refused("input")},
        {"a side file nobody wrote", {"-i", "part.ts", "{out}"}, refused("input")},
        {"a file outside the scope", {"-i", c.secret, "{out}"}, "Mirvane can't open that file."},
        {"a missing file", {"-i", c.root / "ok/none.mp4", "{out}"}, "That file is missing."},
        {"a lavfi source", {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-i", in, "{out}"}, ""},
        {"lavfi reading a movie", {"-f", "lavfi", "-i", "movie=/etc/passwd", "-i", in, "{out}"}, refused("source")},
        {"lavfi naming a file", {"-f", "lavfi", "-i", "color=c=red,format=yuv420p:file=x", "-i", in, "{out}"}, refused("source")},
        {"a concat input that is no list", {"-f", "concat", "-safe", "0", "-i", "subs.srt", "{out}"}, refused("list")},
        {"drawtext", {"-i", in, "-vf", "scale=2:2,drawtext=text=a", "{out}"}, refused("filter")},
        {"a filter off the converter's table", {"-i", in, "-af", "bass=g=3", "{out}"}, refused("filter")},
        {"subtitles from an absolute path", {"-i", in, "-vf", "subtitles=filename=/etc/passwd", "{out}"}, refused("filter")},
        {"subtitles from an unknown side file", {"-i", in, "-vf", "subtitles=filename=other.srt", "{out}"}, refused("filter")},
        {"a quoted name with a space", {"-i", in, "-vf", "subtitles=filename='my subs.srt'", "{out}"}, refused("filter")},
        {"a filter name hidden by an escape", {"-i", in, "-vf", "scale=2:2,dr\\awtext=text=a", "{out}"}, refused("filter")},
        {"a file hidden in quotes", {"-i", in, "-vf", "subtitles='filename=/etc/passwd'", "{out}"}, refused("filter")},
        {"a frame rate", {"-i", in, "-r", "30000/1001", "{out}"}, ""},
        {"letters in a frame rate", {"-i", in, "-r", "ntsc", "{out}"}, refused("value")},
        {"a compliance level other than experimental", {"-i", in, "-strict", "-2", "{out}"}, refused("value")},
        {"a slash in a plain value", {"-i", in, "-map", "0:v/1", "{out}"}, refused("value")},
        {"a slash in metadata", {"-i", in, "-metadata", "comment=a/b", "{out}"}, ""},
        {"a long metadata value", {"-i", in, "-metadata", std::string(1025, 'a'), "{out}"}, refused("metadata")},
        {"a pass log name", {"-i", in, "-passlogfile", "pass_1-x", "{out}"}, ""},
        {"a long pass log name", {"-i", in, "-passlogfile", std::string(33, 'p'), "{out}"}, refused("pass")},
        {"x265 stats elsewhere", {"-i", in, "-x265-params", "stats=/tmp/s.log", "{out}"}, refused("encoder")},
        {"another render node", {"-vaapi_device", "/dev/dri/renderD129", "-i", in, "{out}"}, refused("device")},
        {"the render node", {"-vaapi_device", "/dev/dri/renderD128", "-i", in, "{out}"}, ""},
        {"a side-file output on the last step", {"-i", in, "out.ts"}, refused("output")},
        {"writing to standard output", {"-i", in, "-f", "mp4", "-"}, refused("output")},
    };
    // subs.srt is known in each row but is not a text list. That is why the concat row is refused
    // for its list and not for its input, whereas part.ts and other.srt fail for being unknown.
    for (const auto& k : cases)
        EXPECT_EQ(c.one(k.args, {"subs.srt"}), k.expected) << k.what;
}

TEST(ConvertChecks, StepsAndPlansTheScreenBuilds) {
    Checker c;
    const std::string in = c.input;
    // Fills in the fields these plans do not care about, so that each call shows only arguments,
    // measure and weight.
    auto step = [](Args args, std::optional<std::string> measure = {}, double weight = 1) {
        return StepIn{.label = "Step", .args = std::move(args), .duration = 1, .weight = weight, .measure = std::move(measure)};
    };
    // Loudness: a measuring pass into null, then the filled-in second pass.
    EXPECT_EQ(c.check({step({"-i", in, "-map", "0:1", "-af", "loudnorm=I=-14:TP=-1:LRA=11:print_format=json", "-vn",
                             "-f", "null", "-"}, "loudness"),
                       step({"-i", in, "-af", "loudnorm=I=-14:TP=-1:LRA=11:{loudnorm}:linear=true:print_format=summary",
                             "-c:a", "aac", "{out}"})}),
              "");
    // {loudnorm} stands for values that an earlier step measured. With no such step before it
    // there is nothing to fill in, so the plan is refused although the same filter passes above.
    EXPECT_EQ(c.check({step({"-i", in, "-af", "loudnorm=I=-14:{loudnorm}", "-c:a", "aac", "{out}"})}), refused("loudness"));
    // The name of a measure is compared with its case: "loudness" passed above, "Loudness" is
    // refused.
    EXPECT_EQ(c.check({step({"-i", in, "-f", "null", "-"}, "Loudness"), step({"-i", in, "{out}"})}), refused("step"));
    // A later output format replaces an earlier one.
    EXPECT_EQ(c.check({step({"-i", in, "-f", "null", "-f", "mp4", "-"}), step({"-i", in, "{out}"})}), refused("output"));
    // Two passes with the x265 stats file, then stabilising with the transforms file.
    EXPECT_EQ(c.check({step({"-i", in, "-c:v", "libx265", "-x265-params", "log-level=error:pass=1:stats=x265.log", "-an",
                             "-f", "null", "-"}),
                       step({"-i", in, "-c:v", "libx265", "-x265-params", "log-level=error:pass=2:stats=x265.log", "{out}"})}),
              "");
    // The first step writes transforms.trf through result and the second reads it through input.
    // The fixed name passes without being listed as a known side file.
    EXPECT_EQ(c.check({step({"-i", in, "-vf", "vidstabdetect=shakiness=6:accuracy=15:result=transforms.trf", "-an", "-f",
                             "null", "-"}),
                       step({"-i", in, "-vf",
                             "vidstabtransform=input=transforms.trf:smoothing=20:zoom=0:optzoom=1,unsharp=5:5:0.6:3:3:0.3",
                             "{out}"})}),
              "");
    // A smart cut: edges into side files, then a join through a list given as text.
    EXPECT_EQ(c.check({step({"-ss", "1", "-i", in, "-map", "0:0", "-an", "-c:v", "libx264", "-t", "2", "-f", "mpegts", "head.ts"}),
                       step({"-f", "concat", "-safe", "0", "-i", "cut.txt", "-ss", "1", "-t", "4", "-i", in, "-map", "0:v:0",
                             "-c:v", "copy", "{out}"})},
                      {"cut.txt"}, {"cut.txt"}),
              "");
    // The planner's blurred fit, GIF palette and contact sheet graphs.
    for (const char* graph :
         {"[0:v]split=2[bg0][fg1];[bg0]scale=136:240:force_original_aspect_ratio=increase,crop=136:240,gblur=sigma=6,"
          "eq=brightness=-0.06:saturation=1.1,scale=1080:1920:flags=bicubic,setsar=1[bg2];[fg1]scale=1080:1920:force_"
          "original_aspect_ratio=decrease:force_divisible_by=2:flags=lanczos,setsar=1[fg3];[bg2][fg3]overlay=(W-w)/2:"
          "(H-h)/2:format=auto[v4]",
          "[0:v]fps=15/1,scale=480:-2:flags=lanczos,split=2[ga0][gb1];[ga0]palettegen=max_colors=256:stats_mode=diff[gp2];"
          "[gb1][gp2]paletteuse=dither=bayer:bayer_scale=4:diff_mode=rectangle[v3]",
          "[0:v]fps=fps=0.8,scale=360:-2:flags=lanczos,tile=4x4:padding=8:margin=16:color=0x121418,format=rgb24[v0]"})
        EXPECT_EQ(c.one({"-i", in, "-filter_complex", graph, "-map", "[v0]", "{out}"}), "") << graph;
    // A fallback list starts again from the side files: the main steps' outputs are not known.
    std::vector<std::string> inputs;
    // known starts empty, so mid.ts can be read by the second step only because the first step of
    // the same plan wrote it.
    CheckContext main_context{.known = {}, .text_lists = {}, .scope = &c.scope, .inputs = &inputs};
    ASSERT_TRUE(check_job_steps({step({"-i", in, "-f", "mpegts", "mid.ts"}), step({"-i", "mid.ts", "{out}"})}, main_context));
    // The new context again starts with nothing known. What the main steps wrote must not carry
    // over, because a fallback cannot count on files from steps that may have failed.
    CheckContext fallback{.known = {}, .text_lists = {}, .scope = &c.scope, .inputs = &inputs};
    EXPECT_FALSE(check_job_steps({step({"-i", "mid.ts", "{out}"})}, fallback));
    // Labels are cut by characters; weights at or below 0 are kept as 0; a negative length is refused.
    CheckContext k{.known = {}, .text_lists = {}, .scope = &c.scope, .inputs = &inputs};
    // 59 letters and two accented ones make 61 characters in 63 bytes, since each accented letter
    // takes two. Cut to 60 characters, the label keeps one of them and has 61 bytes; a cut at 60
    // bytes would have split that letter in half.
    auto label = std::string(59, 'a') + "\xc3\xa9\xc3\xa9";
    auto plan = check_job_steps({StepIn{.label = label, .args = {"-i", in, "{out}"}, .duration = 1, .weight = -3, .measure = {}}}, k);
    // The plan must have passed before value() is read below.
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan.value()[0].label, std::string(59, 'a') + "\xc3\xa9");
    EXPECT_EQ(plan.value()[0].weight, 0);
    EXPECT_EQ(c.check({StepIn{.label = "x", .args = {"-i", in, "{out}"}, .duration = -1, .weight = 1, .measure = {}}}), refused("size"));
}

TEST(ConvertChecks, ListsAreReadAndWrittenAgainByUs) {
    Checker c;
    // The file has to exist inside the allowed folder, because the rewriting checks absolute paths
    // against the scope. Its name holds an apostrophe to exercise the quoting.
    test_support::write_text(c.root / "ok/it's.mp4", "x");
    std::vector<std::string> inputs;
    // Without the C++ escapes the name reads it'\''s.mp4: the quote is closed, an escaped
    // apostrophe follows and the quote is opened again.
    auto list = rewrite_ffconcat("ffconcat version 1.0\nfile '" + c.root.path() + "/ok/it'\\''s.mp4'\nduration 1e1\nfile head.ts\n",
                                 c.scope, inputs);
    ASSERT_TRUE(list) << error_message(list.error());
    // The list is written anew and not copied: 1e1 comes out as 10, and the bare head.ts gains
    // quotes. The apostrophe is escaped again in the same way, so the name survives the round
    // trip.
    EXPECT_EQ(list.value(), "ffconcat version 1.0\nfile '" + c.root.path() + "/ok/it'\\''s.mp4'\nduration 10\nfile 'head.ts'\n");
    // Only the absolute path is recorded as an input, with its quoting undone. The relative
    // head.ts is a side file and is left out.
    EXPECT_EQ(inputs, std::vector<std::string>{c.root.path() + "/ok/it's.mp4"});

    struct Case { std::string text; std::string expected; };
    // A blank line ahead of the version line is enough for a refusal. A duration in clock form
    // fails where the plain number above passed. The last row is well formed and fails only on the
    // scope, so it gets the scope's own message.
    for (const auto& k : std::vector<Case>{
             {"\nffconcat version 1.0\n", refused("list")},
             {"duration 00:00:01\n", refused("list")},
             {"file 'unterminated\n", refused("list")},
             {"file 'a.mp4' extra\n", refused("list")},
             {"file http://example.com/a.mp4\n", refused("list")},
             {"option safe 0\n", refused("list")},
             {"file 'a\rb.mp4'\n", refused("list")},
             {"file " + c.secret + "\n", "Mirvane can't open that file."},
         }) {
        std::vector<std::string> none;
        auto r = rewrite_ffconcat(k.text, c.scope, none);
        EXPECT_EQ(r ? "" : error_message(r.error()), k.expected) << k.text;
    }
}

}  // namespace
