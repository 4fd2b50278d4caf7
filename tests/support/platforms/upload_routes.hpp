// The request handling that the X and LinkedIn upload stand-ins share: a seeded fault drawn before
// the platform does anything, a refusal recorded and answered in the platform's own error shape,
// and an answer that a fault may lose after the work is done. What each platform accepts and
// refuses stays in its own stand-in.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "support/platforms/seeded_faults.hpp"
#include "support/platforms/stand_in.hpp"

namespace test_support::platforms {

class UploadRoutes {
public:
    SeededFaults faults;

    // Every refusal given so far, for the failure message of a run.
    std::vector<std::string> refusals() const {
        std::lock_guard hold(refusals_lock_);
        return refusals_;
    }

protected:
    // The platform's error body for a refusal with this status and explanation.
    using ErrorBody = Json (*)(int status, const std::string& detail);
    explicit UploadRoutes(ErrorBody error_body) : error_body_(error_body) {}

    // Callable with the stand-in's own lock held: the refusals have a lock of their own.
    void refuse(httplib::Response& res, int status, const std::string& detail) {
        {
            std::lock_guard hold(refusals_lock_);
            refusals_.push_back(detail);
        }
        res.status = status;
        res.set_content(error_body_(status, detail).dump(), "application/json");
    }
    // Draws this request's fault; true when the fault has answered it already. `may_lose_answer`
    // is false for requests the platform would not take twice without harm (a post).
    bool fault_before(httplib::Response& res, SeededFault& fault, bool may_lose_answer = true) {
        fault = faults.draw(may_lose_answer);
        return SeededFaults::answer_before(fault, res);
    }
    // True when the fault loses the answer of a request whose work is done, which it then breaks off.
    static bool lose_answer(httplib::Response& res, SeededFault fault) {
        if (fault != SeededFault::drop_after) return false;
        SeededFaults::drop(res);
        return true;
    }
    static void answer(httplib::Response& res, SeededFault fault, const Json& body) {
        if (!lose_answer(res, fault)) res.set_content(body.dump(), "application/json");
    }

private:
    ErrorBody error_body_;
    mutable std::mutex refusals_lock_;
    std::vector<std::string> refusals_;
};

}  // namespace test_support::platforms
