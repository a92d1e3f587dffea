#include "Form2.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>

#include "CalibCanvas.h"

namespace {

constexpr QSize kInitialSize{284, 262};
constexpr int kEscape = 27;

}  // namespace

Form2::Form2(QWidget *parent) : QWidget(parent)
{
    // Top-level unless made a child: then no frame, title bar or buttons.
    if (parent == nullptr)
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Form2"));
    setFocusPolicy(Qt::StrongFocus);
    resize(kInitialSize);
}

void Form2::setBuffer(CalibCanvas *bmpHandle)
{
    bb = bmpHandle;
    update();
}

void Form2::repaintBuffer()
{
    if (bb == nullptr || !isVisible())
        return;
    const QRect changed = bb->changedSinceImage();
    if (!changed.isEmpty())
        update(changed);
}

void Form2::paintEvent(QPaintEvent *event)
{
    // The window's own background is already painted; the buffer goes over
    // it. An opaque buffer is copied as it is, without blending.
    if (bb == nullptr)
        return;
    const QImage &picture = bb->image();
    QPainter painter(this);
    if (bb->opaque())
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect area = event->rect().intersected(picture.rect());
    painter.drawImage(area.topLeft(), picture, area);
    painter.end();
    emit painted(++paints);
}

void Form2::keyPressEvent(QKeyEvent *event)
{
    Form2_KeyDown(event->key() == Qt::Key_Escape ? kEscape : 0);
    QWidget::keyPressEvent(event);
}

void Form2::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

void Form2::Form2_KeyDown(int key)
{
    if (key == kEscape)
        close();
}
