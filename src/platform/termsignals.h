#pragma once
// SIGTERM and SIGINT end the event loop instead of killing the process, so a
// program run as a service (or stopped with Ctrl+C) leaves through its normal
// exit path: the stop request (programStop() of cancelflag.h) is set, so a
// running job ends at its next safe point, cleans up and logs that the stop
// cancelled it, and files are closed.
//
// Call once, after the application object exists and before its exec().
bool installQuitOnTermSignals();
