// The About box: the viewer's version, the attached tracker and its
// firmware, and the maker's web address. Any key press closes it, whichever
// control has the focus; the link opens the address and closes it too.
#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>

#include "main_window_logic.h"

class QLabel;

class AboutForm : public QDialog {
    Q_OBJECT

public:
    explicit AboutForm(QWidget *parent = nullptr);

    // --- controls (children of the box; Qt owns them) ---------------------
    QLabel *picbxLogo = nullptr;
    QLabel *label1 = nullptr;
    QLabel *linkLabel1 = nullptr;
    QLabel *label2 = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *lblDevice = nullptr;
    QLabel *lblFirmware = nullptr;
    // Filled by the main window before the box is shown.
    QLabel *lblDeviceValue = nullptr;
    QLabel *lblVersionValue = nullptr;
    QLabel *label3 = nullptr;
    QLabel *lblFirmwareValue = nullptr;

    // The layout's scale for the box's font (1.0 at a 6 x 13 cell).
    const main_window::LayoutScale &layoutScale() const { return scale; }

    // The maker's web address, as the build set it.
    static QUrl makerUrl();
    // Opens the link instead of the default browser while set, so that tests
    // see the address without a browser. An empty one goes back to
    // QDesktopServices::openUrl.
    static void setUrlOpener(std::function<bool(const QUrl &)> opener);

public slots:
    void linkLabel1_Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void InitializeComponent();
    void placeControls();
    void AboutForm_KeyDown();

    main_window::LayoutScale scale;
};
