#pragma once
// The process-wide instance identity, fixed at process entry before any
// setting is read.
#include <string>

// Service name, window title, last component of the registry root.
extern std::string InstanceName;
// "SOFTWARE\Mirevant\<InstanceName>": every registry read starts here.
extern std::string registryRoot;

// Sets both from an instance name.
void SetInstanceName(const std::string& name);
