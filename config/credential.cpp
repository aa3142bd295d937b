#include "config/credential.h"

#include <mutex>
#include <string_view>

#include "config/base64_alphabet.h"
#include "config/password_hash.h"
#include "config/registry_store.h"
#include "config/sha256.h"
#include "log/event_log.h"
#include "log/log.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/password.h"

const std::string kRefusedCredentialText("\0:!", 3);

// A fixed permutation of the byte values, made once by shuffling 0..255 with
// a small xorshift generator. Stored forms depend on it: never change it.
const uint8_t ScrambleTable[256] = {
    0xec, 0x4c, 0x20, 0x4f, 0x3f, 0xd2, 0xf1, 0xd5, 0xd6, 0x10, 0x56, 0xcc, 0x23, 0x1c, 0xa2, 0xb3,
    0x61, 0x6e, 0x76, 0x64, 0x69, 0xb6, 0x4d, 0x12, 0x6a, 0xb2, 0x14, 0xfa, 0x42, 0x49, 0x8b, 0x53,
    0xa6, 0xc6, 0x27, 0x24, 0x01, 0x50, 0xdb, 0xe0, 0xaf, 0x40, 0x6f, 0xcb, 0x96, 0x8a, 0x81, 0x98,
    0x59, 0x1e, 0x32, 0x35, 0xd7, 0xe1, 0x17, 0x78, 0x03, 0xa9, 0x4b, 0x77, 0xd1, 0x18, 0x39, 0x5c,
    0xf8, 0x37, 0x79, 0x65, 0x2c, 0x99, 0x2d, 0x97, 0x8f, 0x84, 0x5e, 0xa3, 0x9e, 0x9c, 0x75, 0x5a,
    0x06, 0x55, 0x7b, 0xa0, 0x2a, 0x41, 0xcf, 0x9b, 0x47, 0xea, 0xbc, 0x48, 0xe7, 0xf0, 0xd4, 0xaa,
    0x94, 0x9f, 0x85, 0x3e, 0xdc, 0x60, 0xf4, 0x1a, 0x16, 0x89, 0x2e, 0xed, 0x68, 0xa8, 0x00, 0x7a,
    0x6d, 0x57, 0x82, 0xd3, 0x7c, 0xbb, 0x38, 0x9d, 0xd0, 0xe2, 0x0c, 0x73, 0xde, 0x90, 0xa7, 0x44,
    0x22, 0x51, 0x08, 0x6b, 0x05, 0xc7, 0x1d, 0x33, 0x3b, 0xba, 0x86, 0xa4, 0x04, 0x83, 0x62, 0x5f,
    0x7d, 0x93, 0xc8, 0xf6, 0xb4, 0xc3, 0xad, 0x25, 0xf9, 0x9a, 0x66, 0x45, 0xbd, 0x13, 0xc0, 0x3a,
    0x07, 0x80, 0x71, 0x1f, 0x63, 0xab, 0xf7, 0x2b, 0xfc, 0xe9, 0x54, 0xbf, 0xff, 0x52, 0x74, 0x43,
    0x8d, 0x02, 0x0e, 0xee, 0xd8, 0xcd, 0xbe, 0xc5, 0x09, 0xfd, 0x88, 0x8c, 0xeb, 0x34, 0xc1, 0x36,
    0xdd, 0xf3, 0x28, 0x8e, 0x72, 0xae, 0xda, 0xca, 0xe4, 0xce, 0x3c, 0x46, 0x95, 0x19, 0xc2, 0x7e,
    0x87, 0x0a, 0x70, 0xac, 0x58, 0x7f, 0x11, 0x29, 0x4e, 0x2f, 0xa5, 0xf2, 0x91, 0x0b, 0x67, 0x1b,
    0xb7, 0x15, 0xb8, 0x5d, 0xb0, 0xef, 0x30, 0xd9, 0xfe, 0x6c, 0xc9, 0xe6, 0xe5, 0x0d, 0xf5, 0x4a,
    0xb5, 0xe3, 0xc4, 0x3d, 0xdf, 0xb9, 0xe8, 0xb1, 0x31, 0xfb, 0x0f, 0x21, 0xa1, 0x92, 0x5b, 0x26,
};

