// A post request is repeated only after the platform's own list of posts has shown that it does
// not hold the post: a request whose answer broke off may well have made it.
#include "social/providers/create_once.hpp"

#include <algorithm>

#include "social/store.hpp"

namespace mirvane_lib::social {

namespace {

constexpr int kCreateAttempts = 4;

bool posting(const Job& job) {
    if (!job.session.is_object()) return false;
    auto it = job.session.find("posting");
    return it != job.session.end() && *it == true;
}

AppError stopped(const UploadContext& context) {
    if (const ControlChannel* control = context.control_channel())
        if (auto stop = stop_requested(*control)) return *stop;
    return AppError::cancelled();
}

// One create request, sent again only when no connection could be made, so nothing reached the
// platform. Any answer is final here, whatever its status.
Result<PlatformAnswer> send_create(UploadContext& context, PlatformRequest request) {
    const SocialNet& net = context.social.net;
    request.connection = context.connection;
    for (int attempts = 1;; ++attempts) {
        if (const ControlChannel* control = context.control_channel())
            if (auto stop = stop_requested(*control)) return *stop;
        auto sent = net.transport(request, context.control_channel());
        if (sent) return std::move(sent).value();
        if (sent.error() == TransportFailure::stopped) return stopped(context);
        if (sent.error() != TransportFailure::connect || attempts >= net.policy.attempts) return AppError::network();
        TRY(net.waits.sleep(backoff_delay(net.policy, attempts - 1, net.waits.jitter()), context.control_channel()));
    }
}

}  // namespace

Result<std::string> create_once(UploadContext& context, const CreateOnce& steps) {
    Job& job = context.job;
    const SocialNet& net = context.social.net;
    std::chrono::nanoseconds wait{0};
    for (int attempt = 0;; ++attempt) {
        if (posting(job)) {
            auto found = steps.find();
            if (!found) {
                const AppError& error = found.error();
                // A stop keeps the mark: the next run looks again.
                if (error.kind == ErrorKind::paused || error.kind == ErrorKind::cancelled) return error;
                job.session.erase("posting");
                report_upload_progress(context);
                return AppError::platform(steps.check_first);
            }
            if (*found) return std::move(**found);
        }
        if (attempt == kCreateAttempts) return AppError::network();
        if (wait.count() > 0) TRY(net.waits.sleep(wait, context.control_channel()));
        PlatformRequest request = TRY(steps.request());
        set_session_flag(job, "posting");
        report_upload_progress(context);
        auto sent = send_create(context, std::move(request));
        wait = backoff_delay(net.policy, attempt, net.waits.jitter());
        if (!sent) {
            if (sent.error().kind == ErrorKind::network) continue;
            return sent.error();
        }
        const PlatformAnswer& answer = *sent;
        switch (classify_status(answer.status)) {
            case StatusClass::retry: continue;  // the platform may have made it before it failed
            case StatusClass::rate_limited: {
                // Refused before any work: wait as the platform asks, within reason, then go on.
                auto server = parse_retry_after(header_text(answer, "retry-after"), header_text(answer, "x-rate-limit-reset"),
                                                net.waits.now());
                if (server && *server > net.policy.longest_server_wait) return steps.read(answer);
                wait = std::max<std::chrono::nanoseconds>(wait, server ? std::chrono::seconds(*server) : 4 * net.policy.base);
                continue;
            }
            case StatusClass::ok:
            case StatusClass::refresh:
            case StatusClass::fail: return steps.read(answer);
        }
    }
}

}  // namespace mirvane_lib::social
