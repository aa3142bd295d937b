#pragma once
// The name a URL's segment gives to an entry of a directory, as the file
// system reads it. A system whose file names are not taken byte for byte
// (letter case, short aliases, trailing dots and blanks, stream suffixes,
// device names) must never let another spelling reach a file, or a device,
// that its plain name would not.
#include <string>

namespace platform {

// Before name (one segment, no separator) is joined to directory and
// looked at: false, with the last error kErrorInvalidName, when the system
// would read name as something else than the entry of that exact name (a
// device, a stream, a name with its trailing dots or blanks dropped, a
// wildcard); otherwise true, and name is the entry's stored name when the
// directory holds one under another spelling (a different case or its
// short alias), else left as it is. POSIX takes names byte for byte: true,
// name unchanged.
bool FileNameAsStored(const std::string& directory, std::string& name);

}  // namespace platform
