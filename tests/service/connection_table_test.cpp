// The connection table on its own: who gives way at the caps, in what order, and that a connection
// whose request has arrived, read or not, is passed over for one that has said nothing.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/connections.hpp"

namespace {

using web::ConnectionTable;
using web::Stage;
using Verdict = ConnectionTable::Verdict;

// One step of a case: a connection arrives (and what the table answers), moves on, rests, sends
// bytes its loop has not read, leaves, or ages; or the server, out of descriptors, asks for one.
struct Step {
    enum Kind { open, move, rest, speak, leave, age, evict_one } kind;
    std::string name;
    std::string address;
    Stage stage = Stage::silent;
    Verdict verdict = Verdict::admitted;
    std::string evicted;  // names of those that gave way, in order, comma-separated
    bool others_waiting = false;
    std::uint64_t weight = 0;  // how much the address has connected lately
};

Step open(std::string name, std::string address, std::string evicted = "") {
    return {.kind = Step::open, .name = std::move(name), .address = std::move(address), .evicted = std::move(evicted)};
}
Step open_weighing(std::uint64_t weight, std::string name, std::string address, std::string evicted = "") {
    Step step = open(std::move(name), std::move(address), std::move(evicted));
    step.weight = weight;
    return step;
}
Step refused(std::string address, Verdict verdict, bool others_waiting = false, std::string evicted = "") {
    return {.kind = Step::open, .name = "refused", .address = std::move(address), .verdict = verdict,
            .evicted = std::move(evicted), .others_waiting = others_waiting};
}
Step move(std::string name, Stage stage) { return {.kind = Step::move, .name = std::move(name), .stage = stage}; }
Step rest(std::string name) { return {.kind = Step::rest, .name = std::move(name)}; }
Step speak(std::string name) { return {.kind = Step::speak, .name = std::move(name)}; }
Step leave(std::string name) { return {.kind = Step::leave, .name = std::move(name)}; }
// Longer than a busy loop is ever expected to be behind, which does not make a request less there.
Step age() { return {.kind = Step::age}; }
Step evict_one(std::string evicted) { return {.kind = Step::evict_one, .evicted = std::move(evicted)}; }

struct TableCase {
    const char* name;
    web::ConnectionCaps caps;
    std::vector<Step> steps;
};

// The table's handles are the server's; here each stands for a connection only by its address.
struct Token {
    alignas(std::max_align_t) char unused = 0;
};

class ConnectionTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(ConnectionTables, GiveWayAsTheCaseSays) {
    const TableCase& c = GetParam();
    std::vector<Token> tokens(c.steps.size());
    std::map<const ConnectionTable::Handle*, std::string> names;
    std::map<std::string, ConnectionTable::Id> ids;
    std::set<std::string> spoken;
    ConnectionTable table(c.caps, [&](const ConnectionTable::Handle* handle) { return spoken.contains(names.at(handle)); });
    auto gone = [&](const std::vector<std::shared_ptr<ConnectionTable::Handle>>& evicted) {
        std::string out;
        for (const auto& handle : evicted) {
            std::string name = handle ? names.at(handle.get()) : "null";
            out += (out.empty() ? "" : ",") + name;
            // Forgotten: its session finds it gone.
            EXPECT_FALSE(table.advance(ids.at(name), Stage::busy)) << name;
            ids.erase(name);
        }
        return out;
    };
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " (" + step.name + ")");
        switch (step.kind) {
        case Step::open: {
            auto* token = reinterpret_cast<ConnectionTable::Handle*>(&tokens[i]);
            std::shared_ptr<ConnectionTable::Handle> handle(std::shared_ptr<Token>(), token);
            names[token] = step.name;
            auto admission = table.admit(step.address, handle, 0, step.weight);
            EXPECT_EQ(admission.verdict, step.verdict);
            if (admission.verdict == Verdict::admitted) ids[step.name] = admission.id;
            if (admission.verdict == Verdict::server_full) {
                EXPECT_EQ(admission.others_waiting, step.others_waiting);
            }
            EXPECT_EQ(gone(admission.evicted), step.evicted);
            break;
        }
        case Step::move:
            EXPECT_TRUE(table.advance(ids.at(step.name), step.stage));
            break;
        case Step::rest:
            table.rest(ids.at(step.name), true);
            break;
        case Step::speak:
            spoken.insert(step.name);
            break;
        case Step::leave:
            table.leave(ids.at(step.name));
            ids.erase(step.name);
            break;
        case Step::age:
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            break;
        case Step::evict_one: {
            auto handle = table.evict_one();
            EXPECT_EQ(gone(handle ? std::vector{handle} : std::vector<std::shared_ptr<ConnectionTable::Handle>>{}),
                      step.evicted);
            break;
        }
        }
    }
}

constexpr web::ConnectionCaps kRoomy{.total = 100, .per_address = 3};

