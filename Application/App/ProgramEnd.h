#pragma once
// How the running program ends: the termination signals (SIGTERM, SIGINT,
// SIGHUP) in every state, a call ringing or talking included, and the loss
// of the display (the X server gone at the end of a session) all end it
// through the one ordered stop the ordinary quit takes. And where its
// diagnostic output goes: into the log files, on the terminal only when
// asked for.
#include <functional>

class QApplication;

// Unless verbose, standard output and standard error go to /dev/null from
// here on (the core's capture still writes everything into its logs, and
// its echo goes nowhere); critical and fatal messages still reach the
// terminal the program was started from. Call first in main.
void routeDiagnosticOutput(bool verbose);

// The termination signals leave the event loop (nested loops of dialogs
// included), never asking the windows: a close question cannot hold the
// program up. main then runs the ordered stop.
void endOnTerminationSignals(QApplication& app);

// Runs inside the signal handler of a termination signal, before the event
// loop hears of it: work that holds the main thread up (a long file read
// under a lock the window waits for) is told to end there. It must be safe
// in a signal handler.
void setTerminationSignalHook(void (*hook)());

// When the X connection breaks, orderedStop runs on the main thread, and the
// process ends with status 0 without returning to the toolkit (which would
// end it through exit(), with the core's threads still running). Call after
// the application exists.
void endOnDisplayLoss(std::function<void()> orderedStop);
