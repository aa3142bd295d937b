#pragma once
// The main thread's event hub: the hidden window (the layer's message
// queue), its loop and its window procedure.
#include <atomic>
#include <cstdint>

// The RunAsService value read at entry; set by ServiceMain. A log-off does
// not end a server that runs as a service.
extern std::atomic<bool> runningAsService;

// Creates the window, titled with the instance name, and lets the
// system's stop requests reach it.
bool CreateMainWindow();
// Pumps messages into MainWndProc until the quit message (or a failed get).
void RunMessageLoop();
// Handles one message; the window procedure of the hidden window, which
// the layer also calls for a message the system hands over at once.
intptr_t MainWndProc(uint32_t message, uintptr_t wParam, intptr_t lParam);
