// Media transfers against the real account service: streamed up and down byte for byte, progress
// spaced as promised, the drive's limits, and downloads that leave nothing half-written behind.
#include "drive/transfer.hpp"

#include "core/jobs.hpp"
#include "drive_world.hpp"

namespace drive_test {
namespace {

// 256 KiB, the smallest gap allowed between two progress events before the last one.
constexpr std::uint64_t kStep = 262144;

// The events of one transfer in order, checked against the spacing rule: totals as expected,
// done never shrinking, each gap at least the step unless the event completes the transfer.
std::vector<std::uint64_t> checked_progress(const std::vector<Event>& events, const std::string& id,
                                            std::uint64_t total) {
    std::vector<std::uint64_t> done;
    // One percent overtakes the fixed step only above 25 MiB. For the 3158073 bytes used below it
    // is 31580, so the step stays 262144.
    std::uint64_t step = std::max(total / 100, kStep);
    for (const auto& e : events) {
        // Other events and other transfers are skipped, so a world that has run several transfers
        // can be checked one id at a time.
        if (e.name != "transfer-progress" || e.payload["id"] != id) continue;
        // Json is the ordered kind, which keeps keys as they were inserted, so this pins "id" as
        // the first key of the payload.
        EXPECT_EQ(e.payload.begin().key(), "id");
        EXPECT_EQ(e.payload["total"], total);
        std::uint64_t d = e.payload["done"];
        // The first event is measured from zero, so it too must wait for a full step unless it
        // completes the transfer.
        std::uint64_t last = done.empty() ? 0 : done.back();
        EXPECT_GE(d, last);
        // The completing event may follow the one before it closely, as the rest of a file is
        // seldom a whole step.
        if (d != total) {
            EXPECT_GE(d - last, step);
        }
        done.push_back(d);
    }
    return done;
}

TEST(DriveTransfer, UploadsAndDownloadsAFewMegabytesByteForByteWithProgress) {
    DriveWorld w;
    w.sign_in();
    // Twelve steps of 262144 make 3145728 bytes, which leaves 12345 over. The last event therefore
    // has to come from a short remainder and not from a full step.
    const std::string bytes = random_bytes(3 * 1024 * 1024 + 12345);
    const std::string src = w.projects_dir + "/clip.mp4";
    write_file(src, bytes);

    Json answer = ok(w.call("drive_upload", {{"transferId", "up:a1"}, {"path", "projects/p1/media/abc.mp4"}, {"src", src}}));
    EXPECT_EQ(answer["size"], bytes.size());
    auto up = checked_progress(w.events(), "up:a1", bytes.size());
    ASSERT_FALSE(up.empty());
    EXPECT_EQ(up.back(), bytes.size());
    // Integer division gives 12, so at least 11 events are required. The one spare allows for
    // pieces that don't end exactly on a step.
    EXPECT_GE(up.size(), bytes.size() / kStep - 1) << "about one event per 256 KiB";

    // A second upload naming a version the drive no longer holds is refused.
    auto stale = w.call("drive_upload", {{"transferId", "up:a1"}, {"path", "projects/p1/media/abc.mp4"}, {"src", src},
                                         {"ifMatch", "\"not-the-tag\""}});
    EXPECT_EQ(failure(stale), "conflict: The Drive copy changed since you last saved.");
    // So is one naming the empty tag, which no version carries.
    auto empty = w.call("drive_upload", {{"transferId", "up:a1"}, {"path", "projects/p1/media/abc.mp4"}, {"src", src},
                                         {"ifMatch", ""}});
    EXPECT_EQ(failure(empty), "conflict: The Drive copy changed since you last saved.");

    w.clear_events();
    Json local = ok(w.call("drive_download_media",
                           {{"transferId", "down:a1"}, {"projectId", "p1"}, {"path", "projects/p1/media/abc.mp4"}}));
    // The command answers with the canonical path, so the expected one is built from the canonical
    // cache folder. A plain join would differ wherever the temporary folder is reached through a
    // link.
    const std::string expected = fs::canonical(w.cache_dir).string() + "/drive/p1/abc.mp4";
    EXPECT_EQ(local, expected);
    EXPECT_TRUE(file_bytes(expected) == bytes) << "the download is byte-equal to the upload";
    // The partial file takes the target's stem with another extension, and after a finished
    // download only the target may remain.
    EXPECT_FALSE(fs::exists(w.cache_dir + "/drive/p1/abc.mirvane-part"));
    auto down = checked_progress(w.events(), "down:a1", bytes.size());
    ASSERT_FALSE(down.empty());
    EXPECT_EQ(down.back(), bytes.size());
    {
        // The scope belongs to the state that the command threads share, so its read set is looked
        // at under the lock. The inner block releases it before the next command runs.
        std::shared_lock hold(w.state->scope.read_lock);
        EXPECT_TRUE(w.state->scope.read_set.contains(expected)) << "the page may read the downloaded file";
    }

    // A file already there is answered at once: no request, no event, even with the service gone.
    w.clear_events();
    w.svc.stop();
    EXPECT_EQ(ok(w.call("drive_download_media",
                        {{"transferId", "down:a1"}, {"projectId", "p1"}, {"path", "projects/p1/media/abc.mp4"}})),
              expected);
    EXPECT_TRUE(w.events().empty());
}

TEST(DriveTransfer, AnEmptyFileGoesUpWithoutEvents) {
    DriveWorld w;
    w.sign_in();
    write_file(w.cache_dir + "/empty.bin", "");
    // With no bytes to count there is no progress to report, yet the answer still carries a size.
    Json answer = ok(w.call("drive_upload", {{"transferId", "up:e"}, {"path", "m/empty.bin"}, {"src", w.cache_dir + "/empty.bin"}}));
    EXPECT_EQ(answer["size"], 0);
    EXPECT_TRUE(w.events().empty());
    // Reading the file back shows that the empty file was really stored and not skipped.
    EXPECT_EQ(ok(w.call("drive_get_text", {{"path", "m/empty.bin"}}))["text"], "");
}

TEST(DriveTransfer, RefusesBadArgumentsBeforeSendingAnything) {
    DriveWorld w;
    w.sign_in();
    // This folder is in none of the scope's roots. The file in it exists, so the refusal must come
    // from the scope and not from a missing file.
    test_support::TempFolder outside;
    write_file(outside / "secret.bin", "x");
    write_file(w.cache_dir + "/ok.bin", "x");
    struct Case {
        const char* what;
        const char* command;
        nlohmann::json args;
        std::string expected;
    };
    // The row with both a bad project id and a bad path expects bad_project, which fixes the
    // order: the id is checked before the path.
    const std::vector<Case> cases = {
        {"a file outside the scope", "drive_upload",
         {{"transferId", "u"}, {"path", "m/a"}, {"src", outside / "secret.bin"}}, "path_not_allowed: Mirvane can't open that file."},
        {"a missing file", "drive_upload", {{"transferId", "u"}, {"path", "m/a"}, {"src", w.cache_dir + "/none.bin"}},
         "not_found: That file is missing."},
        {"a relative file", "drive_upload", {{"transferId", "u"}, {"path", "m/a"}, {"src", "ok.bin"}},
         "path_not_allowed: Mirvane can't open that file."},
        {"a refused drive path", "drive_upload", {{"transferId", "u"}, {"path", "m/../a"}, {"src", w.cache_dir + "/ok.bin"}},
         "invalid: That Drive path isn't allowed."},
        {"a project id with a dot, and a bad path", "drive_download_media",
         {{"transferId", "d"}, {"projectId", ".."}, {"path", "../x"}}, "bad_project: That isn't a Mirvane project."},
        {"a project id with a slash", "drive_download_media",
         {{"transferId", "d"}, {"projectId", "a/b"}, {"path", "m/x"}}, "bad_project: That isn't a Mirvane project."},
        {"a download path with ..", "drive_download_media",
         {{"transferId", "d"}, {"projectId", "p1"}, {"path", "m/.."}}, "invalid: That Drive path isn't allowed."},
        {"a download path with a control character", "drive_download_media",
         {{"transferId", "d"}, {"projectId", "p1"}, {"path", "m/a\x01"}}, "invalid: That Drive path isn't allowed."},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(w.call(c.command, c.args)), c.expected) << c.what;
    // Signing in also reaches the service, but only addresses under the drive's prefix are
    // counted, so the count is still zero here.
    EXPECT_EQ(w.drive_requests(), 0);
    // The download rows must be refused before even the drive folder is made in the cache.
    EXPECT_FALSE(fs::exists(w.cache_dir + "/drive"));
}

TEST(DriveTransfer, AMissingDriveFileLeavesNothingBehind) {
    DriveWorld w;
    w.sign_in();
    auto missing = w.call("drive_download_media", {{"transferId", "d"}, {"projectId", "p1"}, {"path", "m/none.mp4"}});
    EXPECT_EQ(failure(missing), "not_found: That file is missing.");
    EXPECT_FALSE(fs::exists(w.cache_dir + "/drive/p1/none.mp4"));
    // The partial file is looked for separately, since it has a name of its own and could stay
    // behind although the target was never made.
    EXPECT_FALSE(fs::exists(w.cache_dir + "/drive/p1/none.mirvane-part"));
}

TEST(DriveTransfer, TheDrivesLimitsAreTooBigAndDriveFull) {
    struct Case {
        const char* what;
        std::vector<std::string> service_args;
        std::size_t stored_first;  // bytes written before the upload, 0 for none
        std::size_t upload;
        std::string expected;
    };
    // In the quota row 3000 bytes are already stored and 3000 more would make 6000 against 5000,
    // although either part alone would fit. Each limit is tried with a small and a much larger
    // body, and both must end in the same message.
    const std::vector<Case> cases = {
        {"a small file over the file limit", {"--max-file-bytes", "1000"}, 0, 2000,
         "too_big: Big files stay on this computer."},
        {"megabytes over the file limit", {"--max-file-bytes", "1000"}, 0, 3 * 1024 * 1024,
         "too_big: Big files stay on this computer."},
        {"a file that fills the quota", {"--quota-bytes", "5000"}, 3000, 3000, "drive_full: Your Drive is full."},
        {"megabytes over the quota", {"--quota-bytes", "1000000"}, 0, 2 * 1024 * 1024, "drive_full: Your Drive is full."},
    };
    for (const auto& c : cases) {
        // The limits are start arguments of the service, so each row needs a world of its own.
        DriveWorld w(c.service_args);
        w.sign_in();
        // Passing the answer through ok() makes a failed preparation show up as a failure of its
        // own.
        if (c.stored_first > 0) ok(w.call("drive_put_text", {{"path", "first.txt"}, {"text", std::string(c.stored_first, 'a')}}));
        write_file(w.cache_dir + "/big.bin", random_bytes(c.upload));
        auto r = w.call("drive_upload", {{"transferId", "up"}, {"path", "m/big.bin"}, {"src", w.cache_dir + "/big.bin"}});
        EXPECT_EQ(failure(r), c.expected) << c.what;
        // A refused upload must not leave a truncated file on the drive under the requested path.
        EXPECT_EQ(failure(w.call("drive_get_text", {{"path", "m/big.bin"}})), "not_found: That file is missing.") << c.what;
    }
}

TEST(DriveTransfer, ACancelledDownloadLeavesNoFile) {
    DriveWorld w;
    w.sign_in();
    // Events can come from 256 KiB on, so with 4 MiB most of the file is still to come when the
    // hook cancels.
    const std::string bytes = random_bytes(4 * 1024 * 1024);
    write_file(w.cache_dir + "/src.bin", bytes);
    ok(w.call("drive_upload", {{"transferId", "up"}, {"path", "m/movie.mp4"}, {"src", w.cache_dir + "/src.bin"}}));

    // The user cancels as soon as the first piece has arrived.
    w.set_event_hook([&](const Json& payload) {
        // The transfer id is also the name of the job to cancel. The call comes from inside the
        // event, on the transfer's own thread, so cancelling must work from there.
        if (payload["id"] == "down:m") job_cancel(w.state->jobs, "down:m");
    });
    auto r = w.call("drive_download_media", {{"transferId", "down:m"}, {"projectId", "p1"}, {"path", "m/movie.mp4"}});
    EXPECT_EQ(failure(r), "cancelled: Cancelled.");
    // The project's folder may stay; only its contents have to be gone.
    EXPECT_TRUE(fs::is_directory(w.cache_dir + "/drive/p1"));
    EXPECT_TRUE(fs::is_empty(w.cache_dir + "/drive/p1")) << "neither the target nor its partial file";

    // The next call starts again from the first byte.
    w.set_event_hook({});
    // The same transfer id is used again on purpose: the earlier cancel must not stick to it. The
    // empty hook set just before keeps this run from being cancelled too.
    EXPECT_EQ(ok(w.call("drive_download_media", {{"transferId", "down:m"}, {"projectId", "p1"}, {"path", "m/movie.mp4"}})),
              fs::canonical(w.cache_dir).string() + "/drive/p1/movie.mp4");
    EXPECT_TRUE(file_bytes(w.cache_dir + "/drive/p1/movie.mp4") == bytes);
}

TEST(DriveTransfer, ADownloadNeverLeavesItsFolderThroughALink) {
    DriveWorld w;
    w.sign_in();
    test_support::TempFolder elsewhere;
    ok(w.call("drive_put_text", {{"path", "m/a.bin"}, {"text", "data"}}));
    // No download has run in this world yet, so the parent folder has to be made before the link
    // can be placed in it.
    fs::create_directories(w.cache_dir + "/drive");
    // The project's folder itself is the link, so the target path looks right as text and only
    // following it shows that it leads out of the cache.
    fs::create_directory_symlink(elsewhere.path(), w.cache_dir + "/drive/p1");
    auto r = w.call("drive_download_media", {{"transferId", "d"}, {"projectId", "p1"}, {"path", "m/a.bin"}});
    EXPECT_EQ(failure(r), "path_not_allowed: Mirvane can't open that file.");
    // The refusal has to come before the first write, or a file would have appeared behind the
    // link.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(ProgressMeter, SpacesEventsByTheLargerOfOnePercentAnd256KiB) {
    struct Case {
        const char* what;
        std::uint64_t total;
        std::uint64_t chunk;
        bool download;
        std::size_t events;
    };
    const std::uint64_t mib = 1024 * 1024;
    // One percent of 1 GiB is 10737418 bytes. Forty pieces make 10485760, which is too few, and 41
    // make 10747904. The 4096 pieces thus give 99 spaced events, up to piece 4059, and one more
    // for the last piece. For 10 MiB one percent is 104857, so the 256 KiB step decides and 64 KiB
    // pieces report every fourth time.
    const std::vector<Case> cases = {
        {"10 MiB in 256 KiB pieces: every piece", 10 * mib, kStep, false, 40},
        {"1 GiB in 256 KiB pieces: every 41st piece, and the last", 1024 * mib, kStep, false, 100},
        {"10 MiB in 64 KiB pieces: every fourth", 10 * mib, 65536, false, 40},
        {"a download with no declared length: every piece", 0, 1000, true, 10},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
        mirvane_lib::drive::ProgressMeter meter([&](std::uint64_t d, std::uint64_t t) { seen.emplace_back(d, t); });
        // The meter learns the total here, before any piece is counted. Zero stands for a download
        // whose length isn't known.
        meter.restart(c.total);
        // A download of unknown length has a total of 0, and dividing that by the piece size would
        // run no pieces at all, so ten are fixed.
        std::uint64_t pieces = c.download ? 10 : c.total / c.chunk;
        for (std::uint64_t i = 0; i < pieces; ++i) c.download ? meter.received(c.chunk) : meter.sent(c.chunk);
        EXPECT_EQ(seen.size(), c.events) << c.what;
        // Without a declared length the bytes received so far are passed as the total too, so both
        // numbers grow together.
        if (c.download) {
            for (const auto& [d, t] : seen) EXPECT_EQ(d, t) << c.what;
        } else if (!seen.empty()) {
            EXPECT_EQ(seen.back(), std::make_pair(c.total, c.total)) << c.what;
        }
    }
}

}  // namespace
}  // namespace drive_test
