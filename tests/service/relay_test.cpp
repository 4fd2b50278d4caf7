// The web site's relay against the real server: a computer's credential and pairing codes, a web
// assistant's calls queued for it, the held-open poll, the answers, and unlinking.
#include <cctype>
#include <cstdio>
#include <sstream>
#include <thread>

#include "service/service_harness.hpp"

namespace service_test {
namespace {

// The relay holds polls open for one second here, so an empty poll ends quickly.
RunningService relay_service() { return RunningService({"--relay-hold-seconds", "1"}); }

httplib::Result relay_post(const RunningService& svc, const std::string& word, const std::string& bearer_value,
                           const Json& body = Json::object()) {
    return svc.client().Post("/api/relay/" + word, bearer(bearer_value), body.dump(), "application/json");
}

// A plain TCP connection to the service on 127.0.0.1; -1 when it cannot be made.
int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string link(const RunningService& svc) {
    auto r = svc.client().Post("/api/relay/devices", "", "application/json");
    EXPECT_TRUE(r && r->status == 200);
    return json_of(r).value("credential", "");
}

std::string code_for(const RunningService& svc, const std::string& credential) {
    auto r = relay_post(svc, "code", credential);
    EXPECT_TRUE(r && r->status == 200);
    return json_of(r).value("code", "");
}

Json poll(const RunningService& svc, const std::string& credential, int expect = 200) {
    auto r = svc.client().Get("/api/relay/next", bearer(credential));
    EXPECT_TRUE(r && r->status == expect) << (r ? r->body : "no answer");
    return json_of(r);
}

// A signed-up user's site access token: the web assistant acts with it.
std::string web_user(const RunningService& svc, const std::string& email) {
    return signup(svc, email, "long enough")["access_token"];
}

struct Paired {
    std::string credential;
    std::string device;
    std::string user;
};

Paired paired(const RunningService& svc, const std::string& email = "web@example.com") {
    Paired p{.credential = link(svc), .device = {}, .user = web_user(svc, email)};
    auto r = relay_post(svc, "pair", p.user, {{"code", code_for(svc, p.credential)}});
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    p.device = json_of(r).value("deviceId", "");
    return p;
}

std::string queue_call(const RunningService& svc, const Paired& p, const std::string& method,
                       const Json& params = Json::object()) {
    auto r = relay_post(svc, "calls", p.user, {{"deviceId", p.device}, {"method", method}, {"params", params}});
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    return json_of(r).value("id", "");
}

Json call_state(const RunningService& svc, const Paired& p, const std::string& id, int expect = 200) {
    auto r = svc.client().Get("/api/relay/calls/" + id, bearer(p.user));
    EXPECT_TRUE(r && r->status == expect) << (r ? r->body : "no answer");
    return json_of(r);
}

TEST(Relay, CredentialsAndCodesAreKeptOnlyAsDigestsAndACodeWorksOnce) {
    RunningService svc = relay_service();
    ASSERT_GT(svc.port(), 0);
    std::string credential = link(svc);
    EXPECT_GE(credential.size(), 40u);
    EXPECT_NE(link(svc), credential);

    std::string first = code_for(svc, credential);
    EXPECT_TRUE(std::regex_match(first, std::regex("[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}"))) << first;
    std::string code = code_for(svc, credential);
    std::string user = web_user(svc, "pair@example.com");

    // A newer code replaces the older; a code works once; it may be typed loosely.
    const std::pair<std::string, int> tries[] = {
        {first, 400},
        {"", 400},
        {code.substr(0, 4) + " " + code.substr(5), 200},
        {code, 400},
    };
    for (const auto& [typed, status] : tries) {
        std::string loose = typed;
        for (char& c : loose) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto r = relay_post(svc, "pair", user, {{"code", loose}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, status) << typed;
    }

    // Neither the credential nor the code reaches the database or the log in clear.
    std::string stored = test_support::read_text(svc.data_dir() + "/service.sqlite3") +
                         test_support::read_text(svc.data_dir() + "/service.sqlite3-wal");
    EXPECT_EQ(stored.find(credential), std::string::npos);
    EXPECT_EQ(stored.find(code), std::string::npos);
    EXPECT_EQ(svc.log().find(credential), std::string::npos);
}

TEST(Relay, CodesRunOutAndStrangersAreRefused) {
    RunningService svc = relay_service();
    std::string credential = link(svc);
    std::string code = code_for(svc, credential);
    svc.advance_clock(601);
    std::string user = web_user(svc, "late@example.com");
    auto late = relay_post(svc, "pair", user, {{"code", code}});
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 400);

    // Every program path wants a credential the site issued; every assistant path a site session.
    for (const char* word : {"code", "answer"}) {
        auto r = relay_post(svc, word, "made-up");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401) << word;
    }
    poll(svc, "made-up", 401);
    auto no_user = relay_post(svc, "pair", credential, {{"code", code_for(svc, credential)}});
    ASSERT_TRUE(no_user);
    EXPECT_EQ(no_user->status, 401);

