// The About box: what the main window fills in, every way it closes, and
// its window and controls. The box is modal, so each test opens it from the
// Help menu with an inspector queued to run inside its event loop.
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "AboutForm.h"
#include "viewer_fixture.h"

using namespace viewer_test;

namespace {

// What openAbout saw, in three flags that outcome turns into one string, so a failed comparison
// names the stage that went wrong.
struct Opening {
    bool modal = false;    // the inspector found it as the modal window
    bool leftOpen = false; // still open once the inspector was done
    bool freed = false;    // gone once the menu item's handler returned
};

// Checks the stages in order, so the earliest failure is the one reported. Only a box that was
// modal, closed itself and was then deleted gives "closed and freed".
QString outcome(const Opening &opening)
{
    if (!opening.modal)
        return QStringLiteral("not open modally");
    if (opening.leftOpen)
        return QStringLiteral("left open");
    if (!opening.freed)
        return QStringLiteral("kept after closing");
    return QStringLiteral("closed and freed");
}

// Opens the box from Help > About and runs inspect while it is open;
// inspect closes it by the path under test.
Opening openAbout(Form1 &window, const std::function<void(AboutForm &)> &inspect)
{
    // box is a QPointer, so it turns null once the box is deleted. That is how freed is measured.
    Opening opening;
    QPointer<AboutForm> box;
    // Destroyed with this frame, so a box that never blocks cannot leave it
    // pending.
    QTimer inspector;
    inspector.setSingleShot(true);
    // The zero-delay timer fires only once an event loop runs, which here is the box's modal loop
    // started by the menu item. So inspect sees the box while it is open.
    QObject::connect(&inspector, &QTimer::timeout, [&] {
        // Anything other than an AboutForm as the modal widget leaves modal false.
        box = qobject_cast<AboutForm *>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        opening.modal = true;
        inspect(*box);
        // Otherwise the test would wait here for ever.
        if (box != nullptr && box->isVisible()) {
            opening.leftOpen = true;
            // Rejecting ends the modal loop so the trigger call below can return.
            box->reject();
        }
    });
    inspector.start(0);
    // Returns only after the box's modal loop ends.
    window.aboutToolStripMenuItem->trigger();
    // Delivers pending deferred deletes, so a box freed with deleteLater is gone before box is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Freed counts only for a box that was actually seen modal.
    opening.freed = opening.modal && box.isNull();
    return opening;
}

// Records the addresses the box hands to the browser.
class UrlRecorder {
public:
    // Installs a static opener that records each address and reports success, so no real browser
    // starts.
    UrlRecorder()
    {
        AboutForm::setUrlOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
    }
    // Clears the opener so later tests do not call into a destroyed recorder.
    ~UrlRecorder() { AboutForm::setUrlOpener({}); }
    // Copying is deleted because the installed lambda captures this.
    UrlRecorder(const UrlRecorder &) = delete;
    UrlRecorder &operator=(const UrlRecorder &) = delete;

    QList<QUrl> opened;
};

// Finds a child label by object name, or null if none has it.
QLabel *label(AboutForm &box, const QString &name)
{
    return box.findChild<QLabel *>(name);
}

}  // namespace

class AboutTest : public QObject {
    Q_OBJECT

private slots:
    void init() { emptyBus(); }
    void cleanup() { emptyBus(); }