namespace {

// The autokey XOR runs the same way in both directions: the key of each
// byte is the scrambled byte before it.
std::string Scramble(const std::string& plain) {
    std::string out(plain.size(), '\0');
    auto key = static_cast<uint8_t>(plain.size() % 256);
    for (size_t i = 0; i < plain.size(); ++i) {
        auto c = static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) ^ ScrambleTable[key]);
        out[i] = static_cast<char>(c);
        key = c;
    }
    return out;
}

std::string Unscramble(const std::string& scrambled) {
    std::string out(scrambled.size(), '\0');
    auto key = static_cast<uint8_t>(scrambled.size() % 256);
    for (size_t i = 0; i < scrambled.size(); ++i) {
        auto c = static_cast<uint8_t>(scrambled[i]);
        out[i] = static_cast<char>(c ^ ScrambleTable[key]);
        key = c;
    }
    return out;
}

// The scheme of the hashes older versions stored without naming it: crypt's.
constexpr std::string_view kOlderHashScheme = "crypt";

// The user name runs to the first colon and must not be empty: a value
// without one was meant to protect the site and cannot say for whom.
bool HoldsUserAndPassword(const std::string& text) {
    const size_t colon = text.find(':');
    return colon != std::string::npos && colon > 0;
}

bool IsCryptCharacters(std::string_view text) {
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '/';
        if (!ok) return false;
    }
    return true;
}

// The shape of the hashes that older versions stored without a scheme:
// yescrypt "$y$params$salt$hash" and SHA-512 "$6$[rounds=N$]salt$hash".
// Those are read as hashes; any other password of such a value is a plain
// one that was never hashed.
bool IsOlderStoredHash(std::string_view password) {
    auto take = [&password](std::string_view prefix) {
        if (password.substr(0, prefix.size()) != prefix) return false;
        password.remove_prefix(prefix.size());
        return true;
    };
    auto field = [&password](std::string_view& out) {
        const size_t end = password.find('$');
        if (end == std::string_view::npos) return false;
        out = password.substr(0, end);
        password.remove_prefix(end + 1);
        return true;
    };
    std::string_view params;
    std::string_view salt;
    if (take("$y$")) {
        return field(params) && field(salt) && !params.empty() && IsCryptCharacters(params) && !salt.empty() &&
               IsCryptCharacters(salt) && password.size() == 43 && IsCryptCharacters(password);
    }
    if (take("$6$")) {
        if (take("rounds=")) {
            if (!field(params) || params.empty() || params.find_first_not_of("0123456789") != std::string_view::npos) {
                return false;
            }
        }
        return field(salt) && salt.size() <= 16 && IsCryptCharacters(salt) && password.size() == 86 &&
               IsCryptCharacters(password);
    }
    return false;
}

// A password part that the final form may hold.
bool IsFinalPassword(std::string_view password) {
    return password.empty() || password == "*" || password == "!" || password[0] == '$';
}

enum class ValueKind {
    kNone,           // nobody is asked
    kFinal,          // text is final
    kEntered,        // text is what the operator entered
    kOlder,          // text is "user:..." of a value without a scheme
    kMalformed,      // fails closed
    kUnknownScheme,  // fails closed; scheme names it
};

struct Classified {
    ValueKind kind = ValueKind::kMalformed;
    std::string text;
    std::string scheme;
};

