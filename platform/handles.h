#pragma once
// The handles of the layer's objects: files and pipe ends (FileHandle),
// open directories (DirectoryHandle), sockets (SocketHandle) and started
// programs (NativeProcess, inside platform::Process). Each twin defines them
// as what its system hands out, in its own native_handles.h, and the build
// puts that twin's folder on the include path. Above the layer a handle is
// only stored, compared with its invalid value (kInvalidFile,
// kInvalidDirectory, kInvalidSocket) and handed back to the layer: never
// compared with a number, printed or passed to a system call.
#include "native_handles.h"
