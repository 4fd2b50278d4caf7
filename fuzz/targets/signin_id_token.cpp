// ID tokens posted to the web site's sign-in with the identity provider (/api/account/dorvenix):
// the token checked against the service's keys, then its claims judged. The first line is a token
// as posted; the rest, when it is a JSON object, is a set of claims the service signs itself, so
// that claims no forger could sign are judged too. Each check is the route's own.
#include "core/service.hpp"
#include "site/site.hpp"

#include "fuzz_support.hpp"

namespace {

constexpr std::int64_t kNow = 1'800'000'000;

service::Service& running_service() {
    static service::Service* svc = [] {
        service::Config config;
        config.data_dir = fuzz::scratch_folder() + "/service";
        std::filesystem::create_directories(config.data_dir);
        config.public_url = "https://mirvane.test";
        auto* made = new service::Service(config);
        if (!made->keys.load()) std::abort();
        return made;
    }();
    return *svc;
}

void judge(service::Service& svc, const nlohmann::json& claims) {
    auto traded = service::read_traded_claims(claims, svc.issuer, kNow);
    if (traded && (traded->expires <= kNow || claims.value("iss", nlohmann::json()) != svc.issuer)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& svc = running_service();
    auto [token, rest] = fuzz::cut(fuzz::text(data, size), "\n");
    if (auto claims = svc.keys.verify(std::string(token))) judge(svc, *claims);
    if (rest.size() > 4096) return 0;
    auto claims = nlohmann::json::parse(rest, nullptr, false);
    if (claims.is_discarded() || !claims.is_object()) return 0;
    auto verified = svc.keys.verify(svc.keys.sign(claims));
    if (!verified) std::abort();
    judge(svc, *verified);
    return 0;
}