Classified Classify(const std::string& stored) {
    Classified result;
    if (stored.empty()) {
        result.kind = ValueKind::kNone;
    } else if (stored[0] == '-') {
        result.kind = ValueKind::kEntered;
        result.text = stored.substr(1, stored.find('\0') - 1);
    } else if (stored[0] == '{') {
        const size_t close = stored.find('}');
        if (close == std::string::npos) return result;
        result.scheme = stored.substr(1, close - 1);
        const std::string encoded = stored.substr(close + 1);
        // Only the scheme this build hashes with is checked: a hive moved
        // from another platform lets nobody in rather than a wrong password.
        if (result.scheme != platform::PasswordScheme()) {
            result.kind = ValueKind::kUnknownScheme;
        } else if (IsEncodedCredential(encoded)) {
            result.text = DecodeCredential(encoded);
            if (HoldsUserAndPassword(result.text) && IsFinalPassword(result.text.substr(result.text.find(':') + 1))) {
                result.kind = ValueKind::kFinal;
            }
        }
    } else if (IsEncodedCredential(stored)) {
        result.text = DecodeCredential(stored);
        if (!HoldsUserAndPassword(result.text)) return result;
        result.kind = ValueKind::kOlder;
        // An older hash kept under this build's scheme would name it wrongly.
        if (IsOlderStoredHash(result.text.substr(result.text.find(':') + 1)) &&
            platform::PasswordScheme() != kOlderHashScheme) {
            result.kind = ValueKind::kUnknownScheme;
            result.scheme = kOlderHashScheme;
        }
    }
    return result;
}

std::string FinalForm(const std::string& text) {
    return "{" + platform::PasswordScheme() + "}" + EncodeCredential(text);
}

// Each problem with the value is logged once, not for every request that
// meets it; a value that changes is reported again.
void ReportOnce(const std::string& stored, const std::string& line) {
    static std::mutex lock;
    static Sha256Digest reported{};
    if (eventLog == nullptr) return;
    const Sha256Digest digest = Sha256(stored);
    {
        std::lock_guard<std::mutex> guard(lock);
        if (digest == reported) return;
        reported = digest;
    }
    LogText(eventLog, 4, "%s", line.c_str());
}

const char kNobodyPasses[] = " Nobody is let in until it is set again.";

// What stands in the hive for an entry that had to be removed: a password
// that is no hash, so no password matches it.
const char kRemovedEntryText[] = "!:!";

std::string Refuse(const std::string& stored, const Classified& value) {
    if (value.kind == ValueKind::kUnknownScheme) {
        ReportOnce(stored, "The Auth value holds a password hash of the scheme \"" +
                               EscapeLogText(value.scheme.substr(0, 40)) + "\", which this server cannot check." +
                               kNobodyPasses);
    } else {
        ReportOnce(stored, std::string("The Auth value is malformed: it is neither \"-user:password\" nor a "
                                       "stored form with a user name.") + kNobodyPasses);
    }
    return kRefusedCredentialText;
}

// "user:" and what the final form keeps of the password: a hash made now
// (of an entered password, or of a plain one an older version kept), or a
// hash, "*" or "" kept as they are. A password that cannot be hashed
// becomes "!", so it neither stays in the hive nor lets anyone in.
std::string FinalText(const std::string& stored, const std::string& text, bool entered) {
    const size_t colon = text.find(':');
    const std::string password = text.substr(colon + 1);
    if (password.empty() || password == "*" || (!entered && IsOlderStoredHash(password))) return text;
    const std::string hash = HashPassword(password);
    if (!hash.empty()) return text.substr(0, colon + 1) + hash;
    if (password.size() > platform::kMaxPasswordBytes) {
        ReportOnce(stored, "The password in the Auth value is longer than " +
                               std::to_string(platform::kMaxPasswordBytes) +
                               " bytes, more than the password hash takes, and was removed." + kNobodyPasses);
    } else {
        ReportOnce(stored, "The password in the Auth value cannot be hashed (" +
                               platform::ErrorText(platform::LastError()) + ") and was removed." + kNobodyPasses);
    }
    return text.substr(0, colon + 1) + "!";
}

}  // namespace

