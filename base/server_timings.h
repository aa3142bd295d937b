#pragma once
// Every time-out, grace and pace of the server in one value. The defaults
// are the server's own; StartServer hands this value to the parts that
// wait (the worker pool, each connection, the listeners, the main window's
// timer), and tests shorten a copy of it instead of changing globals.
struct ServerTimings {
    // Each receive from a client and each wait for room to send to it; the
    // request head and the final drain get it once in all.
    int ioTimeoutMs = 30000;
    // A request body and a response must move minBytesPerSecond, measured
    // over every rateWindowMs of waiting on the client.
    int rateWindowMs = 30000;
    int minBytesPerSecond = 500;
    // How long a CGI program may run on after its output has ended before
    // it is killed.
    int cgiWaitMs = 600000;
    // The stop's grace, from the start of the worker pool's destruction:
    // programs still running after cgiStopGraceMs are ended, connections
    // still open after stopGraceMs.
    int stopGraceMs = 30000;
    int cgiStopGraceMs = 5000;
    // A worker beyond the initial ones retires after this long without
    // work (the pool makes anything below 500 ms 500 ms).
    int workerIdleMs = 30000;
    // The main window's timer: log roll-over and size checks.
    unsigned maintenanceIntervalMs = 5000;
    // A pending connection that could not be accepted for want of
    // descriptors or memory is offered again this much later.
    unsigned acceptBackOffMs = 250;
    // A password check waits this long for its turn among the hashes that
    // may run at once (within the receive time-out the client already
    // allows), and a refused credential is refused again without a new
    // hash for this long.
    int passwordTurnWaitMs = 30000;
    int passwordRefusalMemoryMs = 60000;
};
