#include "Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace dialogs {
namespace {

const Answerer *currentAnswerer = nullptr;

}  // namespace

void setAnswerer(const Answerer *answerer)
{
    currentAnswerer = answerer;
}

void showMessage(QWidget *parent, const QString &text, const QString &caption, Icon icon)
{
    if (currentAnswerer != nullptr && currentAnswerer->message) {
        currentAnswerer->message(text, caption, icon);
        return;
    }
    if (icon == Icon::Error)
        QMessageBox::critical(parent, caption, text);
    else
        QMessageBox::information(parent, caption, text);
}

void prepareSaveDialogs(QWidget *parent)
{
    const QFileDialog dialog(parent);
}

std::optional<QString> askSaveFileName(QWidget *parent, const SaveRequest &request)
{
    if (currentAnswerer != nullptr && currentAnswerer->saveFileName)
        return currentAnswerer->saveFileName(request);
    QFileDialog dialog(parent, request.title, QString(), request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(request.defaultName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

}  // namespace dialogs
