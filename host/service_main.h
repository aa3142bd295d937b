#pragma once
// The service body that the service dispatcher runs, and its control handler.
#include "platform/service.h"

// Reported to the service manager; exitCode holds the failure's code.
extern platform::ServiceStatusRecord ServiceStatus;
// Set when ServiceMain could not bring the server up (the exit code may be 0).
extern bool serviceFailed;

void ServiceMain(int argc, char** argv);
void ServiceCtrlHandler(uint32_t control);
