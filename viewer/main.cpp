// OcuviaViewer: the operator's program for the Ocuvia tracker.
#include <QApplication>

#include <cstdlib>

#include "Form1.h"
#include "TerminationSignals.h"

int main(int argc, char *argv[])
{
    // The camera preview draws only into X11 windows, so the viewer runs on
    // Qt's X11 platform unless the user chose one (on a Wayland desktop
    // that means XWayland).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OcuviaViewer"));
    // Caught before the window opens the tracker, so that a signal at any
    // time after finds the recordings to finish.
    termination_signals::closeWindowsOn(&application);
    {
        Form1 window;
        window.show();
        QApplication::exec();
    }
    // Command-line arguments are ignored and the outcome of the session is
    // in the window, not in the exit status.
    return EXIT_SUCCESS;
}
