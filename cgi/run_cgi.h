#pragma once
// Time constants of the CGI responder, kept apart so tests can shorten them.

// How long RunCgi waits for a program to end after its output has ended
// before it kills it: ten minutes in the server.
constexpr int kCgiWaitMs = 600000;
extern int cgiWaitMs;
