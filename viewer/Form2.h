// The calibration's target window, and the mirror of it in the main
// window: a borderless window that shows its back buffer unscaled from the
// top-left corner. Escape closes it. It tells when it has been painted, so
// that the calibration knows when its first target is on the screen, and
// when it is closed, by Escape or by any other means.
#pragma once

#include <QWidget>

#include <cstdint>

class CalibCanvas;

class Form2 : public QWidget {
    Q_OBJECT

public:
    explicit Form2(QWidget *parent = nullptr);

    // The back buffer to show; the caller keeps it alive while it is set.
    void setBuffer(CalibCanvas *bmpHandle);
    CalibCanvas *buffer() const { return bb; }
    // Repaints what changed in the buffer since it was last shown. Many
    // calls before the next paint cost one paint.
    void repaintBuffer();

    // Paints so far: a paint numbered above a count read earlier showed
    // what the buffer held at that reading or later.
    uint64_t paintCount() const { return paints; }

signals:
    // After each paint, once the buffer is in the window; paint is its
    // number.
    void painted(uint64_t paint);
    // The window was closed (not just destroyed).
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void Form2_KeyDown(int key);

    CalibCanvas *bb = nullptr;
    uint64_t paints = 0;
};
