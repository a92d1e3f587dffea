/*
 * Gives the camera preview a native child window and, on X11 only, hands out its window id after
 * telling the X server to fill it with the widget's background colour. The attributes set in the
 * constructor keep Qt from painting or clearing that window, so the X server is the only thing
 * that fills its background.
 */
#include "VideoSurface.h"

#include <QGuiApplication>

#include <X11/Xlib.h>

VideoSurface::VideoSurface(const QColor &backgroundColor, QWidget *parent)
    : QWidget(parent), background(backgroundColor)
{
    setAttribute(Qt::WA_NativeWindow);
    // Only this window needs to be native; the rest of the window stays
    // painted by Qt.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

uintptr_t VideoSurface::x11Window()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return 0;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->display() == nullptr)
        return 0;
    const auto window = static_cast<Window>(winId());
    if (window == 0)
        return 0;
    Display *display = x11->display();
    const auto rgb = background.rgb();
    // The alpha byte is dropped, so the colour goes to X as 0xRRGGBB.
    XSetWindowBackground(display, window, rgb & 0xffffffu);
    XClearWindow(display, window);
    XFlush(display);
    return static_cast<uintptr_t>(window);
}
