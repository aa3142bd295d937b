// POSIX file names are taken byte for byte: every spelling names its own
// entry, and none reaches a device outside /dev.
#include "platform/file_name.h"

namespace platform {

bool FileNameAsStored(const std::string&, std::string&) { return true; }

}  // namespace platform
