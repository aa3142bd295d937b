#pragma once
// The main thread's event hub: the message queue that stands in for the
// hidden window, its loop and its window procedure.
#include <atomic>
#include <cstdint>

// The RunAsService value read at entry; set by ServiceMain. A log-off does
// not end a server that runs as a service.
extern std::atomic<bool> runningAsService;

// Creates the main thread's queue and maps the process signals onto it.
bool CreateMainWindow();
// Pumps messages into MainWndProc until WM_QUIT (or a failed GetMessage).
void RunMessageLoop();
// Handles one message; the window procedure of the hidden window.
intptr_t MainWndProc(uint32_t message, uintptr_t wParam, intptr_t lParam);
