#pragma once
// Loadable modules (extension DLLs): load with every symbol resolved at once
// and kept local to the module, look an export up, unload. A failed load
// stores a Win32-style code in the thread's last error and keeps the
// loader's own text for the log.
#include <string>

namespace platform {

// Codes a failed LoadModule leaves in the last error.
constexpr int kErrorModuleNotFound = 126;     // no such file
constexpr int kErrorProcedureNotFound = 127;  // a symbol the module needs is missing
constexpr int kErrorBadExeFormat = 193;       // not a loadable shared object

// The module handle, or null with the last error set (kErrorModuleNotFound,
// kErrorAccessDenied, kErrorProcedureNotFound or kErrorBadExeFormat).
void* LoadModule(const std::string& path);
// Address of an exported symbol, or null.
void* FindModuleSymbol(void* module, const char* name);
// Unloads the module; false when the loader refused.
bool FreeModule(void* module);
// The loader's text for this thread's last failed LoadModule; empty when none.
std::string LastModuleErrorText();

}  // namespace platform