std::string EncodeCredential(const std::string& plain) {
    std::string scrambled = Scramble(plain);
    std::string out;
    out.reserve((scrambled.size() * 8 + 5) / 6);
    uint32_t bits = 0;
    int pending = 0;
    for (char c : scrambled) {
        bits = (bits << 8) | static_cast<uint8_t>(c);
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            out.push_back(kBase64Alphabet[(bits >> pending) & 63]);
        }
        bits &= (1u << pending) - 1;
    }
    if (pending > 0) out.push_back(kBase64Alphabet[(bits << (6 - pending)) & 63]);
    return out;
}

std::string DecodeCredential(const std::string& stored) {
    std::string scrambled;
    uint32_t bits = 0;
    int pending = 0;
    for (char c : stored) {
        // Characters outside the alphabet ("=" padding, blanks or line
        // breaks of a hand-edited value) carry no bits and are skipped.
        int index = Base64Value(static_cast<unsigned char>(c));
        if (index < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(index);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            scrambled.push_back(static_cast<char>((bits >> pending) & 0xff));
        }
        bits &= (1u << pending) - 1;
    }
    std::string plain = Unscramble(scrambled);
    size_t nul = plain.find('\0');
    if (nul != std::string::npos) plain.resize(nul);
    return plain;
}

bool IsEncodedCredential(const std::string& stored) {
    // A text of n bytes gives ceil(8n/6) characters: never 1 more than a
    // multiple of 4, and the bits that fill the last character are zero.
    if (stored.size() % 4 == 1) return false;
    int last = 0;
    for (char c : stored) {
        last = Base64Value(static_cast<unsigned char>(c));
        if (last < 0) return false;
    }
    const int fillBits = static_cast<int>((stored.size() * 6) % 8);
    if ((last & ((1 << fillBits) - 1)) != 0) return false;
    return DecodeCredential(stored).size() == stored.size() * 6 / 8;
}

std::string GetCredentialText(const std::string& key, const std::string& name) {
    std::string stored;
    if (!ReadString(key, name, stored)) {
        // A hive that cannot be read says nothing about the credentials: it
        // must not open the site. Only a value missing from a readable hive
        // is provisioned, as nobody asked.
        if (platform::LastError() != platform::kErrorFileNotFound) return kRefusedCredentialText;
        WriteString(key, name, "");
        return {};
    }
    const Classified value = Classify(stored);
    std::string text;
    switch (value.kind) {
    case ValueKind::kNone: return {};
    case ValueKind::kFinal: return value.text;
    case ValueKind::kMalformed:
    case ValueKind::kUnknownScheme: return Refuse(stored, value);
    case ValueKind::kEntered:
        if (value.text.empty()) {
            WriteString(key, name, "");
            return {};
        }
        if (!HoldsUserAndPassword(value.text)) {
            // Without a user name the entry cannot be used, but what was
            // typed may well be a password: it must not stay in the hive.
            ReportOnce(stored, std::string("The Auth value is malformed: it is neither \"-user:password\" nor a "
                                           "stored form with a user name, and the text entered was removed.") +
                                   kNobodyPasses);
            WriteString(key, name, FinalForm(kRemovedEntryText));
            return kRefusedCredentialText;
        }
        text = FinalText(stored, value.text, true);
        break;
    case ValueKind::kOlder: text = FinalText(stored, value.text, false); break;
    }
    // A failed write leaves the old value, which is converted again next time.
    WriteString(key, name, FinalForm(text));
    return text;
}

bool ReadFinalCredentialText(const std::string& key, const std::string& name, std::string& text) {
    std::string stored;
    if (!ReadString(key, name, stored)) return false;
    const Classified value = Classify(stored);
    switch (value.kind) {
    case ValueKind::kNone: text.clear(); return true;
    case ValueKind::kFinal: text = value.text; return true;
    case ValueKind::kMalformed:
    case ValueKind::kUnknownScheme: text = Refuse(stored, value); return true;
    case ValueKind::kEntered:
    case ValueKind::kOlder: return false;
    }
    return false;
}
