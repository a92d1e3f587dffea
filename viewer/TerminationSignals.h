// SIGTERM (a logout, a shutdown, kill), SIGINT (Ctrl+C in the terminal) and
// SIGHUP (the terminal gone) close the program's windows as the operator
// closing them would: recordings are finished soundly and the program ends
// normally. A second signal of these, while the first is being handled,
// ends it at once, as if none had been caught.
#pragma once

class QObject;

namespace termination_signals {

// Catches the three signals from now on, for the life of the process; what
// they do runs on parent's thread, from its event loop. Call once.
void closeWindowsOn(QObject *parent);

}  // namespace termination_signals
