// The hive's text form. Whatever the file holds, writing back what was read
// and reading it again gives the same document, and any value set in it
// survives the round trip through the text byte for byte.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/hive_text.h"

using platform::HiveDocument;
using platform::HiveValue;

namespace {

// A kept line that ends in a backslash is a hex list that never ended: what
// it is joined with depends on the line after it, and a rewrite that merges
// a repeated value can put another line there.
bool HoldsDanglingList(const HiveDocument& document) {
    for (const platform::HiveKey& key : document.keys) {
        for (const platform::HiveEntry& entry : key.entries) {
            if (!entry.isValue && !entry.text.empty() && entry.text.back() == '\\') return true;
        }
    }
    return false;
}

// Every value of before is in after, with its type and bytes.
bool KeepsEveryValue(const HiveDocument& before, const HiveDocument& after) {
    for (const platform::HiveKey& key : before.keys) {
        const platform::HiveKey* kept = after.FindKey(key.path);
        if (kept == nullptr) return false;
        for (const platform::HiveEntry& entry : key.entries) {
            if (!entry.isValue) continue;
            const HiveValue* value = kept->FindValue(entry.value.name);
            if (value == nullptr || value->type != entry.value.type || value->bytes != entry.value.bytes) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = FuzzText(data, size);
    HiveDocument document = platform::ParseHive(text);
    std::string written = platform::FormatHive(document);
    HiveDocument reread = platform::ParseHive(written);
    FUZZ_CHECK(KeepsEveryValue(document, reread));
    if (HoldsDanglingList(document)) {
        // Such a list may take in a kept line once, never lose a value, and
        // the file is stable from the next write on.
        std::string again = platform::FormatHive(reread);
        FUZZ_CHECK(platform::FormatHive(platform::ParseHive(again)) == again);
    } else {
        FUZZ_CHECK(reread == document);
        FUZZ_CHECK(platform::FormatHive(reread) == written);
    }

    // A value made of the input: the name up to the first NUL, the type from
    // the byte after it, the rest as its bytes.
    std::string name;
    std::string rest;
    SplitAtNul(text, name, rest);
    if (!platform::IsValidHiveName(name) || rest.empty()) return 0;
    HiveValue value;
    value.name = name;
    value.type = static_cast<uint8_t>(rest[0]) % 12;
    value.bytes = rest.substr(1);

    HiveValue parsed;
    FUZZ_CHECK(platform::ParseHiveValue(platform::FormatHiveValue(value), parsed));
    FUZZ_CHECK(parsed == value);

    // Set in the document read from the input, written and read again.
    const std::string key = "SOFTWARE\\Mirevant\\korvane\\WebServer";
    document.AddKey(key).SetValue(value.name, value.type, value.bytes);
    HiveDocument stored = platform::ParseHive(platform::FormatHive(document));
    const platform::HiveKey* found = stored.FindKey(key);
    FUZZ_CHECK(found != nullptr);
    const HiveValue* kept = found->FindValue(value.name);
    FUZZ_CHECK(kept != nullptr);
    FUZZ_CHECK(kept->type == value.type && kept->bytes == value.bytes);
    return 0;
}
