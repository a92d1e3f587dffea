// The About box's controls, its keys and its link.
#include "AboutForm.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

namespace {

// Names a widget and hands back the same pointer, so making and naming stay one expression; the
// name is read as Latin-1.
template <typename Widget>
Widget *named(Widget *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The label gets `parent` as its Qt parent, so it is deleted along with the box.
QLabel *makeLabel(QWidget *parent, const char *name, const QString &text)
{
    return named(new QLabel(text, parent), name);
}

// The design's Microsoft Sans Serif 9.75 pt: Arial's metric twin is the
// nearest a Debian system has, named outright because fontconfig maps the
// Windows name to DejaVu Sans, which is wider.
QFont largeFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(9.75);
    return font;
}

// One opener for the whole process, shared by every About box; it starts empty, and empty means
// QDesktopServices opens the link.
std::function<bool(const QUrl &)> &urlOpener()
{
    static std::function<bool(const QUrl &)> opener;
    return opener;
}

}  // namespace

// Builds every control in the constructor, so each label pointer in the header is set once the box
// exists.
AboutForm::AboutForm(QWidget *parent) : QDialog(parent)
{
    InitializeComponent();
}

QUrl AboutForm::makerUrl()
{
    return QUrl(QString::fromUtf8(OCUVIA_MAKER_URL));
}

// Replaces the opener for all boxes, including ones already open; passing an empty function
// restores the default browser.
void AboutForm::setUrlOpener(std::function<bool(const QUrl &)> opener)
{
    urlOpener() = std::move(opener);
}

void AboutForm::InitializeComponent()
{
    // The scale has to come from the dialog's font before anything is placed, because
    // placeControls and setFixedSize both read it.
    scale = main_window::LayoutScale::forFont(font());
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About Ocuvia Viewer"));
    // A dialog, so no task bar entry; a close button and nothing else.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setSizeGripEnabled(false);
    {
        QPalette palette = this->palette();
        // A palette's Window colour is only painted when autofill is on, so both steps are needed
        // for the white background.
        palette.setColor(QPalette::Window, Qt::white);
        setPalette(palette);
        setAutoFillBackground(true);
    }

    const QFont large = largeFont();
    picbxLogo = makeLabel(this, "picbxLogo", QString());
    label1 = makeLabel(this, "label1", QStringLiteral("Ocuvia Viewer"));
    linkLabel1 = makeLabel(this, "linkLabel1", QStringLiteral("Visit company website"));
    label2 = makeLabel(this, "label2",
                       QStringLiteral("\u00A9 2026 %1. All rights reserved.").arg(QString::fromLatin1(main_window::kMakerName)));
    lblVersion = makeLabel(this, "lblVersion", QStringLiteral("0.0.0"));
    lblDevice = makeLabel(this, "lblDevice", QStringLiteral("Ocuvia Device"));
    lblFirmware = makeLabel(this, "lblFirmware", QStringLiteral("Firmware Version"));
    lblDeviceValue = makeLabel(this, "lblDeviceValue", QStringLiteral("0.0.0"));
    lblVersionValue = makeLabel(this, "lblVersionValue", QStringLiteral("0.0.0"));
    label3 = makeLabel(this, "label3", QStringLiteral("Firmware Build"));
    lblFirmwareValue = makeLabel(this, "lblFirmwareValue", QStringLiteral("0.0.0"));
    for (QLabel *label : {label1, lblVersion, lblDevice, lblFirmware, lblDeviceValue, lblVersionValue, label3,
                          lblFirmwareValue})
        label->setFont(large);

    // A link in the link colour, underlined, and the one Tab stop.
    {
        QFont font = linkLabel1->font();
        font.setUnderline(true);
        linkLabel1->setFont(font);
        QPalette palette = linkLabel1->palette();
        // A plain QLabel draws its text in WindowText, so the palette's Link colour is copied
        // there to make the text look like a link.
        palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
        linkLabel1->setPalette(palette);
        linkLabel1->setCursor(Qt::PointingHandCursor);
        // QLabel takes no focus by default; StrongFocus lets this label take focus from Tab and
        // clicks.
        linkLabel1->setFocusPolicy(Qt::StrongFocus);
    }

    // Placement comes after the fonts are set, because each label's sizeHint depends on its font.
    placeControls();

    QWidget *const tabOrder[] = {picbxLogo,   label1,         linkLabel1,      label2, lblVersion,      lblDevice,
                                 lblFirmware, lblDeviceValue, lblVersionValue, label3, lblFirmwareValue};
    // This chains consecutive pairs: with 11 widgets there are 10 calls, the first putting label1
    // after picbxLogo.
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // Key presses go to whichever control has the focus; the box sees them
    // all first.
    installEventFilter(this);
    // Only children that exist at this point get the filter, so a control added later would not
    // close the box on a key press.
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);

    // The design's 330 x 307 size, multiplied by the layout scale, and fixed so the box cannot be
    // resized.
    setFixedSize(scale.size(330, 307));
}

void AboutForm::placeControls()
{
    // Labels size themselves to their text.
    const auto placeAutoSized = [this](QWidget *widget, int x, int y) {
        widget->move(scale.scaleX(x), scale.scaleY(y));
        widget->resize(widget->sizeHint());
    };

    picbxLogo->setGeometry(scale.rect(15, 12, 300, 119));
    placeAutoSized(label1, 12, 165);
    placeAutoSized(linkLabel1, 204, 134);
    placeAutoSized(label2, 12, 285);
    placeAutoSized(lblVersion, 130, 165);
    placeAutoSized(lblDevice, 12, 190);
    placeAutoSized(lblFirmware, 12, 217);
    placeAutoSized(lblDeviceValue, 130, 190);
    placeAutoSized(lblVersionValue, 130, 217);
    placeAutoSized(label3, 12, 242);
    placeAutoSized(lblFirmwareValue, 130, 242);

    // The picture is 300 x 119, shown whole at other scales.
    const QPixmap logo(QStringLiteral(":/viewer/about_logo.png"));
    // When the resource is missing, the pixmap is null and the logo label stays blank. A 300 x 119
    // logo on a label of the same size is used unscaled; any other label size gets a smooth scale
    // that keeps the aspect ratio.
    if (!logo.isNull())
        picbxLogo->setPixmap(logo.size() == picbxLogo->size()
                                 ? logo
                                 : logo.scaled(picbxLogo->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    picbxLogo->setAlignment(Qt::AlignCenter);
}

bool AboutForm::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true consumes the key press here, whether it reached the box or a child, so the
    // focused control never receives it.
    if (event->type() == QEvent::KeyPress) {
        AboutForm_KeyDown();
        return true;
    }
    if (watched == linkLabel1 && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // A click counts only when the left button is released inside the link, so dragging off
        // the label before releasing does nothing.
        if (mouse->button() == Qt::LeftButton && linkLabel1->rect().contains(mouse->position().toPoint())) {
            linkLabel1_Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Any key, a modifier alone included.
void AboutForm::AboutForm_KeyDown()
{
    close();
}

void AboutForm::linkLabel1_Click()
{
    const QUrl url = makerUrl();
    // The opener's bool result is not checked; the box closes either way.
    if (urlOpener())
        urlOpener()(url);
    else
        QDesktopServices::openUrl(url);
    close();
}
