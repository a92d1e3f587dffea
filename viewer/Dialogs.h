// Modal message boxes and save dialogs go through here, so that tests can
// answer them instead of an operator.
#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace dialogs {

struct SaveRequest {
    QString title;
    QString filter;
    QString defaultName;
};

enum class Icon { Information, Error };

// A modal message box with an OK button.
void showMessage(QWidget *parent, const QString &text, const QString &caption, Icon icon = Icon::Information);

// A modal save dialog: the chosen file name, or nothing when the operator
// cancels. The dialog is destroyed once the event loop is back, so that the
// caller can first take in what waited while it was open. keepUp, if set,
// runs before each event the event loop delivers while the dialog exists
// (not a drawing, not a timer): showing, listing and completing in a dialog
// hold the window up, in turns of a few milliseconds, longer than a tick
// lasts. keepUp decides itself whether it is time to take anything in. The
// dialog is always Qt's own, never the desktop's (a GTK dialog, say): what
// that one does on the window's thread is neither prepared for nor seen.
std::optional<QString> askSaveFileName(QWidget *parent, const SaveRequest &request,
                                       const std::function<void()> &keepUp = {});

// Builds and drops one save dialog. The first dialog a process builds loads
// the file dialog's parts (about 30 ms), longer than the tracker's own
// buffer lasts at 2000 reports a second; done before the tracker is opened,
// the operator's first dialog costs what later ones do. Also sets over the
// application's style one that keeps the icons it hands out (it looks the
// same), so that later dialogs do not decode them again: call it before the
// window's widgets are made, which the style change would polish again.
void prepareSaveDialogs(QWidget *parent);

// Tests answer in the operator's place: while set, these run instead of the
// dialogs. Pass nullptr to go back to real dialogs.
struct Answerer {
    std::function<void(const QString &text, const QString &caption, Icon icon)> message;
    std::function<std::optional<QString>(const SaveRequest &)> saveFileName;
};
void setAnswerer(const Answerer *answerer);

}  // namespace dialogs
