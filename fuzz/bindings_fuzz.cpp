// The Bindings text: a list of distinct endpoints (one flag each) in which
// a wildcard of a port leaves no specific address of that port.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "net/listener_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = FuzzText(data, size);
    std::vector<Binding> bindings = ParseBindings(text);
    if (!HoldsByte(text, ':')) FUZZ_CHECK(bindings.empty());
    FUZZ_CHECK(bindings.size() <= size / 2 + 1);
    if (!HoldsByte(text, '/')) {
        for (const Binding& b : bindings) FUZZ_CHECK(!b.proxy);
    }
    for (size_t i = 0; i < bindings.size(); ++i) {
        for (size_t j = i + 1; j < bindings.size(); ++j) {
            FUZZ_CHECK(bindings[i].port != bindings[j].port || bindings[i].address != bindings[j].address);
            if (bindings[i].port == bindings[j].port) {
                FUZZ_CHECK(bindings[i].address != 0 && bindings[j].address != 0);
            }
        }
    }
    // Parsing is a pure function of the text.
    FUZZ_CHECK(ParseBindings(text) == bindings);
    return 0;
}
