// libsecret's simple password calls, with one schema for every entry of the program, so that
// entries written by earlier runs are found again.
#include "core/keyring.hpp"

#include <libsecret/secret.h>

namespace mirvane_lib {

namespace {

// This is an attribute value that lookups must match, so changing it would hide every entry stored
// under the old string.
constexpr const char* kKeyringService = "com.quordevelopers.mirvane";

// The schema is static because callers keep using its address after the return. The attribute list
// ends at the entry with the null name, and the two names above it must match the ones passed in
// the calls below.
const SecretSchema* keyring_schema() {
    static const SecretSchema schema = {
        "com.quordevelopers.mirvane.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SecretSchemaAttributeType(0)},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

}  // namespace

Result<std::optional<std::string>> keyring_load(const char* user) { return keyring_load_in(kKeyringService, user); }

Result<void> keyring_store(const char* user, const char* label, const std::string& secret) {
    return keyring_store_in(kKeyringService, user, label, secret);
}

void keyring_clear(const char* user) { keyring_clear_in(kKeyringService, user); }

Result<std::optional<std::string>> keyring_load_in(const char* service, const char* user) {
    GError* error = nullptr;
    // The attributes go in as name and value pairs closed by a null pointer. Both must match, so
    // one user name under two services gives two separate entries.
    gchar* secret = secret_password_lookup_sync(keyring_schema(), nullptr, &error, "service", service,
                                                "username", user, nullptr);
    if (error != nullptr) {
        g_error_free(error);
        return AppError::keychain();
    }
    // libsecret answers a missing entry with no secret and no error.
    if (secret == nullptr) return std::optional<std::string>();
    // The text is copied before libsecret's own buffer is freed, as that buffer must not be read
    // afterwards.
    std::string out = secret;
    secret_password_free(secret);
    return std::optional<std::string>(std::move(out));
}

Result<void> keyring_store_in(const char* service, const char* user, const char* label, const std::string& secret) {
    GError* error = nullptr;
    // The label is display text and not part of the key, so storing the same service and user
    // again replaces the secret even under a new label.
    gboolean ok = secret_password_store_sync(keyring_schema(), SECRET_COLLECTION_DEFAULT, label, secret.c_str(),
                                             nullptr, &error, "service", service, "username", user, nullptr);
    if (error != nullptr) g_error_free(error);
    if (!ok) return AppError::keychain();
    return {};
}

void keyring_clear_in(const char* service, const char* user) {
    GError* error = nullptr;
    secret_password_clear_sync(keyring_schema(), nullptr, &error, "service", service, "username", user,
                               nullptr);
    if (error != nullptr) g_error_free(error);
}

}  // namespace mirvane_lib