    // Wrong codes are counted: after ten, the account waits.
    int last = 0;
    for (int i = 0; i < 11; ++i) last = relay_post(svc, "pair", user, {{"code", "AAAA-AAAA"}})->status;
    EXPECT_EQ(last, 429);
}

TEST(Relay, AQueuedCallTravelsToItsComputerAndTheAnswerBack) {
    RunningService svc = relay_service();
    Paired p = paired(svc);
    ASSERT_FALSE(p.device.empty());

    // Nothing queued: the poll is held for the hold time and ends empty.
    EXPECT_EQ(poll(svc, p.credential), Json({{"calls", Json::array()}}));

    std::string id = queue_call(svc, p, "timeline.add", {{"clip", "a"}});
    EXPECT_EQ(call_state(svc, p, id), Json({{"id", id}, {"state", "queued"}}));
    Json got = poll(svc, p.credential);
    EXPECT_EQ(got, Json({{"calls", {{{"id", id}, {"method", "timeline.add"}, {"params", {{"clip", "a"}}}}}}}));
    EXPECT_EQ(call_state(svc, p, id)["state"], "sent");

    // Only the computer it was sent to may answer, once.
    std::string other = link(svc);
    Json answer = {{"ok", true}, {"result", {{"added", 1}}}};
    EXPECT_EQ(relay_post(svc, "answer", other, {{"answer", answer}, {"id", id}})->status, 404);
    EXPECT_EQ(relay_post(svc, "answer", p.credential, {{"answer", answer}, {"id", id}})->status, 204);
    EXPECT_EQ(relay_post(svc, "answer", p.credential, {{"answer", answer}, {"id", id}})->status, 404);

    // Another account sees neither the call nor the computer.
    Paired stranger{.credential = {}, .device = p.device, .user = web_user(svc, "other@example.com")};
    call_state(svc, stranger, id, 404);
    auto r = relay_post(svc, "calls", stranger.user, {{"deviceId", p.device}, {"method", "x"}});
    EXPECT_EQ(r->status, 404);

    // The answer is handed over once, and then freed.
    EXPECT_EQ(call_state(svc, p, id), Json({{"answer", answer}, {"id", id}, {"state", "answered"}}));
    call_state(svc, p, id, 404);
}

// Queues `count` calls, lets the computer take them and answers each with `answer`, in order.
std::vector<std::string> answered_calls(const RunningService& svc, const Paired& p, int count, const Json& answer) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back(queue_call(svc, p, "m" + std::to_string(i)));
    std::size_t taken = 0;
    while (taken < ids.size()) {
        std::size_t got = poll(svc, p.credential)["calls"].size();
        EXPECT_GT(got, 0u);
        if (got == 0) break;
        taken += got;
    }
    for (const auto& id : ids) {
        auto r = relay_post(svc, "answer", p.credential, {{"answer", answer}, {"id", id}});
        EXPECT_TRUE(r && r->status == 204) << (r ? r->body : "no answer");
    }
    return ids;
}

