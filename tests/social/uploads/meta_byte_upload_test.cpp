// The Graph byte-upload host's pieces, seen at the transport: where each starts, how long it is,
// where a stored offset lets the upload begin, and what is saved when a piece is refused or
// stopped.
#include <fstream>

#include "social/providers/meta_byte_upload.hpp"
#include "social/uploads/meta_upload_world.hpp"

namespace meta_upload_test {
namespace {

const std::string kAddress = "https://rupload.facebook.com/ig-api-upload/v23.0/1";

// One Instagram job over a file of `size` bytes whose requests all reach `answer`.
struct Pieces {
    // Holds the account, its credential and the test file. The transport set in the constructor
    // writes to `sent` under `lock`.
    StateInFolder world;
    std::mutex lock;
    std::vector<PlatformRequest> sent;
    using Attempt = Result<PlatformAnswer, TransportFailure>;
    // `index` counts from 0 within `sent`, so a test can answer each piece differently. Clearing
    // `sent` starts the count again.
    std::function<Attempt(const PlatformRequest&, std::size_t index)> answer = [](const PlatformRequest&, std::size_t) {
        return Attempt(PlatformAnswer{.status = 200, .headers = {}, .body = "{}"});
    };
    std::shared_ptr<ControlChannel> control = std::make_shared<ControlChannel>();
    int reports = 0;
    Job job;

