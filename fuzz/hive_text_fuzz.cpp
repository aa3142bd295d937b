// The hive's text form. Whatever the file holds, writing back what was read
// and reading it again gives the same document, and any value set in it
// survives the round trip through the text byte for byte.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/posix/hive_text.h"

using platform::HiveDocument;
using platform::HiveValue;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = FuzzText(data, size);
    HiveDocument document = platform::ParseHive(text);
    std::string written = platform::FormatHive(document);
    HiveDocument reread = platform::ParseHive(written);
    FUZZ_CHECK(reread == document);
    FUZZ_CHECK(platform::FormatHive(reread) == written);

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