// The states of `ids` as the owner sees them: 200 for an answer still kept, 404 for one dropped.
std::vector<int> kept(const RunningService& svc, const Paired& p, const std::vector<std::string>& ids) {
    std::vector<int> out;
    for (const auto& id : ids) {
        auto r = svc.client().Get("/api/relay/calls/" + id, bearer(p.user));
        out.push_back(r ? r->status : 0);
    }
    return out;
}

TEST(Relay, KeptAnswersAreCappedPerAccountInNumberAndBytesOldestFirst) {
    RunningService svc = relay_service();
    // Seventeen small answers: the oldest goes, sixteen stay.
    Paired many = paired(svc, "many@example.com");
    auto small = answered_calls(svc, many, 17, {{"ok", true}});
    std::vector<int> expected(17, 200);
    expected[0] = 404;
    EXPECT_EQ(kept(svc, many, small), expected);

    // Five answers of 3.5 MiB pass the 16 MiB an account may have waiting: the oldest goes.
    Paired large = paired(svc, "large@example.com");
    auto big = answered_calls(svc, large, 5, {{"ok", true}, {"result", std::string(3584 * 1024, 'a')}});
    EXPECT_EQ(kept(svc, large, big), std::vector<int>({404, 200, 200, 200, 200}));
}

TEST(Relay, KeptAnswersAreCappedInAllOldestFirst) {
    RunningService svc = relay_service();
    // Five accounts, each within its own cap, with 70 MiB waiting in all: the two oldest go.
    const Json answer = {{"ok", true}, {"result", std::string(3584 * 1024, 'a')}};
    std::vector<Paired> accounts;
    std::vector<std::vector<std::string>> ids;
    for (int i = 0; i < 5; ++i) {
        accounts.push_back(paired(svc, "all" + std::to_string(i) + "@example.com"));
        ids.push_back(answered_calls(svc, accounts.back(), 4, answer));
    }
    EXPECT_EQ(kept(svc, accounts[0], ids[0]), std::vector<int>({404, 404, 200, 200}));
    for (int i = 1; i < 5; ++i) EXPECT_EQ(kept(svc, accounts[i], ids[i]), std::vector<int>(4, 200)) << i;
}

// Queues calls of `params_bytes` of params on the computers in turn, letting them fetch each poll's
// worth when `fetch`, until the site refuses one: how many it took, and the refusal.
struct Refusal {
    int taken = 0;
    int status = 0;
    std::string error;
};
Refusal queue_until_refused(const RunningService& svc, const std::vector<Paired>& computers,
                                                    std::size_t params_bytes, bool fetch, int most) {
    const Json params = {{"text", std::string(params_bytes, 'p')}};
    for (int taken = 0; taken < most; ++taken) {
        const Paired& p = computers[static_cast<std::size_t>(taken) % computers.size()];
        auto r = relay_post(svc, "calls", p.user, {{"deviceId", p.device}, {"method", "m"}, {"params", params}});
        if (!r || r->status != 200) return {taken, r ? r->status : 0, json_of(r).value("error", "")};
        if (fetch && taken % 16 == 15)
            for (const Paired& each : computers) poll(svc, each.credential);
    }
    return {most, 0, ""};
}

TEST(Relay, CallsWaitingForAComputerAreCappedPerComputerAndPerAccountInNumberAndBytes) {
    RunningService svc = relay_service();
    struct Case {
        const char* what;
        int computers;
        std::size_t params_bytes;
        bool fetch;  // the computers take the calls and never answer
        int taken;
        const char* refusal;
    };
    const Case cases[] = {
        {"fetched and never answered, one computer", 1, 10, true, 100,
         "Too many calls are waiting for this computer. Let Mirvane answer them, then try again."},
        {"queued with large params, one computer", 1, 60 * 1024, false, 68,
         "Too many calls are waiting for this computer. Let Mirvane answer them, then try again."},
        {"fetched and never answered, three computers of one account", 3, 10, true, 200,
         "Too many calls are waiting for your computers. Let Mirvane answer them, then try again."},
    };
    int account = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Paired> computers;
        std::string email = "caps" + std::to_string(account++) + "@example.com";
        computers.push_back(paired(svc, email));
        for (int i = 1; i < c.computers; ++i) {
            Paired more{.credential = link(svc), .device = {}, .user = computers[0].user};
            auto r = relay_post(svc, "pair", more.user, {{"code", code_for(svc, more.credential)}});
            ASSERT_TRUE(r && r->status == 200);
            more.device = json_of(r).value("deviceId", "");
            computers.push_back(more);
        }
        Refusal refused = queue_until_refused(svc, computers, c.params_bytes, c.fetch, c.taken + 20);
        EXPECT_EQ(refused.taken, c.taken);
        EXPECT_EQ(refused.status, 429);
        EXPECT_EQ(refused.error, c.refusal);
    }
}

