// Hand out, rotate, check and revoke token families.
#include "account/tokens.hpp"

#include "account/users.hpp"
#include "core/crypto.hpp"

namespace service {

namespace {

// Stores each sign-in as a row in families, with access and refresh tokens that point to it, so
// ending the family ends all of them. Plain tokens leave only in the returned Grant; the tables
// hold digests, and lookups digest the presented token again. A family starts directly, after a
// password check or from a redeemed code, and rotate_refresh() then adds new tokens to the same
// family. Functions ending in _locked rely on the caller for the database lock, and the others
// take it themselves.
const char* name_of(Audience audience) {
    switch (audience) {
        case Audience::service: return "service";
        case Audience::site: return "site";
        case Audience::assistant: return "assistant";
    }
    return "";
}

// With the database lock held and a transaction open.
void add_tokens(Service& svc, Grant& grant, bool with_refresh) {
    // Read once, so both lifetimes count from the same moment.
    std::int64_t now = svc.clock.now();
    grant.access_token = random_token(32);
    grant.expires_in = kAccessLife;
    svc.db.prepare("INSERT INTO access_tokens (hash, family, expires) VALUES (?1, ?2, ?3)")
        .bind(1, secret_digest(grant.access_token))
        .bind(2, grant.family)
        .bind(3, now + kAccessLife)
        .run();
    if (!with_refresh) return;
    // Each rotation comes through here, so a refresh token gets a full kRefreshLife again and a
    // session in regular use does not run out.
    grant.refresh_token = random_token(32);
    svc.db.prepare("INSERT INTO refresh_tokens (hash, family, expires) VALUES (?1, ?2, ?3)")
        .bind(1, secret_digest(grant.refresh_token))
        .bind(2, grant.family)
        .bind(3, now + kRefreshLife)
        .run();
}

}  // namespace

void revoke_family_locked(Db& db, const std::string& family) {
    // The family row stays, marked as revoked, because rotate_refresh() reads that mark. The
    // refresh tokens can therefore remain in their table, while the access tokens are deleted at
    // once.
    db.prepare("UPDATE families SET revoked = 1 WHERE id = ?1").bind(1, family).run();
    db.prepare("DELETE FROM access_tokens WHERE family = ?1").bind(1, family).run();
}

Grant start_family_locked(Service& svc, const std::string& user_id, Audience audience, const std::string& scope,
                          const std::string& device, bool with_refresh, std::string family) {
    // redeem_code() passes a name it has already written beside the code; other callers can leave
    // it empty and get a random one.
    Grant grant{.family = family.empty() ? random_token(16) : std::move(family), .user_id = user_id, .scope = scope};
    std::int64_t now = svc.clock.now();
    // Expired rows go now and then, so the tables do not only grow.
    svc.db.prepare("DELETE FROM access_tokens WHERE expires <= ?1").bind(1, now).run();
    svc.db.prepare("DELETE FROM refresh_tokens WHERE expires <= ?1").bind(1, now).run();
    svc.db.prepare("INSERT INTO families (id, user_id, kind, scope, device, created) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .bind(1, grant.family)
        .bind(2, user_id)
        .bind(3, name_of(audience))
        .bind(4, scope)
        .bind(5, device)
        .bind(6, now)
        .run();
    add_tokens(svc, grant, with_refresh);
    return grant;
}

Grant start_family(Service& svc, const std::string& user_id, Audience audience, const std::string& scope,
                   const std::string& device, bool with_refresh, std::string family) {
    std::lock_guard lock(svc.db.lock());
    Transaction tx(svc.db);
    Grant grant = start_family_locked(svc, user_id, audience, scope, device, with_refresh, std::move(family));
    tx.commit();
    return grant;
}

std::optional<Grant> start_family_after_password(Service& svc, const std::string& user_id, std::int64_t generation,
                                                 Audience audience, const std::string& scope, const std::string& device,
                                                 bool with_refresh) {
    std::lock_guard lock(svc.db.lock());
    // Checked under the same lock that covers the new family, so no other holder of the lock can
    // change the password between the check and the insert.
    if (!password_current_locked(svc.db, user_id, generation)) return std::nullopt;
    Transaction tx(svc.db);
    Grant grant = start_family_locked(svc, user_id, audience, scope, device, with_refresh);
    tx.commit();
    return grant;
}

std::variant<Grant, RefreshRefusal> rotate_refresh(Service& svc, const std::string& refresh_token, Audience audience) {
    std::lock_guard lock(svc.db.lock());
    Transaction tx(svc.db);
    auto row = svc.db.prepare(
        "SELECT r.used, r.expires, f.id, f.revoked, f.kind, f.user_id, f.scope "
        "FROM refresh_tokens r JOIN families f ON f.id = r.family WHERE r.hash = ?1");
    row.bind(1, secret_digest(refresh_token));
    // This and the later `unknown` refusals return without a commit, as nothing has been written
    // by then.
    if (!row.step()) return RefreshRefusal::unknown;
    Grant grant{.family = row.text(2), .user_id = row.text(5), .scope = row.text(6)};
    // Comes before the reuse test, so a token presented for the wrong audience does not revoke the
    // family it belongs to.
    if (row.text(4) != name_of(audience) || row.integer(3) != 0)
        return RefreshRefusal::unknown;
    // Tested before expiry, so a used token still ends its family after its time has passed, as
    // long as its row exists.
    if (row.integer(0) != 0) {
        // A refresh token is good for one trade. Seeing it again means it was copied: end every
        // session that grew from it, the thief's and the owner's.
        revoke_family_locked(svc.db, grant.family);
        // The refusal still has to commit, because the revocation is a write that must last.
        tx.commit();
        return RefreshRefusal::reused;
    }
    if (row.integer(1) <= svc.clock.now()) return RefreshRefusal::unknown;
    // The row is marked and not deleted, since a second showing can only be recognised while the
    // row exists.
    svc.db.prepare("UPDATE refresh_tokens SET used = 1 WHERE hash = ?1").bind(1, secret_digest(refresh_token)).run();
    // The new pair joins the same family and keeps its scope. Access tokens given earlier stay
    // valid until they expire.
    add_tokens(svc, grant, true);
    tx.commit();
    return grant;
}

std::optional<Bearer> check_access(Service& svc, const std::string& access_token, Audience audience) {
    std::lock_guard lock(svc.db.lock());
    // Expiry, revocation and audience are all tested in the query, so each kind of failure gives
    // the same empty answer. A token with `expires` at 1000 passes at 999 and fails at 1000.
    auto row = svc.db.prepare(
        "SELECT f.user_id, f.scope, f.id FROM access_tokens a JOIN families f ON f.id = a.family "
        "WHERE a.hash = ?1 AND a.expires > ?2 AND f.revoked = 0 AND f.kind = ?3");
    row.bind(1, secret_digest(access_token)).bind(2, svc.clock.now()).bind(3, name_of(audience));
    if (!row.step()) return std::nullopt;
    return Bearer{.user_id = row.text(0), .scope = row.text(1), .family = row.text(2)};
}

void revoke_token(Service& svc, const std::string& token, Audience audience) {
    std::string digest = secret_digest(token);
    std::lock_guard lock(svc.db.lock());
    Transaction tx(svc.db);
    // The token may be of either kind, so both tables are tried and the first match ends the
    // search. A token of another audience matches neither query and is left as it is.
    for (const char* sql : {"SELECT f.id FROM refresh_tokens r JOIN families f ON f.id = r.family "
                            "WHERE r.hash = ?1 AND f.kind = ?2",
                            "SELECT f.id FROM access_tokens a JOIN families f ON f.id = a.family "
                            "WHERE a.hash = ?1 AND f.kind = ?2"}) {
        auto row = svc.db.prepare(sql);
        row.bind(1, digest).bind(2, name_of(audience));
        if (row.step()) {
            std::string family = row.text(0);
            revoke_family_locked(svc.db, family);
            break;
        }
    }
    tx.commit();
}

std::variant<Grant, std::string> redeem_code(Service& svc, const std::string& table,
                                             const std::vector<std::string>& columns, const std::string& code,
                                             const std::function<std::variant<CodeGrant, std::string>(Stmt& row)>& judge) {
    std::string selected;
    // Table and column names cannot be bound as parameters, so they become part of the SQL text
    // and must be fixed names from the calling code, never request input.
    for (const auto& column : columns) selected += column + ", ";
    // The three fixed columns follow the caller's own: with three columns given, expires is at 3,
    // used at 4 and family at 5.
    const int expires = static_cast<int>(columns.size()), used = expires + 1, family_column = expires + 2;
    std::variant<Grant, std::string> outcome;
    std::lock_guard lock(svc.db.lock());
    Transaction tx(svc.db);
    auto row = svc.db.prepare("SELECT " + selected + "expires, used, family FROM " + table + " WHERE hash = ?1");
    row.bind(1, secret_digest(code));
    if (!row.step()) {
        outcome = std::string("unknown code");
    } else if (row.integer(used) != 0) {
        // A code is good once. Whoever shows it again may have stolen it: the tokens it gave are
        // taken back too.
        if (auto family = row.maybe_text(family_column)) revoke_family_locked(svc.db, *family);
        outcome = std::string("the code was already used");
    } else {
        std::string family = random_token(16);
        svc.db.prepare("UPDATE " + table + " SET used = 1, family = ?2 WHERE hash = ?1")
            .bind(1, secret_digest(code))
            .bind(2, family)
            .run();
        if (row.integer(expires) <= svc.clock.now()) {
            outcome = std::string("the code has expired");
        } else {
            // Runs with the database lock held and the transaction open, so what it reads stays
            // consistent with the code's row.
            auto judged = judge(row);
            if (auto* refusal = std::get_if<std::string>(&judged)) {
                outcome = *refusal;
            } else {
                // The family is made in the transaction that marks the code used, so a second use,
                // which waits for this one, always finds the family it must revoke.
                auto& granted = std::get<CodeGrant>(judged);
                // Uses the name stored beside the code above; under any other name a second
                // showing could not find these tokens.
                Grant grant = start_family_locked(svc, granted.user_id, granted.audience, granted.scope, "",
                                                  granted.with_refresh, family);
                // `record` is optional, and it must run before the grant is moved into the
                // outcome.
                if (granted.record) granted.record(svc.db, grant);
                outcome = std::move(grant);
            }
        }
    }
    // Refusals are committed too, which keeps the used mark on a code that was expired or that
    // `judge` turned down.
    tx.commit();
    return outcome;
}

}  // namespace service