    // The session is taken as given, even null, so that tests can start from damaged or missing
    // progress. The transport keeps a pointer to this object, which therefore has to stay where it
    // is.
    explicit Pieces(std::uint64_t size, nlohmann::json session = nlohmann::json::object()) {
        std::string key = "instagram:17841400000000001";
        EXPECT_TRUE(save_accounts(*world.state, {account(key, Platform::instagram)}).ok());
        EXPECT_TRUE(store_credential(*world.state, key, Credential{.access_token = "tok"}).ok());
        std::string path = world.folder / "clip.mp4";
        std::ofstream(path, std::ios::binary) << random_bytes(size, 7);
        job = Job{.id = "job-1", .account = key, .platform = Platform::instagram, .file = path, .size = size};
        job.session = std::move(session);
        world.state->net.transport = [this](const PlatformRequest& r, const ControlChannel*)
            -> Result<PlatformAnswer, TransportFailure> {
            std::lock_guard hold(lock);
            // Recorded before it is answered, so refused and abandoned pieces are in `sent` too.
            sent.push_back(r);
            return answer(r, sent.size() - 1);
        };
    }
    // Takes the job back from the context on failure as well as success, so tests can read the
    // saved offset and a second run() goes on from it.
    Result<void> run() {
        UploadContext context{.job = job, .social = *world.state, .control = control,
                              .notify = [this](const JobView&) { ++reports; }};
        auto result = upload_meta_bytes(context, kAddress, Platform::instagram);
        job = context.job;
        return result;
    }
    static std::string header(const PlatformRequest& r, const std::string& name) {
        for (const auto& [n, v] : r.headers)
            if (n == name) return v;
        // A visible text, so that a missing header shows up in shape() instead of looking like an
        // empty one.
        return "<none>";
    }
    // "offset/length/file_size" of every piece sent.
    std::vector<std::string> shape() const {
        std::vector<std::string> out;
        for (const auto& r : sent)
            out.push_back(header(r, "offset") + "/" + std::to_string(r.body.size()) + "/" + header(r, "file_size"));
        return out;
    }
};

constexpr std::uint64_t P = kMetaPieceSize;

TEST(MetaByteUpload, PiecesAreEightMebibytesAndTheLastIsTheRest) {
    struct Case {
        std::uint64_t size;
        nlohmann::json session;
        std::vector<std::string> pieces;
    };
    const std::string s16 = std::to_string(2 * P), s8p1 = std::to_string(P + 1);
    // A stored offset counts when it is a whole number of zero or more. At or past the end there
    // is nothing left to send and the run succeeds, as it does for an empty file. A text, a
    // negative number, a fraction or a null session means starting from 0. With P + 1 bytes and an
    // offset of P, one piece of a single byte remains.
    const std::vector<Case> cases = {
        {0, nlohmann::json::object(), {}},
        {2 * P, nlohmann::json::object(), {"0/8388608/" + s16, "8388608/8388608/" + s16}},
        {P + 1, nlohmann::json::object(), {"0/8388608/" + s8p1, "8388608/1/" + s8p1}},
        {P + 1, {{"offset", P}}, {"8388608/1/" + s8p1}},
        {P + 1, {{"offset", P + 1}}, {}},
        {P + 1, {{"offset", 5 * P}}, {}},
        {P + 1, {{"offset", "8388608"}}, {"0/8388608/" + s8p1, "8388608/1/" + s8p1}},
        {P + 1, {{"offset", -1}}, {"0/8388608/" + s8p1, "8388608/1/" + s8p1}},
        {P + 1, {{"offset", 1.5}}, {"0/8388608/" + s8p1, "8388608/1/" + s8p1}},
        {P + 1, nullptr, {"0/8388608/" + s8p1, "8388608/1/" + s8p1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + c.session.dump());
        Pieces p(c.size, c.session);
        ASSERT_TRUE(p.run().ok());
        EXPECT_EQ(p.shape(), c.pieces);
        if (c.pieces.empty()) EXPECT_EQ(p.reports, 0);  // nothing to send, nothing reported
        else EXPECT_EQ(p.job.session["offset"], c.size);
        for (const auto& r : p.sent) {
            EXPECT_EQ(r.method, "POST");
            EXPECT_EQ(r.url, kAddress);
            EXPECT_EQ(Pieces::header(r, "authorization"), "OAuth tok");
            EXPECT_EQ(Pieces::header(r, "content-type"), "application/octet-stream");
            EXPECT_EQ(r.timeout, std::chrono::seconds(300));
        }
    }
}

TEST(MetaByteUpload, AnyStatusFrom200To299AcceptsThePieceWhateverTheBody) {
    Pieces p(10);
    // The body isn't JSON, so accepting the piece must not depend on reading it.
    p.answer = [](const PlatformRequest&, std::size_t) {
        return Pieces::Attempt(PlatformAnswer{.status = 201, .headers = {}, .body = "ok!"});
    };
    ASSERT_TRUE(p.run().ok());
    EXPECT_EQ(p.job.sent, 10u);
}

TEST(MetaByteUpload, ARefusedPieceEndsWithThePlatformsMessageAndKeepsItsStart) {
    // Three pieces would be needed: two full ones and 3 bytes. The first is accepted and the
    // second refused, so the third must not be sent.
    Pieces p(2 * P + 3);
    p.answer = [](const PlatformRequest&, std::size_t i) {
        if (i == 0) return Pieces::Attempt(PlatformAnswer{.status = 200, .headers = {}, .body = ""});
        return Pieces::Attempt(PlatformAnswer{.status = 400, .headers = {}, .body = R"({"error":{"message":"Bad offset"}})"});
    };
    auto result = p.run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(error_message(result.error()), "Instagram said: Bad offset.");
    // The offset moves when a piece is accepted. It stays at 8388608, where the refused piece
    // starts, so a new try repeats that piece and not the first.
    EXPECT_EQ(p.job.session["offset"], P);
    EXPECT_EQ(p.sent.size(), 2u);
}

TEST(MetaByteUpload, APauseDuringTheThirdPieceKeepsTheEndOfTheSecond) {
    Pieces p(3 * P + 1);
    // The pause comes while the third piece is on its way, which abandons it.
    p.answer = [&p](const PlatformRequest&, std::size_t i) {
        if (i < 2) return Pieces::Attempt(PlatformAnswer{.status = 200, .headers = {}, .body = "{}"});
        // Sent before the transport gives up: `stopped` doesn't say why, so the paused error has
        // to come from the control channel.
        p.control->send(UploadControl::pause);
        return Pieces::Attempt(TransportFailure::stopped);
    };
    auto result = p.run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::paused);
    // Two accepted pieces make 16777216. The abandoned third adds nothing, even if some of its
    // bytes got through.
    EXPECT_EQ(p.job.session["offset"], 2 * P);
    EXPECT_EQ(p.job.sent, 2 * P);

    // Resumed, the third piece goes again from its start.
    p.control = std::make_shared<ControlChannel>();
    p.answer = [](const PlatformRequest&, std::size_t) {
        return Pieces::Attempt(PlatformAnswer{.status = 200, .headers = {}, .body = "{}"});
    };
    // Leaves only the pieces of the resumed run for the comparison below. The job keeps its
    // offset, and the new channel carries no pause.
    p.sent.clear();
    ASSERT_TRUE(p.run().ok());
    // The file has 3 * 8388608 + 1 = 25165825 bytes, so after the third piece one byte is left.
    EXPECT_EQ(p.shape(), (std::vector<std::string>{"16777216/8388608/25165825", "25165824/1/25165825"}));
}

TEST(MetaByteUpload, AFileShorterThanItsJobFailsWithTheReadError) {
    Pieces p(10);
    // The job now claims 20 bytes while the file has 10. The piece is read in full before its
    // request is made, so the shortage shows up with nothing sent.
    p.job.size = 20;
    auto result = p.run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(error_message(result.error()), "Mirvane couldn't read or write a file: unexpected end of file");
    EXPECT_TRUE(p.sent.empty());
}

}  // namespace
}  // namespace meta_upload_test
