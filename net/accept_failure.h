#pragma once
// Failed accepts in the event log. While the process is short of
// descriptors (or memory) every pending connection fails the same way until
// some are freed: such an episode is logged once, at its first failure, and
// its end once, with the number of accepts it refused. Any other failure is
// logged each time.
#include "log/log_sink.h"

// After an accept that failed with the Winsock error code.
void LogAcceptFailure(LogSink* log, int error);
// After an accept that succeeded: ends an episode of shortage, if one is on.
void NoteAcceptSuccess(LogSink* log);
