// The native X11 window inside pnlVideo that the camera preview draws into.
//
// The preview's video sink renders from GStreamer's threads straight into
// this window, so Qt must never paint it: the widget has no paint engine,
// and the X server fills the background on exposure instead.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>

class VideoSurface : public QWidget {
    Q_OBJECT

public:
    VideoSurface(const QColor &background, QWidget *parent);

    // The X11 window id, creating the native window on first use; 0 when the
    // application does not run on X11 (the offscreen platform of tests).
    uintptr_t x11Window();

    QPaintEngine *paintEngine() const override { return nullptr; }

protected:
    void paintEvent(QPaintEvent *) override {}

private:
    QColor background;
};
