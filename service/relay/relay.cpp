// The relay. Devices and pairing codes live in the database, as digests only; the calls themselves
// are short-lived and live in memory, one queue per device, guarded by the hub's lock. A device's
// held poll has a signal of its own, woken when a call is queued for that device; the assistant's
// held requests share one signal that wakes them when any call changes. A held request waits in
// the server's I/O loop, not on a thread.
#include "relay/relay.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <sodium.h>

#include "account/rate_limit.hpp"
#include "account/tokens.hpp"
#include "core/crypto.hpp"
#include "core/json_reader.hpp"
#include "server/http.hpp"

namespace service {

namespace {

constexpr std::int64_t kPairingCodeLife = 10 * 60;
// A call that no computer fetched in this time is dropped; the assistant's computer is offline.
constexpr std::int64_t kQueuedLife = 2 * 60;
// An answered (or fetched and never answered) call is kept this long for the assistant to read.
constexpr std::int64_t kKeptLife = 10 * 60;
// Devices that were never paired are forgotten after a day: anyone may ask for a credential.
constexpr std::int64_t kUnpairedLife = 24 * 3600;
// Calls wait in memory until their computer answers them, so their number, and the bytes of the
// params still to be fetched, are capped per computer, per account and in all; a call beyond a cap is
// refused. A fetched call keeps no params, only its place until it is answered.
constexpr std::size_t kWaitingPerDevice = 100;
constexpr std::size_t kWaitingBytesPerDevice = 4 * 1024 * 1024;
constexpr std::size_t kWaitingPerAccount = 200;
constexpr std::size_t kWaitingBytesPerAccount = 8 * 1024 * 1024;
constexpr std::size_t kWaiting = 10000;
constexpr std::size_t kWaitingBytes = 32 * 1024 * 1024;
// The program runs at most this many calls of one answer; the site never sends more, so none is lost.
constexpr std::size_t kCallsPerPoll = 16;
constexpr std::size_t kMethodLimit = 200;
// Answers wait in memory until the assistant fetches them, so their number and size are capped per
// account and in all; beyond a cap the oldest answer goes first.
constexpr std::size_t kKeptAnswersPerAccount = 16;
constexpr std::size_t kKeptAnswerBytesPerAccount = 16 * 1024 * 1024;
constexpr std::size_t kKeptAnswers = 512;
constexpr std::size_t kKeptAnswerBytes = 64 * 1024 * 1024;

constexpr const char* kUnknownDevice = "This computer is no longer linked. Link it again in Mirvane.";
constexpr const char* kSignedOut = "Please sign in again.";
constexpr const char* kBadRequest = "Mirvane sent something the site didn't understand.";
constexpr const char* kBadCode = "That code didn't work. Ask Mirvane for a new one.";
constexpr const char* kNoDevice = "That computer isn't linked to your account.";
constexpr const char* kBusy = "Too many tries. Wait a few minutes.";
constexpr const char* kDeviceFull = "Too many calls are waiting for this computer. Let Mirvane answer them, then try again.";
constexpr const char* kAccountFull = "Too many calls are waiting for your computers. Let Mirvane answer them, then try again.";
constexpr const char* kSiteFull = "The site has too many calls waiting just now. Try again in a minute.";
constexpr const char* kNotWaiting = "That call is not waiting for an answer.";

// Pairing codes are read aloud and typed, so the alphabet leaves out 0/O and 1/I.
constexpr char kCodeAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

void refuse(web::Response& res, int status, const std::string& sentence) {
    send_json(res, status, {{"error", sentence}});
}

void send_text(web::Response& res, int status, std::string json_text) {
    res.status = status;
    res.set_header("cache-control", "no-store");
    res.set_content(std::move(json_text), "application/json");
}

// `object` (a JSON object's text) with one more member, whose value is the JSON text `value`.
std::string with_member(std::string object, const char* name, const std::string& value) {
    object.pop_back();
    if (object.size() > 1) object += ',';
    object += '"';
    object += name;
    object += "\":";
    object += value;
    object += '}';
    return object;
}

std::string new_code() {
    std::string code;
    for (int i = 0; i < 8; ++i) {
        if (i == 4) code += '-';
        code += kCodeAlphabet[randombytes_uniform(sizeof kCodeAlphabet - 1)];
    }
    return code;
}

// What a person typed, in the form the code was stored: upper case, no spaces or hyphens.
std::string normalise_code(const std::string& typed) {
    std::string out;
    for (char c : typed) {
        if (c == ' ' || c == '-') continue;
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

}  // namespace

// Outside the unnamed namespace: the hub, which the header names, holds them.
enum class CallState { queued, sent, answered };

namespace {

std::string_view state_word(CallState state) {
    switch (state) {
        case CallState::queued: return "queued";
        case CallState::sent: return "sent";
        case CallState::answered: return "answered";
    }
    return "queued";
}

}  // namespace

struct RelayCall {
    std::string device;
    std::string owner;  // the user whose assistant queued it
    std::string method;
    // The params as the JSON text that came (checked, never parsed: a tree would take many times
    // the memory); emptied once the computer has fetched the call.
    std::string params;
    CallState state = CallState::queued;
    // The answer as its JSON text: a parsed value would take several times the memory.
    std::string answer;
    std::uint64_t answered_order = 0;  // larger is newer
    std::int64_t changed = 0;
};

// The poll a device holds now. A device holds one at a time: a newer poll ends the one before it
// with an empty answer, so that one credential (which anyone may have) never holds more than one
// connection, and a program whose earlier poll was lost on the way is heard at once.
struct DevicePoll {
    std::uint64_t number = 0;
    web::Signal signal;
};

class RelayHub {
public:
    RelayHub(Service& s, web::Server& server)
        : svc(s),
          server(server),
          pairing(s.db, "relay-pairing", RateRules{.window = 15 * 60, .per_account = 10, .per_address = 30}),
          linking(s.db, "relay-linking", RateRules{.window = 3600, .per_account = SIZE_MAX, .per_address = 60}) {}

    Service& svc;
    web::Server& server;
    std::weak_ptr<RelayHub> self;
    // Wrong pairing codes per account and address, and new devices per address.
    RateLimiter pairing;
    RateLimiter linking;

    std::mutex lock;  // "relay hub lock": the calls, the queues and the stop flag
    web::Signal changed;
    bool stopping = false;
    std::map<std::string, RelayCall> calls;                 // by call id
    std::map<std::string, std::deque<std::string>> queues;  // device id -> queued call ids, oldest first
    std::uint64_t answers_taken = 0;
    std::map<std::string, DevicePoll> polls;  // device id -> its held poll
    std::uint64_t polls_begun = 0;

    // Wakes the device's held poll, if it has one; the caller holds the lock.
    void wake_poll_locked(const std::string& device) {
        if (auto it = polls.find(device); it != polls.end()) it->second.signal.notify();
    }

#ifdef MIRVANE_TEST_SEAMS
    // Test builds only: the next request to a relay path is answered with this status and body.
    std::map<std::string, std::pair<int, std::string>> once;
#endif

    std::chrono::seconds hold() const { return std::chrono::seconds(svc.config.relay_hold); }

    // Drops calls that outlived their use; the caller holds the lock.
    void prune_locked(std::int64_t now) {
        for (auto it = calls.begin(); it != calls.end();) {
            std::int64_t life = it->second.state == CallState::queued ? kQueuedLife : kKeptLife;
            if (now - it->second.changed > life) {
                auto& queue = queues[it->second.device];
                std::erase(queue, it->first);
                if (queue.empty()) queues.erase(it->second.device);
                it = calls.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Drops the oldest answers beyond the caps: first among `owner`'s, then among all.
    void cap_answers_locked(const std::string& owner) {
        auto drop_oldest_beyond = [this](auto belongs, std::size_t most, std::size_t most_bytes) {
            std::vector<std::map<std::string, RelayCall>::iterator> kept;
            std::size_t bytes = 0;
            for (auto it = calls.begin(); it != calls.end(); ++it)
                if (it->second.state == CallState::answered && belongs(it->second)) {
                    kept.push_back(it);
                    bytes += it->second.answer.size();
                }
            std::sort(kept.begin(), kept.end(),
                      [](const auto& a, const auto& b) { return a->second.answered_order < b->second.answered_order; });
            for (std::size_t i = 0; i < kept.size() && (kept.size() - i > most || bytes > most_bytes); ++i) {
                bytes -= kept[i]->second.answer.size();
                calls.erase(kept[i]);
            }
        };
        drop_oldest_beyond([&owner](const RelayCall& call) { return call.owner == owner; }, kKeptAnswersPerAccount,
                           kKeptAnswerBytesPerAccount);
        drop_oldest_beyond([](const RelayCall&) { return true; }, kKeptAnswers, kKeptAnswerBytes);
    }

    // The refusal for one more call of `bytes` of params for `device` of `owner`, or nothing when
    // it fits every cap. Counts every call not yet answered, queued or fetched.
    const char* full_locked(const std::string& owner, const std::string& device, std::size_t bytes) const {
        struct Waiting {
            std::size_t calls = 0;
            std::size_t bytes = 0;
            bool fits(std::size_t more, std::size_t most, std::size_t most_bytes) const {
                return calls + 1 <= most && this->bytes + more <= most_bytes;
            }
        } of_device, of_owner, in_all;
        for (const auto& [id, call] : calls) {
            if (call.state == CallState::answered) continue;
            for (Waiting* w : {&of_device, &of_owner, &in_all}) {
                if (w == &of_device && call.device != device) continue;
                if (w == &of_owner && call.owner != owner) continue;
                ++w->calls;
                w->bytes += call.params.size();
            }
        }
        if (!of_device.fits(bytes, kWaitingPerDevice, kWaitingBytesPerDevice)) return kDeviceFull;
        if (!of_owner.fits(bytes, kWaitingPerAccount, kWaitingBytesPerAccount)) return kAccountFull;
        if (!in_all.fits(bytes, kWaiting, kWaitingBytes)) return kSiteFull;
        return nullptr;
    }

    void forget_device_locked(const std::string& device) {
        queues.erase(device);
        std::erase_if(calls, [&](const auto& entry) { return entry.second.device == device; });
        wake_poll_locked(device);
    }
};

namespace {

void create_relay_schema(Db& db) {
    std::lock_guard lock(db.lock());
    db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS relay_devices (
  id TEXT PRIMARY KEY,
  credential TEXT NOT NULL UNIQUE,
  user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS relay_codes (
  hash TEXT PRIMARY KEY,
  device_id TEXT NOT NULL REFERENCES relay_devices(id) ON DELETE CASCADE,
  expires INTEGER NOT NULL
);
)SQL");
}

// The device that a program's bearer credential names, or nothing (then the answer is 401).
std::optional<std::string> device_of(Service& svc, const web::Request& req) {
    auto credential = bearer_token(req);
    if (!credential) return std::nullopt;
    std::lock_guard lock(svc.db.lock());
    auto row = svc.db.prepare("SELECT id FROM relay_devices WHERE credential = ?1");
    row.bind(1, secret_digest(*credential));
    if (!row.step()) return std::nullopt;
    return row.text(0);
}

std::optional<std::string> site_user(Service& svc, const web::Request& req) { return relay_site_user(svc, req); }

void refuse_device(web::Response& res) {
    res.set_header("www-authenticate", "Bearer error=\"invalid_token\"");
    refuse(res, 401, kUnknownDevice);
}

void refuse_user(web::Response& res) {
    res.set_header("www-authenticate", "Bearer error=\"invalid_token\"");
    refuse(res, 401, kSignedOut);
}

void devices_route(RelayHub& hub, const web::Request& req, web::Response& res) {
    Service& svc = hub.svc;
    std::int64_t now = svc.clock.now();
    if (std::int64_t wait = hub.linking.take("", req.remote_addr, now); wait > 0) {
        res.set_header("retry-after", std::to_string(wait));
        return refuse(res, 429, kBusy);
    }
    std::string credential = random_token(32);
    std::string id = random_token(16);
    {
        std::lock_guard lock(svc.db.lock());
        svc.db.prepare("DELETE FROM relay_devices WHERE user_id IS NULL AND created <= ?1")
            .bind(1, now - kUnpairedLife)
            .run();
        svc.db.prepare("INSERT INTO relay_devices (id, credential, user_id, created) VALUES (?1, ?2, NULL, ?3)")
            .bind(1, id)
            .bind(2, secret_digest(credential))
            .bind(3, now)
            .run();
    }
    send_json(res, 200, {{"credential", credential}});
}

void code_route(RelayHub& hub, const web::Request& req, web::Response& res) {
    Service& svc = hub.svc;
    auto device = device_of(svc, req);
    if (!device) return refuse_device(res);
    std::string code = new_code();
    std::int64_t now = svc.clock.now();
    {
        // One code per computer: a new code makes the one before it useless.
        std::lock_guard lock(svc.db.lock());
        Transaction tx(svc.db);
        svc.db.prepare("DELETE FROM relay_codes WHERE device_id = ?1 OR expires <= ?2").bind(1, *device).bind(2, now).run();
        svc.db.prepare("INSERT INTO relay_codes (hash, device_id, expires) VALUES (?1, ?2, ?3)")
            .bind(1, secret_digest(normalise_code(code)))
            .bind(2, *device)
            .bind(3, now + kPairingCodeLife)
            .run();
        tx.commit();
    }
    send_json(res, 200, {{"code", code}, {"expiresIn", kPairingCodeLife}});
}

std::shared_ptr<web::Hold> held(RelayHub& hub) {
    auto hold = std::make_shared<web::Hold>();
    hold->signal = hub.changed;
    hold->limit = hub.hold();
    return hold;
}

// A device's place as the poll it holds now, given up when the poll ends however it ends (the hub
// may be gone by then, when the server stops).
struct PollTicket {
    std::weak_ptr<RelayHub> hub;
    std::string device;
    std::uint64_t number = 0;
    ~PollTicket() {
        auto h = hub.lock();
        if (!h) return;
        std::lock_guard lock(h->lock);
        if (auto it = h->polls.find(device); it != h->polls.end() && it->second.number == number) h->polls.erase(it);
    }
};

const char* const kNoCalls = "{\"calls\":[]}";

void next_route(RelayHub& hub, const web::Request& req, web::Response& res) {
    auto device = device_of(hub.svc, req);
    if (!device) return refuse_device(res);
    auto ticket = std::make_shared<PollTicket>();
    ticket->hub = hub.self;
    ticket->device = *device;
    res.hold = held(hub);
    // The poll is answered early, empty, when its connection must make room: the program polls
    // again at once.
    res.hold->yields = true;
    res.hold->signal = hub.server.make_signal();
    {
        std::lock_guard lock(hub.lock);
        ticket->number = ++hub.polls_begun;
        auto& place = hub.polls[*device];
        // The poll before it, if any, ends now with an empty answer.
        place.signal.notify();
        place = DevicePoll{.number = ticket->number, .signal = res.hold->signal};
    }
    res.hold->ready = [&hub, ticket](web::Response& res, bool timed_out) {
        const std::string& device = ticket->device;
        // Each call as {"id", "method", "params"}, its params put in as the text that came.
        std::string calls;
        std::size_t count = 0;
        {
            std::lock_guard lock(hub.lock);
            auto place = hub.polls.find(device);
            if (place == hub.polls.end() || place->second.number != ticket->number) {
                // A newer poll of the device took its place: the calls are that poll's.
                send_text(res, 200, kNoCalls);
                return true;
            }
            if (!timed_out && !hub.stopping && !hub.queues.contains(device)) return false;
            hub.prune_locked(hub.svc.clock.now());
            auto queue = hub.queues.find(device);
            while (queue != hub.queues.end() && !queue->second.empty() && count < kCallsPerPoll) {
                std::string id = queue->second.front();
                queue->second.pop_front();
                RelayCall& call = hub.calls.at(id);
                call.state = CallState::sent;
                call.changed = hub.svc.clock.now();
                if (count++ > 0) calls += ',';
                calls += with_member(Json{{"id", id}, {"method", call.method}}.dump(), "params", call.params);
                std::string().swap(call.params);
            }
            if (queue != hub.queues.end() && queue->second.empty()) hub.queues.erase(queue);
        }
        if (count > 0) hub.changed.notify();
        send_text(res, 200, "{\"calls\":[" + calls + "]}");
        return true;
    };
}

// An answer is judged from its head first: a credential the site does not know, or a computer with
// no call waiting for an answer, is refused before the body (up to 4 MiB) is read.
int answer_head_check(RelayHub& hub, const web::Request& req, web::Response& res) {
#ifdef MIRVANE_TEST_SEAMS
    {
        std::lock_guard hold(hub.lock);
        if (hub.once.contains(req.path)) return 100;
    }
#endif
    auto device = device_of(hub.svc, req);
    if (!device) {
        refuse_device(res);
        return 401;
    }
    std::lock_guard lock(hub.lock);
    bool waiting = std::ranges::any_of(hub.calls, [&](const auto& entry) {
        return entry.second.device == *device && entry.second.state == CallState::sent;
    });
    if (waiting) return 100;
    refuse(res, 404, kNotWaiting);
    return 404;
}

void answer_route(RelayHub& hub, const web::Request& req, web::Response& res) {
    auto device = device_of(hub.svc, req);
    if (!device) return refuse_device(res);
    // The answer is checked and kept as its text, never parsed into a tree.
    auto body = json_valid(req.body) ? json_members(req.body) : std::nullopt;
    auto id = body ? body->string("id") : std::nullopt;
    auto answer = body ? body->find("answer") : std::nullopt;
    if (!id || !answer) return refuse(res, 400, kBadRequest);
    {
        std::lock_guard lock(hub.lock);
        auto it = hub.calls.find(*id);
        // Only the computer the call was sent to may answer it, and only once.
        if (it == hub.calls.end() || it->second.device != *device || it->second.state != CallState::sent)
            return refuse(res, 404, kNotWaiting);
        it->second.state = CallState::answered;
        it->second.answer = std::string(*answer);
        it->second.answered_order = ++hub.answers_taken;
        it->second.changed = hub.svc.clock.now();
        hub.cap_answers_locked(it->second.owner);
    }
    hub.changed.notify();
    res.status = 204;
}

// The web assistant's side: a signed-in user pairs a computer with the code Mirvane showed them.
void pair_route(RelayHub& hub, const web::Request& req, web::Response& res) {
    auto user = site_user(hub.svc, req);
    if (!user) return refuse_user(res);
    auto body = parse_json_object(req.body);
    auto typed = body ? string_member(*body, "code") : std::nullopt;
    if (!typed) return refuse(res, 400, kBadRequest);
    RelayPairing paired = relay_pair(hub, *user, req.remote_addr, *typed);
    if (paired.retry_after > 0) res.set_header("retry-after", std::to_string(paired.retry_after));
    if (paired.status != 200) return refuse(res, paired.status, paired.error);
    send_json(res, 200, {{"deviceId", paired.device}});
}

bool owns_device(Service& svc, const std::string& user, const std::string& device) {
    std::lock_guard lock(svc.db.lock());
    auto row = svc.db.prepare("SELECT 1 FROM relay_devices WHERE id = ?1 AND user_id = ?2");
    row.bind(1, device).bind(2, user);
    return row.step();
}

void queue_call_route(RelayHub& hub, const web::Request& req, web::Response& res) {
    auto user = site_user(hub.svc, req);
    if (!user) return refuse_user(res);
    auto body = json_valid(req.body) ? json_members(req.body) : std::nullopt;
    auto device = body ? body->string("deviceId") : std::nullopt;
    auto method = body ? body->string("method") : std::nullopt;
    if (!device || !method) return refuse(res, 400, kBadRequest);
    auto params = body->find("params");
    RelayQueued queued = relay_queue(hub, *user, *device, *method, params ? std::string(*params) : "null");
    if (queued.status != 200) return refuse(res, queued.status, queued.error);
    send_json(res, 200, {{"id", queued.id}});
}

// The call's state; held open until it is answered or the hold time passes.
void call_route(RelayHub& hub, const web::Request& req, web::Response& res) {
    auto user = site_user(hub.svc, req);
    if (!user) return refuse_user(res);
    res.hold = held(hub);
    res.hold->ready = [&hub, id = std::string(req.matches[1]), user = *user](web::Response& res, bool timed_out) {
        Json out;
        {
            std::lock_guard lock(hub.lock);
            auto it = hub.calls.find(id);
            RelayCall* call = it != hub.calls.end() && it->second.owner == user ? &it->second : nullptr;
            if (!timed_out && !hub.stopping && call != nullptr && call->state != CallState::answered) return false;
            if (call == nullptr) {
                refuse(res, 404, "That call is gone.");
                return true;
            }
            out = {{"id", id}, {"state", state_word(call->state)}};
            if (call->state == CallState::answered) {
                // The answer is handed over once and freed: the text goes into the body as it is.
                std::string text = with_member(out.dump(), "answer", call->answer);
                hub.calls.erase(it);
                send_text(res, 200, std::move(text));
                return true;
            }
        }
        send_json(res, 200, out);
        return true;
    };
}

void unlink_route(RelayHub& hub, const web::Request& req, web::Response& res) {
    Service& svc = hub.svc;
    auto user = site_user(svc, req);
    if (!user) return refuse_user(res);
    std::string device = req.matches[1];
    {
        std::lock_guard lock(svc.db.lock());
        svc.db.prepare("DELETE FROM relay_devices WHERE id = ?1 AND user_id = ?2").bind(1, device).bind(2, *user).run();
        if (svc.db.changes() == 0) return refuse(res, 404, kNoDevice);
    }
    {
        std::lock_guard lock(hub.lock);
        hub.forget_device_locked(device);
    }
    hub.changed.notify();
    res.status = 204;
}

// Every route first gives way to an answer a test asked for (never, outside test builds), so that
// the program's handling of a site that misbehaves is tried against this server.
template <class Handler>
auto relay_route(RelayHub& hub, Handler handler) {
    return [&hub, handler](const web::Request& req, web::Response& res) {
#ifdef MIRVANE_TEST_SEAMS
        {
            std::lock_guard hold(hub.lock);
            auto it = hub.once.find(req.path);
            if (it != hub.once.end()) {
                res.status = it->second.first;
                res.set_content(it->second.second, "application/json");
                hub.once.erase(it);
                return;
            }
        }
#endif
        // Bodies are JSON and nothing else, so a form on another site cannot post here.
        if (req.method == "POST" && !is_json_request(req)) return refuse(res, 415, kBadRequest);
        handler(hub, req, res);
    };
}

}  // namespace

// The signed-in user behind a web site session's access token.
std::optional<std::string> relay_site_user(Service& svc, const web::Request& req) {
    auto token = bearer_token(req);
    auto bearer = token ? check_access(svc, *token, Audience::site) : std::nullopt;
    if (!bearer) return std::nullopt;
    return bearer->user_id;
}

RelayPairing relay_pair(RelayHub& hub, const std::string& user, const std::string& address, const std::string& typed) {
    Service& svc = hub.svc;
    if (typed.size() > 64) return {.status = 400, .error = kBadRequest};
    std::int64_t now = svc.clock.now();
    // The attempt counts before the code is looked at, so parallel guesses share one count.
    if (std::int64_t wait = hub.pairing.take(user, address, now); wait > 0)
        return {.status = 429, .error = kBusy, .retry_after = wait};
    std::optional<std::string> device;
    {
        // A code works once: it is deleted in the same transaction that reads it.
        std::lock_guard lock(svc.db.lock());
        Transaction tx(svc.db);
        auto row = svc.db.prepare("SELECT device_id FROM relay_codes WHERE hash = ?1 AND expires > ?2");
        row.bind(1, secret_digest(normalise_code(typed))).bind(2, now);
        if (row.step()) {
            device = row.text(0);
            svc.db.prepare("DELETE FROM relay_codes WHERE device_id = ?1").bind(1, *device).run();
            svc.db.prepare("UPDATE relay_devices SET user_id = ?1 WHERE id = ?2").bind(1, user).bind(2, *device).run();
        }
        tx.commit();
    }
    if (!device) return {.status = 400, .error = kBadCode};
    hub.pairing.record_success(user, address);
    {
        // Calls that another account queued before the computer changed hands are not this user's.
        std::lock_guard lock(hub.lock);
        hub.forget_device_locked(*device);
    }
    return {.status = 200, .device = *device};
}

RelayQueued relay_queue(RelayHub& hub, const std::string& user, const std::string& device, const std::string& method,
                        std::string params) {
    Service& svc = hub.svc;
    if (method.empty() || method.size() > kMethodLimit || has_control_characters(method))
        return {.status = 400, .error = kBadRequest};
    if (!owns_device(svc, user, device)) return {.status = 404, .error = kNoDevice};
    std::string id = random_token(16);
    {
        std::lock_guard lock(hub.lock);
        std::int64_t now = svc.clock.now();
        hub.prune_locked(now);
        if (const char* full = hub.full_locked(user, device, params.size())) return {.status = 429, .error = full};
        hub.queues[device].push_back(id);
        hub.calls[id] = RelayCall{.device = device,
                                  .owner = user,
                                  .method = method,
                                  .params = std::move(params),
                                  .state = CallState::queued,
                                  .answer = {},
                                  .changed = now};
        hub.wake_poll_locked(device);
    }
    hub.changed.notify();
    return {.status = 200, .id = id};
}

std::optional<std::string> relay_linked_device(Service& svc, const std::string& user) {
    std::lock_guard lock(svc.db.lock());
    // The computer linked last, when the user has linked more than one.
    auto row = svc.db.prepare("SELECT id FROM relay_devices WHERE user_id = ?1 ORDER BY created DESC, rowid DESC LIMIT 1");
    row.bind(1, user);
    if (!row.step()) return std::nullopt;
    return row.text(0);
}

RelayLook relay_look(RelayHub& hub, const std::string& user, const std::string& id) {
    std::lock_guard lock(hub.lock);
    if (hub.stopping) return {.progress = RelayProgress::stopping};
    auto it = hub.calls.find(id);
    if (it == hub.calls.end() || it->second.owner != user) return {.progress = RelayProgress::gone};
    const RelayCall& call = it->second;
    switch (call.state) {
        case CallState::queued: return {.progress = RelayProgress::queued, .since = call.changed};
        case CallState::sent: return {.progress = RelayProgress::sent, .since = call.changed};
        case CallState::answered: {
            // Read once by the connector that waits for it, then freed.
            RelayLook look{.progress = RelayProgress::answered, .answer = std::move(it->second.answer), .since = call.changed};
            hub.calls.erase(it);
            return look;
        }
    }
    return {.progress = RelayProgress::gone};
}

bool relay_withdraw(RelayHub& hub, const std::string& id) {
    std::lock_guard lock(hub.lock);
    auto it = hub.calls.find(id);
    if (it == hub.calls.end()) return true;
    if (it->second.state != CallState::queued) return false;
    auto queue = hub.queues.find(it->second.device);
    if (queue != hub.queues.end()) {
        std::erase(queue->second, id);
        if (queue->second.empty()) hub.queues.erase(queue);
    }
    hub.calls.erase(it);
    return true;
}

std::shared_ptr<web::Hold> relay_held(RelayHub& hub, std::chrono::steady_clock::duration limit) {
    auto hold = std::make_shared<web::Hold>();
    hold->signal = hub.changed;
    hold->limit = limit;
    return hold;
}

std::int64_t relay_hold_seconds(const RelayHub& hub) { return hub.svc.config.relay_hold; }
std::int64_t relay_now(const RelayHub& hub) { return hub.svc.clock.now(); }

bool is_relay_answer(const web::Request& req) { return req.method == "POST" && req.path == "/api/relay/answer"; }

void relay_stop(RelayHub& hub) {
    {
        std::lock_guard lock(hub.lock);
        hub.stopping = true;
        for (auto& [device, poll] : hub.polls) poll.signal.notify();
    }
    hub.changed.notify();
}

std::shared_ptr<RelayHub> add_relay_routes(web::Server& server, Service& svc) {
    create_relay_schema(svc.db);
    auto hub = std::make_shared<RelayHub>(svc, server);
    hub->self = hub;
    hub->changed = server.make_signal();
    RelayHub& h = *hub;
    // The program's side: a credential for this computer, a pairing code, the held-open poll and
    // the answers.
    server.Post("/api/relay/devices", relay_route(h, devices_route));
    server.Post("/api/relay/code", relay_route(h, code_route));
    server.Get("/api/relay/next", relay_route(h, next_route));
    server.Post("/api/relay/answer", relay_route(h, answer_route));
    server.set_head_check("POST", "/api/relay/answer",
                          [&h](const web::Request& req, web::Response& res) { return answer_head_check(h, req, res); });
    // The web assistant's side, with the user's site session.
    server.Post("/api/relay/pair", relay_route(h, pair_route));
    server.Post("/api/relay/calls", relay_route(h, queue_call_route));
    server.Get(R"(/api/relay/calls/([A-Za-z0-9_-]{1,64}))", relay_route(h, call_route));
    server.Delete(R"(/api/relay/devices/([A-Za-z0-9_-]{1,64}))", relay_route(h, unlink_route));
#ifdef MIRVANE_TEST_SEAMS
    // ?path=/api/relay/WORD&status=N: the next request to that path gets status N and this body.
    server.Post("/test/relay-answer-once", [&h](const web::Request& req, web::Response& res) {
        std::string path = query_param(req, "path");
        int status = std::atoi(query_param(req, "status").c_str());
        if (path.rfind("/api/relay/", 0) != 0 || status < 100 || status > 599) return send_json(res, 400, {});
        std::lock_guard hold(h.lock);
        h.once[path] = {status, req.body};
        res.status = 204;
    });
#endif
    return hub;
}

}  // namespace service
