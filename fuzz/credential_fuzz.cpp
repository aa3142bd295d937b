// The stored form of the credentials: any stored text decodes without harm,
// and every plain text comes back from its encoded form.
#include <cstdint>
#include <string>

#include "config/credential.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = FuzzText(data, size);
    std::string decoded = DecodeCredential(text);
    FUZZ_CHECK(!HoldsByte(decoded, '\0'));
    FUZZ_CHECK(decoded.size() <= size * 6 / 8);

    // The decoded text ends at its first zero byte, as the stored form did.
    std::string plain = text.substr(0, text.find('\0'));
    std::string encoded = EncodeCredential(plain);
    FUZZ_CHECK(encoded.find_first_not_of(
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") == std::string::npos);
    FUZZ_CHECK(DecodeCredential(encoded) == plain);
    // What the encoder writes is a well-formed stored form, and a
    // well-formed stored form is one the encoder writes.
    FUZZ_CHECK(IsEncodedCredential(encoded));
    if (IsEncodedCredential(text)) FUZZ_CHECK(EncodeCredential(DecodeCredential(text)) == text);
    return 0;
}