TEST(Relay, AnAnswerToNoWaitingCallIsRefusedBeforeItsBodyIsRead) {
    RunningService svc = relay_service();
    Paired p = paired(svc);
    std::string id = queue_call(svc, p, "project.get");
    Paired idle = paired(svc, "idle@example.com");
    // Only the head is sent: a refusal that waited for the 4 MB body would never come.
    auto head_only = [&](const std::string& credential) {
        return raw_exchange(svc.port(), "POST /api/relay/answer HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                        "Authorization: Bearer " + credential + "\r\nContent-Length: 4000000\r\n\r\n");
    };
    EXPECT_EQ(head_only("made-up").substr(0, 12), "HTTP/1.1 401");
    // A computer with nothing fetched, and one whose only call is still queued.
    EXPECT_EQ(head_only(idle.credential).substr(0, 12), "HTTP/1.1 404");
    EXPECT_EQ(head_only(p.credential).substr(0, 12), "HTTP/1.1 404");

    // Once a call waits for its answer, the body is read and judged.
    ASSERT_EQ(poll(svc, p.credential)["calls"].size(), 1u);
    struct Case {
        const char* what;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"another call's id", Json{{"answer", {{"ok", true}}}, {"id", "nope"}}.dump(), 404},
        {"not JSON after a NUL", Json{{"answer", {{"ok", true}}}, {"id", id}}.dump() + std::string(1, '\0') + "}{", 400},
        {"nested too deeply", R"({"id":")" + id + R"(","answer":)" + std::string(300, '[') + std::string(300, ']') + "}", 400},
        {"no answer", Json{{"id", id}}.dump(), 400},
        {"the answer", Json{{"answer", {{"ok", true}, {"result", {1, 2}}}}, {"id", id}}.dump(), 204},
    };
    for (const Case& c : cases) {
        auto r = svc.client().Post("/api/relay/answer", bearer(p.credential), c.body, "application/json");
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    }
    EXPECT_EQ(call_state(svc, p, id)["answer"], Json({{"ok", true}, {"result", {1, 2}}}));
}

TEST(Relay, AHeldPollEndsAsSoonAsACallIsQueued) {
    RunningService svc({"--relay-hold-seconds", "30"});
    Paired p = paired(svc);
    Json got;
    std::thread poller([&] { got = poll(svc, p.credential); });
    // The poll is waiting (or about to); the call ends it long before the hold time.
    std::string id = queue_call(svc, p, "project.get");
    poller.join();
    ASSERT_EQ(got["calls"].size(), 1u);
    EXPECT_EQ(got["calls"][0]["id"], id);
}

TEST(Relay, APollCarriesAtMostSixteenCallsAndLosesNone) {
    RunningService svc = relay_service();
    Paired p = paired(svc);
    for (int i = 0; i < 20; ++i) queue_call(svc, p, "m" + std::to_string(i));
    Json first = poll(svc, p.credential);
    Json second = poll(svc, p.credential);
    ASSERT_EQ(first["calls"].size(), 16u);
    ASSERT_EQ(second["calls"].size(), 4u);
    EXPECT_EQ(first["calls"][0]["method"], "m0");
    EXPECT_EQ(second["calls"][3]["method"], "m19");
}

