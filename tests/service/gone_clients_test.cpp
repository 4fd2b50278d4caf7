// Work for a client that has gone is not done: a stock search whose client closed its connection
// while the search waited for a thread never reaches the library.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "service/service_harness.hpp"
#include "support/stand_in_http.hpp"
#include "support/temp_folder.hpp"
#include "support/wait.hpp"

using namespace service_test;

namespace {

TEST(GoneClients, ASearchWhoseClientLeftWhileItWaitedIsNeverSentToTheLibrary) {
    using test_support::StandInHttp;
    std::atomic<bool> release{false};
    StandInHttp library([&release](const std::string&, int fd, const std::atomic<bool>& stopping) {
        while (!release && !stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        StandInHttp::send_all(fd, StandInHttp::answer(500, "Oops", "{}"));
    });
    test_support::TempFolder keys;
    test_support::write_text(keys / "keys.json", R"({"pexels": "k"})");
    RunningService svc({"--stock-keys", keys / "keys.json", "--stock-base",
                        "pexels=http://127.0.0.1:" + std::to_string(library.port()), "--stock-searches-per-minute",
                        "1000"});
    ASSERT_GT(svc.port(), 0) << svc.log();
    const int port = svc.port();
    auto search = [](int n) {
        return "GET /api/stock/pexels/search?q=s" + std::to_string(n) + "&kind=video HTTP/1.1\r\nHost: x\r\n\r\n";
    };
    // Every thread for searches held at the library: sixteen, from sixteen addresses.
    std::vector<std::thread> held;
    for (int i = 0; i < 16; ++i)
        held.emplace_back([&, i] {
            std::string from = "127.0.40." + std::to_string(1 + i);
            (void)raw_exchange(port, search(i), from.c_str(), 60);
        });
    ASSERT_TRUE(test_support::wait_until([&] { return library.requests() >= 16; }, "16 searches at the library"));
    // A search that waits its turn, and whose client then leaves; then one from the same address,
    // which comes after it.
    int leaving = begin_request(port, "127.0.41.1", search(100));
    ASSERT_GE(leaving, 0);
    ASSERT_EQ(::send(leaving, "\n", 1, MSG_NOSIGNAL), 1);
    ::close(leaving);
    int staying = begin_request(port, "127.0.41.1", search(101));
    ASSERT_GE(staying, 0);
    ASSERT_EQ(::send(staying, "\n", 1, MSG_NOSIGNAL), 1);
    release = true;
    // The library fails each search, which the service answers as a failure of the library.
    EXPECT_EQ(status_of(answer_of(staying)), 502);
    for (auto& t : held) t.join();
    // The sixteen and the one that stayed; never the one whose client had gone.
    EXPECT_EQ(library.requests(), 17);
}

}  // namespace
