#pragma once
// Loadable modules (extension DLLs): loaded with every symbol resolved at
// once (on POSIX kept local to the module), an export looked up, unloaded.
// A failed load stores a Win32-style code in the thread's last error and
// keeps the loader's own text for the log.
#include <string>

namespace platform {

// Codes a failed ModuleLoad leaves in the last error.
constexpr int kErrorModuleNotFound = 126;     // no such file
constexpr int kErrorProcedureNotFound = 127;  // a symbol the module needs is missing
constexpr int kErrorBadExeFormat = 193;       // not a loadable module

// The one key of a module file however its path is written, by which the
// server tells loaded modules apart. On POSIX the canonical path
// (absolute, "." and ".." and symbolic links resolved; the case kept, as
// file names are case-sensitive); on Windows the full path in its short
// form, lower-cased. A path that cannot be resolved (no such file) keeps its
// spelling, made absolute where that works: the load that follows fails and
// names it.
std::string ModuleKey(const std::string& path);
// The module handle, or null with the last error set (kErrorModuleNotFound,
// kErrorAccessDenied, kErrorProcedureNotFound or kErrorBadExeFormat).
void* ModuleLoad(const std::string& path);
// Address of an exported symbol, or null.
void* ModuleFind(void* module, const char* name);
// Unloads the module; false when the loader refused.
bool ModuleFree(void* module);
// The loader's text for this thread's last failed ModuleLoad; empty when none.
std::string ModuleLoadErrorText();

}  // namespace platform
