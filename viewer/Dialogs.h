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
// cancels.
std::optional<QString> askSaveFileName(QWidget *parent, const SaveRequest &request);

// Builds and drops one save dialog. The first dialog a process builds loads
// the file dialog's parts (about 30 ms), longer than the tracker's own
// buffer lasts at 2000 reports a second; done before the tracker is opened,
// the operator's first dialog costs what later ones do.
void prepareSaveDialogs(QWidget *parent);

// Tests answer in the operator's place: while set, these run instead of the
// dialogs. Pass nullptr to go back to real dialogs.
struct Answerer {
    std::function<void(const QString &text, const QString &caption, Icon icon)> message;
    std::function<std::optional<QString>(const SaveRequest &)> saveFileName;
};
void setAnswerer(const Answerer *answerer);

}  // namespace dialogs
