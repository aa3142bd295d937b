#pragma once
// The process's limit on open descriptors (handles).

namespace platform {

// Raises the soft limit on open descriptors to the hard limit: every worker
// holds a connection, and a file or a program's pipes besides, so the
// common default of 1024 runs out long before the workers do. Programs the
// server starts inherit the raised limit. Returns the soft limit in force
// afterwards, or -1 with the last error set. A system without such a limit
// (Windows) returns the number of handles it allows.
long DescriptorLimitRaise();

}  // namespace platform
