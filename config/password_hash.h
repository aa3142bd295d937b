#pragma once
// Salted one-way password hashes made with the system's crypt library, and
// their verification for clients: bounded in how many hashes run at once,
// and remembered so that no repeated guess, right or wrong, is hashed again.
#include <string>

#include "base/server_timings.h"

// A new salted hash of the password (yescrypt where available); empty when
// none can be made (the last error tells why).
std::string HashPassword(const std::string& password);

// Whether a client's credentials match the configured ones. userMatches is
// the caller's comparison of the user names, user the name the client sent
// and expectedUser the configured one; hash is the configured password
// hash. The password is hashed whatever the user name, so a refusal takes
// the same time whichever part was wrong. Results are remembered keyed by
// the whole credential (both user names, the hash and the password, as
// digests): a match for good, a refusal for a minute, so a repeated request
// costs no new hash and a wrong user name never meets a remembered match.
// At most a few hashes run at once (one per core, four at most); a request
// waits up to timings.passwordTurnWaitMs for its turn and is refused when
// none comes, and the same credential asked for at once is hashed once for
// all who ask. A refusal counts for timings.passwordRefusalMemoryMs.
// An empty hash stands for the empty password; any other text that is not
// a crypt hash matches nothing and costs no hash.
bool VerifyCredentials(const std::string& user, bool userMatches, const std::string& expectedUser,
                       const std::string& password, const std::string& hash, const ServerTimings& timings);
// VerifyCredentials with no user name, for a password alone, with the
// server's own waits.
bool VerifyPassword(const std::string& password, const std::string& hash);

// How many hashes verification has computed, and the most that ran at once,
// for diagnostics and tests of the bounds above.
unsigned long PasswordHashComputations();
int PasswordHashesAtOncePeak();
// The number of hashes allowed to run at once.
int PasswordHashesAtOnceLimit();
