#include "Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QHash>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMutex>
#include <QProxyStyle>

namespace dialogs {
namespace {

const Answerer *currentAnswerer = nullptr;

// A file dialog asks the style for the icons of its buttons and its list
// each time it is built, and each new icon decodes its images again: three
// quarters of the time it takes to build one. Kept after the first ask, a
// dialog is built in about 2 ms instead of 8, time the tracker's reports
// otherwise wait in its buffer.
class IconKeepingStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const override
    {
        // An option can ask for another direction or state: not kept.
        if (option != nullptr)
            return QProxyStyle::standardIcon(which, option, widget);
        const auto key = std::pair{static_cast<int>(which), QGuiApplication::layoutDirection()};
        // The file dialog's folder-listing thread asks for icons too. The
        // base style may ask this one again while making an icon, so the
        // lock is not held meanwhile.
        {
            const QMutexLocker lock(&iconsLock_);
            const auto kept = icons_.constFind(key);
            if (kept != icons_.constEnd())
                return *kept;
        }
        const QIcon made = QProxyStyle::standardIcon(which, option, widget);
        const QMutexLocker lock(&iconsLock_);
        return *icons_.insert(key, made);
    }

private:
    mutable QMutex iconsLock_;
    mutable QHash<std::pair<int, Qt::LayoutDirection>, QIcon> icons_;
};

// The dialog's file list otherwise reads the start of each file in the
// folder to tell its type, on the window's thread: a folder of recordings
// holds the window up for milliseconds. Names tell the type well enough here.
class FileTypesByName : public QFileIconProvider {
public:
    QIcon icon(const QFileInfo &info) const override
    {
        return QFileIconProvider::icon(info.isDir() ? Folder : File);
    }

    QString type(const QFileInfo &info) const override
    {
        if (!info.isFile())
            return QFileIconProvider::type(info);
        const QMimeType mime = mimeTypes_.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    QMimeDatabase mimeTypes_;
};

// Runs keepUp before each event the event loop delivers while it exists
// (the dialog's own loop, and the window's after it): keepUp decides by the
// time since the last intake whether to take one. Only events the loop
// itself delivers count, never a drawing or a timer: the window's tick is a
// timer and takes its own intake, and nothing else may run while a widget
// draws. Showing a dialog, listing a folder of recordings and the name
// field's completion as the operator types each take several events of 5 to
// 15 ms in a row, none of them a tick.
class BetweenEvents : public QObject {
public:
    BetweenEvents(QObject *owner, const std::function<void()> &keepUp) : QObject(owner), keepUp_(keepUp)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~BetweenEvents() override { QCoreApplication::instance()->removeEventFilter(this); }
    BetweenEvents(const BetweenEvents &) = delete;
    BetweenEvents &operator=(const BetweenEvents &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!running_ && deliveredByTheLoop(event->type())) {
            running_ = true;
            keepUp_();
            running_ = false;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static bool deliveredByTheLoop(QEvent::Type type)
    {
        switch (type) {
        case QEvent::MetaCall:
        case QEvent::UpdateRequest:
        case QEvent::Expose:
        case QEvent::DeferredDelete:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            return true;
        default:
            return false;
        }
    }

    std::function<void()> keepUp_;
    // keepUp's own events are not keepUp's business.
    bool running_ = false;
};

FileTypesByName &fileTypesByName()
{
    static FileTypesByName provider;
    return provider;
}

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
    // Over the style the application already has (by its name, as -style
    // or QT_STYLE_OVERRIDE chose it), so that nothing looks different; once
    // per process. A style without a name is the program's own: left alone.
    static bool styleSet = false;
    if (!styleSet && !QApplication::style()->name().isEmpty()) {
        QApplication::setStyle(new IconKeepingStyle(QApplication::style()->name()));
        styleSet = true;
    }
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setIconProvider(&fileTypesByName());
    // Shown and drawn once where nobody sees it: the first showing loads
    // what its views draw with, which otherwise the operator's first dialog
    // pays. Drawn into a picture, not through the event loop, which must
    // not run inside the window's constructor.
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    dialog.show();
    dialog.grab();
    dialog.hide();
}

std::optional<QString> askSaveFileName(QWidget *parent, const SaveRequest &request,
                                       const std::function<void()> &keepUp)
{
    if (currentAnswerer != nullptr && currentAnswerer->saveFileName)
        return currentAnswerer->saveFileName(request);
    // Destroying a dialog takes a few milliseconds: left to the event loop,
    // it comes after the caller has taken in the reports that waited while
    // the dialog was open.
    auto *dialog = new QFileDialog(parent, request.title, QString(), request.filter);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setIconProvider(&fileTypesByName());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(request.defaultName);
    if (keepUp)
        new BetweenEvents(dialog, keepUp);
    std::optional<QString> chosen;
    if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        chosen = dialog->selectedFiles().constFirst();
    dialog->deleteLater();
    return chosen;
}

}  // namespace dialogs
