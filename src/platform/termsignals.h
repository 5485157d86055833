#pragma once
// SIGTERM and SIGINT end the event loop instead of killing the process, so a
// program run as a service (or stopped with Ctrl+C) leaves through its normal
// exit path: a running job finishes, files are closed.
//
// Call once, after the application object exists and before its exec().
bool installQuitOnTermSignals();