INSTANTIATE_TEST_SUITE_P(
    ConnectionTable, ConnectionTables,
    ::testing::Values(
        TableCase{"AnAddressAtItsCapGivesWayFromItsOwnSilentOnesOldestFirst",
                  kRoomy,
                  {open("a1", "A"), open("a2", "A"), open("a3", "A"), open("b1", "B"), open("a4", "A", "a1"),
                   open("a5", "A", "a2")}},
        TableCase{"TheSilentGiveWayFirstThenHeadsThenHeldPollsThenBodies",
                  {.total = 100, .per_address = 4},
                  {open("body", "A"), move("body", Stage::body), open("held", "A"), move("held", Stage::busy),
                   move("held", Stage::held), open("head", "A"), move("head", Stage::head), open("silent", "A"),
                   open("n1", "A", "silent"), open("n2", "A", "n1"), move("n2", Stage::busy), open("n3", "A", "head"),
                   move("n3", Stage::busy), open("n4", "A", "held"), move("n4", Stage::busy), open("n5", "A", "body")}},
        TableCase{"AnAddressWhoseConnectionsAreAllBusyIsRefusedAndNoneGivesWay",
                  kRoomy,
                  {open("a1", "A"), move("a1", Stage::busy), open("a2", "A"), move("a2", Stage::busy), open("a3", "A"),
                   move("a3", Stage::busy), refused("A", Verdict::address_full), open("b1", "B")}},
        TableCase{"ARequestThatHasArrivedUnreadIsPassedOverForASilentConnection",
                  kRoomy,
                  {open("spoke", "A"), open("silent", "A"), open("a3", "A"), speak("spoke"), open("a4", "A", "silent")}},
        TableCase{"ARequestThatArrivedLongAgoUnreadIsPassedOverAllTheSame",
                  kRoomy,
                  {open("spoke", "A"), open("silent", "A"), open("a3", "A"), speak("spoke"), age(),
                   open("a4", "A", "silent")}},
        TableCase{"WhenFullRoomIsTakenFromTheAddressWithMostWaitingForANewcomerWithFewer",
                  {.total = 4, .per_address = 4},
                  {open("a1", "A"), open("a2", "A"), open("a3", "A"), open("b1", "B"), open("c1", "C", "a1"),
                   // A now has two waiting, and B with one may take one of them; then no address has
                   // more waiting than B holds.
                   open("b2", "B", "a2"), refused("B", Verdict::server_full, true)}},
        TableCase{"WhenFullTheLargestAddressKeepsItsSpokenConnectionAndGivesASilentOne",
                  {.total = 3, .per_address = 3},
                  {open("spoke", "A"), open("silent", "A"), open("b1", "B"), speak("spoke"), age(),
                   open("c1", "C", "silent")}},
        TableCase{"WhenFullOfAddressesWithOneEachTheHeaviestGivesWayThoughItCameLater",
                  {.total = 3, .per_address = 3},
                  // A crowd of one connection to an address turns the table over; a client that
                  // connected seldom keeps its place while its request is on its way.
                  {open_weighing(1, "client", "A"), open_weighing(500, "c1", "B"), open_weighing(500, "c2", "C"),
                   open_weighing(500, "c3", "D", "c1"), open_weighing(500, "c4", "E", "c2"),
                   open_weighing(500, "c5", "F", "c3"),
                   open_weighing(500, "c6", "G", "c4"), open_weighing(2, "c7", "H", "c5"),
                   // Then the heaviest left, then the next: the client last.
                   open_weighing(0, "n1", "I", "c6"), open_weighing(0, "n2", "J", "c7"),
                   open_weighing(0, "n3", "K", "client")}},
        TableCase{"WhenFullASilentConnectionGivesWayBeforeAnOlderSpokenOneOfAnotherAddress",
                  {.total = 3, .per_address = 3},
                  {open("spoke", "A"), open("b1", "B"), open("c1", "C"), speak("spoke"), move("c1", Stage::head),
                   open("d1", "D", "b1"), move("d1", Stage::busy),
                   // With nothing silent left, a request under way gives way (and is told so).
                   open("e1", "E", "spoke")}},
        TableCase{"WhenEveryConnectionIsBusyANewcomerWaitsAndIsToldNoneWaitsOnItsClient",
                  {.total = 2, .per_address = 2},
                  {open("a1", "A"), move("a1", Stage::busy), open("b1", "B"), move("b1", Stage::busy),
                   refused("C", Verdict::server_full, false), leave("a1"), open("c1", "C")}},
        TableCase{"ARestingHeldRequestLeavesItsPlaceAtWorkToANewcomer",
                  {.total = 4, .per_address = 4, .active = 2},
                  {open("a1", "A"), move("a1", Stage::busy), open("b1", "B"), move("b1", Stage::busy),
                   refused("C", Verdict::server_full, false), rest("a1"), open("c1", "C")}},
        TableCase{"AHeldPollGivesWayAtTheTotalButNotForAPlaceAtWork",
                  {.total = 4, .per_address = 4, .active = 2},
                  {open("held", "A"), move("held", Stage::busy), move("held", Stage::held), rest("held"),
                   open("a2", "A"), move("a2", Stage::busy), open("b1", "B"), move("b1", Stage::busy),
                   // Two at work: answering the held poll would free no place at work.
                   refused("C", Verdict::server_full, true), move("b1", Stage::held), rest("b1"), open("c1", "C"),
                   move("c1", Stage::busy),
                   // Four in all: the held poll that gave way longest ago is answered to make room.
                   open("d1", "D", "held")}},
        TableCase{"OutOfDescriptorsTheLargestAddressesSilentOneGoesAndNoneWhenAllAreBusy",
                  kRoomy,
                  {open("a1", "A"), open("a2", "A"), open("a3", "A"), open("b1", "B"), evict_one("a1"), evict_one("a2"),
                   move("a3", Stage::busy), move("b1", Stage::busy), evict_one("")}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
