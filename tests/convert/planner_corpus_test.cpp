// Every job the converter screen's planner can make passes the back end's real checks: the
// corpus is written by the planner's own test (web/app/src/converter/planner-corpus.test.ts) and
// sent here through convert_add exactly as the screen sends it.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "convert/intake.hpp"
#include "convert/queue.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace mirvane_lib;
using namespace mirvane_lib::convert;
namespace fs = std::filesystem;

// The planner names the user's files below "/media/"; here they live in a scope root.
std::string placed(std::string text, const std::string& media) {
    const std::string from = "/media/";
    // The search goes on just past the inserted folder and its slash. The folder itself ends in
    // "/media", so searching again from the same place would find the new text and never finish.
    // With "/tmp/x/media", 12 characters long, a match at 0 continues at 13.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + media.size() + 1))
        text.replace(at, from.size(), media + "/");
    return text;
}

std::vector<StepIn> steps_of(const nlohmann::json& list, const std::string& media) {
    std::vector<StepIn> out;
    for (const auto& s : list) {
        // at() throws when a key is missing, so a corpus of another shape fails the test instead
        // of passing with empty fields.
        StepIn step{.label = s.at("label"), .args = {}, .duration = s.at("duration"), .weight = s.at("weight"), .measure = {}};
        // The replacement works on the whole argument, so a path inside a longer text is moved
        // too.
        for (const auto& a : s.at("args")) step.args.push_back(placed(a.get<std::string>(), media));
        if (s.contains("measure")) step.measure = s.at("measure").get<std::string>();
        out.push_back(std::move(step));
    }
    return out;
}

TEST(ConvertPlannerCorpus, EveryJobThePlannerBuildsPasses) {
    std::ifstream in(std::string(MIRVANE_SOURCE_DIR) + "/tests/convert/fixtures/planner-corpus.json");
    ASSERT_TRUE(in) << "the corpus fixture is missing";
    const auto corpus = nlohmann::json::parse(in);

    test_support::TempFolder root;
    const std::string media = root / "media";
    // The files must be on disk, because the checks refuse an input that is missing.
    for (const char* name : {"clip.mp4", "second.mp4", "tape.mov", "song.wav", "p1.png", "p2.png", "p3.png"})
        test_support::write_text(media + "/" + name, "media");
    test_support::write_text(media + "/words.srt", "1\n00:00:00,000 --> 00:00:01,000\nWords\n");
    test_support::write_text(media + "/words.ass", "[Script Info]\n");
    auto state = std::make_shared<AppState>();
    state->data_dir = root / "data";
    state->cache_dir = root / "cache";
    // Only the media folder is allowed; the data and cache folders lie beside it, outside this
    // root.
    scope_add_root(state->scope, media);
    queue::Queue queue;
    queue.held = true;  // checked and queued, never run
    Services app;
    app.managed.state = state;

    std::size_t checked = 0;
    for (const auto& entry : corpus) {
        const std::string name = entry.at("name");
        const auto& j = entry.at("job");
        // The running number gives each job its own id, as all of them go into the same queue.
        ConvertJobIn job{.id = "j" + std::to_string(checked), .name = name, .steps = steps_of(j.at("steps"), media),
                         .fallback = {}, .files = {}, .extension = j.at("extension"), .sequence = j.at("sequence"),
                         .folder = {}, .stem = j.at("stem")};
        if (j.contains("fallback")) job.fallback = steps_of(j.at("fallback"), media);
        for (const auto& f : j.at("files")) {
            FileIn file{.name = f.at("name"), .text = {}, .copy_from = {}};
            // A side file's text can name the user's files as well, so it gets the same
            // replacement as the arguments.
            if (f.contains("text")) file.text = placed(f.at("text"), media);
            if (f.contains("copyFrom")) file.copy_from = placed(f.at("copyFrom"), media);
            job.files.push_back(std::move(file));
        }
        auto r = convert_add(app, queue, state->scope, {job});
        // EXPECT lets the loop go on, so one run names every job that is refused.
        EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : error_message(r.error()));
        ++checked;
    }
    // Without this, an empty or shortened corpus would pass after checking little or nothing.
    EXPECT_GT(checked, 400u);
}

}  // namespace