TEST(Relay, AComputerHoldsOnePollAtATimeANewerOneEndsTheOlderWithNoCalls) {
    RunningService svc({"--relay-hold-seconds", "35"});
    Paired p = paired(svc);
    // Eight polls of one computer at once, as a program whose earlier polls were lost on the way
    // would leave them, or as anyone holding its credential could.
    const std::string request =
        "GET /api/relay/next HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + p.credential + "\r\n\r\n";
    std::vector<int> polls;
    for (int i = 0; i < 8; ++i) {
        int fd = connect_loopback(svc.port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        polls.push_back(fd);
    }
    // What each poll was answered, once the service has closed it.
    std::vector<std::string> answers(polls.size());
    std::vector<bool> closed(polls.size());
    auto ended = [&] {
        int count = 0;
        for (std::size_t i = 0; i < polls.size(); ++i) {
            char buf[4096];
            ssize_t n = 0;
            while (!closed[i] && (n = ::recv(polls[i], buf, sizeof buf, MSG_DONTWAIT)) > 0)
                answers[i].append(buf, static_cast<std::size_t>(n));
            if (n == 0) closed[i] = true;
            if (closed[i]) ++count;
        }
        return count;
    };
    // Seven were answered at once with no calls, the one still held being the one asked last.
    ASSERT_TRUE(test_support::wait_until([&] { return ended() == 7; }, "the seven older polls to end"));
    std::size_t held = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (!closed[i]) {
            held = i;
            continue;
        }
        EXPECT_EQ(answers[i].substr(0, 12), "HTTP/1.1 200") << answers[i];
        EXPECT_EQ(answers[i].substr(answers[i].find("\r\n\r\n") + 4), R"({"calls":[]})");
    }
    // A call goes to the poll still held.
    std::string id = queue_call(svc, p, "project.get");
    ASSERT_TRUE(test_support::wait_until([&] { return ended() == 8; }, "the held poll to carry the call"));
    EXPECT_NE(answers[held].find(id), std::string::npos) << answers[held];
    for (int fd : polls) ::close(fd);
}

TEST(Relay, UnlinkingAComputerRevokesItsCredential) {
    RunningService svc = relay_service();
    Paired p = paired(svc);
    std::string id = queue_call(svc, p, "timeline.add");
    auto r = svc.client().Delete("/api/relay/devices/" + p.device, bearer(p.user));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
    poll(svc, p.credential, 401);
    EXPECT_EQ(relay_post(svc, "code", p.credential)->status, 401);
    call_state(svc, p, id, 404);
    EXPECT_EQ(svc.client().Delete("/api/relay/devices/" + p.device, bearer(p.user))->status, 404);
}

// Whether the server's end of the connection from `client_port` has read everything sent to it:
// its receive queue, as the kernel lists it, is empty.
bool server_has_read(int server_port, int client_port) {
    std::istringstream table(test_support::read_text("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        unsigned local_port = 0, remote_port = 0, state = 0, tx = 0, rx = 0;
        if (std::sscanf(line.c_str(), " %*u: %*8X:%4X %*8X:%4X %2X %8X:%8X", &local_port, &remote_port, &state, &tx,
                        &rx) != 5)
            continue;
        if (static_cast<int>(local_port) == server_port && static_cast<int>(remote_port) == client_port) return rx == 0;
    }
    return false;
}

TEST(Relay, StoppingTheServerEndsHeldPolls) {
    // Held longer than a stop may take, so a stop that waited for the hold would be seen answering.
    RunningService svc({"--relay-hold-seconds", "35"});
    std::string credential = link(svc);
    int fd = connect_loopback(svc.port());
    ASSERT_GE(fd, 0);
    sockaddr_in own{};
    socklen_t own_size = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size);
    const std::string poll_request =
        "GET /api/relay/next HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + credential + "\r\n\r\n";
    ASSERT_EQ(::send(fd, poll_request.data(), poll_request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(poll_request.size()));
    EXPECT_TRUE(test_support::wait_until([&] { return server_has_read(svc.port(), ntohs(own.sin_port)); },
                                         "the service to take the poll"));
    // stop() fails the test when the service does not exit.
    svc.stop();
    // The poll ended with the service, unanswered: its hold was not waited out.
    timeval limit{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_EQ(answer, "");
}

}  // namespace
}  // namespace service_test
