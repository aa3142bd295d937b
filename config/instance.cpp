#include "config/instance.h"

// The executable's own name until process entry has chosen the instance.
std::string InstanceName = "korvane";
std::string registryRoot = "SOFTWARE\\Mirevant\\korvane";

void SetInstanceName(const std::string& name) {
    // The name has room for 63 characters; a longer one is cut.
    InstanceName = name.substr(0, 63);
    registryRoot = "SOFTWARE\\Mirevant\\" + InstanceName;
}
