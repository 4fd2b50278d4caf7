// The shared service state and the database schema.
#include "core/service.hpp"

#include <sodium.h>

namespace service {

namespace {
// Takes its own copy and cuts every trailing slash, so "host/app//" becomes "host/app" and a
// string of slashes alone becomes empty. The empty test has to come first, since back() on an
// empty string is undefined.
std::string trim_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}
}  // namespace

// Members are built in the order the struct declares them, whatever the order here. `config` comes
// first and takes over `c`, so the later initialisers must read `config`, not the moved-from `c`;
// `clock` and `db` must stay declared ahead of `keys`, which is given both. All of these
// constructors run before create_schema is called below, so none may count on its tables in a new
// database. SIZE_MAX as a limit puts that count out of reach, leaving the other limits of the rule
// to decide.
Service::Service(Config c)
    : config(std::move(c)),
      issuer(trim_slashes(config.public_url)),
      db(config.data_dir + "/service.sqlite3"),
      keys(config.data_dir + "/keys", db, clock, KeyTimes{}),
      limiter(db, "sign-in", RateRules{.window = 15 * 60, .per_pair = 5, .per_account = 10, .per_address = 20, .spacing = 30}),
      devices(db, config.data_dir + "/device-token.key"),
      // A device token keeps its standing while it has failed fewer than twice in the past hour.
      device_limiter(db, "device",
                     RateRules{.window = 3600, .per_pair = SIZE_MAX, .per_account = 2, .per_address = SIZE_MAX}),
      signups(db, "sign-up", RateRules{.window = 3600, .per_pair = SIZE_MAX, .per_account = SIZE_MAX, .per_address = 20}),
      resets(db, "reset", RateRules{.window = 3600, .per_pair = SIZE_MAX, .per_account = 3, .per_address = 20}),
      page_key(crypto_secretbox_KEYBYTES, '\0') {
    // Fills only the bytes the string already has, so the initialiser must size it first. What was
    // sealed under the key of an earlier run cannot be opened with this one.
    randombytes_buf(page_key.data(), page_key.size());
    create_schema(db);
}

// Runs at every start, so each statement must also succeed on a database that already has its
// tables.
void create_schema(Db& db) {
    std::lock_guard lock(db.lock());
    // IF NOT EXISTS leaves an existing table as it is, so a column added only here never reaches
    // older databases. Deleting a user cascades to families and from there to both token tables,
    // provided SQLite's foreign_keys setting is on for the connection. `codes.family` has no such
    // reference. UNIQUE on `email` compares case, so "A@x" and "a@x" count as two accounts.
    db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  password TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS codes (
  hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  redirect_uri TEXT NOT NULL,
  scope TEXT NOT NULL,
  nonce TEXT,
  challenge TEXT NOT NULL,
  auth_time INTEGER NOT NULL,
  expires INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0,
  family TEXT
);
CREATE TABLE IF NOT EXISTS families (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  scope TEXT NOT NULL,
  device TEXT NOT NULL DEFAULT '',
  revoked INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  hash TEXT PRIMARY KEY,
  family TEXT NOT NULL REFERENCES families(id) ON DELETE CASCADE,
  used INTEGER NOT NULL DEFAULT 0,
  expires INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS access_tokens (
  hash TEXT PRIMARY KEY,
  family TEXT NOT NULL REFERENCES families(id) ON DELETE CASCADE,
  expires INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS traded_id_tokens (
  jti TEXT PRIMARY KEY,
  expires INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS password_resets (
  hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS files (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  blob TEXT NOT NULL,
  size INTEGER NOT NULL,
  etag TEXT NOT NULL,
  modified INTEGER NOT NULL,
  PRIMARY KEY (user_id, path)
);
CREATE TABLE IF NOT EXISTS signing_keys (
  kid TEXT PRIMARY KEY,
  created INTEGER NOT NULL,
  retired INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS device_tokens (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  generation INTEGER NOT NULL,
  issued INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS device_tokens_by_user ON device_tokens (user_id, issued);
)SQL");
    // Databases made before passwords had generations gain the column; every account starts at 0.
    add_missing_column(db, "users", "password_generation", "INTEGER NOT NULL DEFAULT 0");
    // Pages carry their own requests now (site/pages.hpp); what earlier versions stored is of no use.
    db.exec("DROP TABLE IF EXISTS auth_requests");
}

}  // namespace service