    // Model 0 means no tracker is plugged in. The version line shows the firmware number in
    // decimal, so 0xffff reads 65535.
    void showsTheVersionAndWhatTheWindowKnowsOfTheTracker_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("firmware");
        QTest::addColumn<bool>("unplugged");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::newRow("never attached") << 0 << 0 << false << "No Ocuvia Connected" << "0" << "None";
        QTest::newRow("Halo attached") << 1 << 0x6606 << false << "Ocuvia Halo Attached" << "26118"
                                       << "Nov 30 2026 17:45:12";
        QTest::newRow("highest firmware") << 2 << 0xffff << false << "Ocuvia Prism Attached" << "65535"
                                          << "Nov 30 2026 17:45:12";
        // The firmware lines keep what the last tracker reported.
        QTest::newRow("Halo unplugged") << 1 << 0x6606 << true << "No Ocuvia Connected" << "26118"
                                        << "Nov 30 2026 17:45:12";
    }

    void showsTheVersionAndWhatTheWindowKnowsOfTheTracker()
    {
        QFETCH(int, model);
        QFETCH(int, firmware);
        QFETCH(bool, unplugged);
        QFETCH(QString, device);
        QFETCH(QString, version);
        QFETCH(QString, build);
        // A tracker is plugged in only for rows with a model.
        if (model != 0) {
            ocuvia_sim::TrackerOptions options;
            options.model = model;
            options.firmwareVersion = static_cast<uint16_t>(firmware);
            options.buildText = "Nov 30 2026 17:45:12";
            plugIn(options);
        }
        auto window = buildWindow();
        // An unplugged tracker falls silent; the window lets it go after
        // eleven empty ticks.
        if (unplugged) {
            ocuvia_sim::resetScripted();
            for (int tick = 0; tick < 11; ++tick)
                window->tmrMain_Tick();
        }
        QCOMPARE(window->lblHID->text(), device);

        // The box must show the app version and copy the device, version and build lines as the
        // main window holds them.
        const Opening opening = openAbout(*window, [&](AboutForm &box) {
            QCOMPARE(box.lblVersion->text(), QStringLiteral("1.2.0"));
            QCOMPARE(box.lblDeviceValue->text(), device);
            QCOMPARE(box.lblVersionValue->text(), version);
            QCOMPARE(box.lblFirmwareValue->text(), build);
            // The labels grow with what they were given, as they do with
            // their first texts.
            for (QLabel *value : {box.lblVersion, box.lblDeviceValue, box.lblVersionValue, box.lblFirmwareValue})
                QVERIFY2(value->size() == value->sizeHint(), qPrintable(value->objectName()));
            // Closing through close() must still end with the box deleted.
            box.close();
        });
        QCOMPARE(outcome(opening), QStringLiteral("closed and freed"));
    }

    // how picks a key press, a click or close(). target is a child's object name, or the box's
    // own. Only a left click on the link should hand the maker's address to the opener.
    void closes_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("opensTheAddress");
        // Keys go to the control named; the link is the one that takes the
        // focus, and it keeps Tab, Return and Space to itself unless the box
        // sees them first.
        QTest::newRow("Shift alone") << "key" << "linkLabel1" << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << false;
        QTest::newRow("Control alone") << "key" << "AboutForm" << int(Qt::Key_Control) << int(Qt::ControlModifier)
                                       << false;
        QTest::newRow("Escape") << "key" << "AboutForm" << int(Qt::Key_Escape) << 0 << false;
        QTest::newRow("letter") << "key" << "linkLabel1" << int(Qt::Key_A) << 0 << false;
        QTest::newRow("letter on a label") << "key" << "lblDeviceValue" << int(Qt::Key_Q) << 0 << false;
        QTest::newRow("Return on the link") << "key" << "linkLabel1" << int(Qt::Key_Return) << 0 << false;
        QTest::newRow("Space on the link") << "key" << "linkLabel1" << int(Qt::Key_Space) << 0 << false;
        QTest::newRow("Tab on the link") << "key" << "linkLabel1" << int(Qt::Key_Tab) << 0 << false;
        QTest::newRow("click on the link") << "click" << "linkLabel1" << 0 << 0 << true;
        QTest::newRow("close button") << "close" << "" << 0 << 0 << false;
    }

    void closes()
    {
        QFETCH(QString, how);
        QFETCH(QString, target);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, opensTheAddress);
        UrlRecorder browser;
        auto window = buildWindow();
        const Opening opening = openAbout(*window, [&](AboutForm &box) {
            // A target equal to the box's own object name sends the key to the box itself.
            QWidget *control = target == box.objectName() ? &box : box.findChild<QWidget *>(target);
            if (how == QLatin1String("key")) {
                QVERIFY(control != nullptr);
                control->setFocus(Qt::OtherFocusReason);
                // Every key row expects the box to close itself, a lone Shift or Control included.
                // A box still open afterwards would be rejected by openAbout and read "left open".
                QTest::keyPress(control, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            } else if (how == QLatin1String("click")) {
                QVERIFY(control != nullptr);
                QTest::mouseClick(control, Qt::LeftButton);
            } else {
                box.close();
            }
        });
        QCOMPARE(outcome(opening), QStringLiteral("closed and freed"));
        // Exactly one address, and only for the click row.
        QCOMPARE(browser.opened, opensTheAddress ? QList<QUrl>{QUrl(QStringLiteral(OCUVIA_MAKER_URL))} : QList<QUrl>{});
    }

    // Clicks on the logo, a value label, a corner of the box and a right click on the link must
    // neither close the box nor open an address.
    void clickingElsewhereDoesNothing()
    {
        UrlRecorder browser;
        auto window = buildWindow();
        bool stayedOpen = false;
        const Opening opening = openAbout(*window, [&](AboutForm &box) {
            QTest::mouseClick(box.picbxLogo, Qt::LeftButton);
            QTest::mouseClick(box.lblDeviceValue, Qt::LeftButton);
            QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(2, 2));
            // Right button on the link: only the left one follows it.
            QTest::mouseClick(box.linkLabel1, Qt::RightButton);
            stayedOpen = box.isVisible();
            box.close();
        });
        QVERIFY(stayedOpen);
        QVERIFY(browser.opened.isEmpty());
        QCOMPARE(outcome(opening), QStringLiteral("closed and freed"));
    }

    // Exactly one AboutForm child during each opening means the earlier box was deleted and a new
    // one was made.
    void eachOpeningBuildsAFreshBox()
    {
        auto window = buildWindow();
        for (int round = 0; round < 2; ++round) {
            const Opening opening = openAbout(*window, [&](AboutForm &box) {
                QCOMPARE(window->findChildren<AboutForm *>().size(), qsizetype{1});
                box.close();
            });
            QCOMPARE(outcome(opening), QStringLiteral("closed and freed"));
        }
    }

    void aFixedTopmostDialogCentredOnTheWindow()
    {
        auto window = buildWindow();
        // The window is wider than the offscreen screen: centred on it, it
        // leaves room for the box, which Qt keeps on the screen.
        window->move(window->screen()->availableGeometry().center() - window->rect().center());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Sizes and positions are in design units scaled by the main window's layout scale.
        const main_window::LayoutScale &scale = window->layoutScale();
        const Opening opening = openAbout(*window, [&](AboutForm &box) {
            QCOMPARE(box.windowTitle(), QStringLiteral("About Ocuvia Viewer"));
            QVERIFY(box.isWindow());
            QCOMPARE(box.windowModality(), Qt::ApplicationModal);
            // A dialog: on no task bar of its own.
            QCOMPARE(box.windowType(), Qt::Dialog);
            const Qt::WindowFlags flags = box.windowFlags();
            QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
            QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
            QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
            QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
            QVERIFY(!box.isSizeGripEnabled());
            // The size is fixed: minimum equals maximum equals the scaled 330 by 307.
            QCOMPARE(box.size(), scale.size(330, 307));
            QCOMPARE(box.minimumSize(), box.maximumSize());
            QCOMPARE(box.maximumSize(), scale.size(330, 307));
            // Allows two pixels of rounding between the box's frame centre and the window's.
            const QPoint offCentre = box.frameGeometry().center() - window->frameGeometry().center();
            QVERIFY2(offCentre.manhattanLength() <= 2,
                     qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
            QCOMPARE(box.palette().color(QPalette::Window), QColor(Qt::white));
            QVERIFY(box.autoFillBackground());
            box.close();
        });
        QCOMPARE(outcome(opening), QStringLiteral("closed and freed"));
    }

    void controlsAsDesigned()
    {
        auto window = buildWindow();
        const main_window::LayoutScale &scale = window->layoutScale();
        // Built directly, without the modal loop, to check its layout. It must take the same scale
        // as its parent window.
        AboutForm box(window.get());
        QCOMPARE(box.layoutScale().x, scale.x);
        QCOMPARE(box.layoutScale().y, scale.y);

        struct Control {
            const char *name;
            int x, y;
            bool large;
            QString text;
        };
        // Design position, font kind and initial text of each label. Large labels use a fixed 9.75
        // pt family; the others inherit the box's font.
        const Control controls[] = {
            {"label1", 12, 165, true, QStringLiteral("Ocuvia Viewer")},
            {"linkLabel1", 204, 134, false, QStringLiteral("Visit company website")},
            {"label2", 12, 285, false, QStringLiteral("\u00A9 2026 Halvern Instruments. All rights reserved.")},
            {"lblVersion", 130, 165, true, QStringLiteral("0.0.0")},
            {"lblDevice", 12, 190, true, QStringLiteral("Ocuvia Device")},
            {"lblFirmware", 12, 217, true, QStringLiteral("Firmware Version")},
            {"lblDeviceValue", 130, 190, true, QStringLiteral("0.0.0")},
            {"lblVersionValue", 130, 217, true, QStringLiteral("0.0.0")},
            {"label3", 12, 242, true, QStringLiteral("Firmware Build")},
            {"lblFirmwareValue", 130, 242, true, QStringLiteral("0.0.0")},
        };
        for (const Control &control : controls) {
            QLabel *found = label(box, QString::fromLatin1(control.name));
            QVERIFY2(found != nullptr, control.name);
            QCOMPARE(found->text(), control.text);
            // x and y are scaled separately.
            QCOMPARE(found->pos(), QPoint(scale.scaleX(control.x), scale.scaleY(control.y)));
            QCOMPARE(found->size(), found->sizeHint());
            if (control.large) {
                QCOMPARE(QFontInfo(found->font()).family(), QStringLiteral("Liberation Sans"));
                QCOMPARE(found->font().pointSizeF(), 9.75);
            } else {
                QCOMPARE(found->font().family(), box.font().family());
                QCOMPARE(found->font().pointSizeF(), box.font().pointSizeF());
            }
        }
        QVERIFY(box.linkLabel1->font().underline());

        QLabel *logo = label(box, QStringLiteral("picbxLogo"));
        QVERIFY(logo != nullptr);
        // The logo's pixmap must fit inside its label and fill at least one dimension. At scale 1
        // it is exactly 300 by 119.
        QCOMPARE(logo->geometry(), scale.rect(15, 12, 300, 119));
        QVERIFY(!logo->pixmap().isNull());
        const QSize picture = logo->pixmap().size();
        QVERIFY(picture.width() <= logo->width() && picture.height() <= logo->height());
        QVERIFY(picture.width() == logo->width() || picture.height() == logo->height());
        if (scale.x == 1.0 && scale.y == 1.0)
            QCOMPARE(picture, QSize(300, 119));

        // Tab order as listed; only the link is a Tab stop.
        const QStringList listed = {"picbxLogo",   "label1",         "linkLabel1",      "label2", "lblVersion",
                                    "lblDevice",   "lblFirmware",    "lblDeviceValue",  "lblVersionValue",
                                    "label3",      "lblFirmwareValue"};
        QStringList chain;
        QWidget *widget = box.picbxLogo;
        // Walks the focus chain from the logo, collecting listed names. It stops back at the logo,
        // or after twice the list length in case the chain never returns there.
        do {
            if (listed.contains(widget->objectName()))
                chain.append(widget->objectName());
            widget = widget->nextInFocusChain();
        } while (widget != box.picbxLogo && chain.size() < 2 * listed.size());
        QCOMPARE(chain, listed);
        // Only the link takes focus.
        for (const QString &name : listed)
            QCOMPARE(label(box, name)->focusPolicy(), name == QLatin1String("linkLabel1") ? Qt::StrongFocus : Qt::NoFocus);
    }
};

// QTEST_MAIN creates the application object and runs each private slot. The moc include is needed
// because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(AboutTest)
#include "about_test.moc"
