// The 20 ms tick: takes every queued sample, hands each on, redraws the
// charts once, and attaches again when the tracker is missing or silent.
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "Form1.h"

namespace {

// Ticks in a row without a sample after which a silent tracker is
// reconnected.
constexpr int32_t kEmptyTicksBeforeReconnect = 10;

}  // namespace

void Form1::tmrMain_Tick()
{
    if (currentMode != STATE_CALIBRATING) {
        checkBoxTrackLeftEye->setEnabled(true);
        checkBoxTrackRightEye->setEnabled(true);
    }
    int32_t queued = dvoOcuviaGetResultWithTime(&tickSample, &tickHostTime);
    sinceLastIntake.start();
    btnSend->setEnabled(currentLeftCalib != nullptr || currentRightCalib != nullptr);

    if (queued == OCUVIA_ERR_NO_DEVICE) {
        OcuviaConnect();
        return;
    }
    if (queued < 0) {
        // What intakes between ticks took in is drawn all the same.
        if (chartsOutOfDate)
            redrawCharts();
        ++emptyBufferCount;
        if (emptyBufferCount > kEmptyTicksBeforeReconnect) {
            videoRecordingEndedByReconnect();
            dvoOcuviaVideoFree();
            previewBound = false;
            OcuviaConnect();
        }
        return;
    }

    emptyBufferCount = 0;
    handOnSamples(queued);
    redrawCharts();
    publishTick();
}

void Form1::publishTick()
{
    // The tick's samples go out together on the stream's own thread, once
    // the window's work is done: woken earlier, its thread and ZeroMQ's
    // would take a small machine's cores from the chart drawing.
    if (stream)
        stream->flush();
}

void Form1::handOnSamples(int32_t queued)
{
    // The bar and the counter show the last sample of the tick. They are set
    // once, after the loop: QProgressBar repaints at once on every visible
    // change, and doing that per sample cost most of a busy tick.
    int32_t backlog = 0;
    uint64_t lastFrame = 0;
    do {
        lastFrameTaken = tickSample.frameCount;
        leftEyeGraph->AddResult(tickSample);
        backlog = queued;
        lastFrame = tickSample.frameCount;
        if (isRecordingData)
            RecordSample(tickSample);
        if (calibPanel != nullptr)
            calibStep(tickSample);
        // Last: a subscriber never comes before the window's own work.
        if (stream)
            stream->sample(tickSample, tickHostTime);
        if (sampleObserver)
            sampleObserver(tickSample);
        queued = dvoOcuviaGetResultWithTime(&tickSample, &tickHostTime);
    } while (queued >= 0);
    prgbarBuffer->setValue(backlog);
    textBoxFramecount->setText(main_window::frameCountText(lastFrame));
    // One write for the tick's lines: a program killed now loses only the
    // tick it was in.
    writeOutDataFile();
}

void Form1::takeInSamples()
{
    const int32_t queued = dvoOcuviaGetResultWithTime(&tickSample, &tickHostTime);
    sinceLastIntake.start();
    if (queued >= 0) {
        handOnSamples(queued);
        redrawCharts();
        publishTick();
    }
}

void Form1::redrawCharts()
{
    chartsOutOfDate = false;
    const QSize size = pictureBoxGraphX->size();
    QImage horizontal(size, QImage::Format_RGB32);
    leftEyeGraph->Render(horizontal, AXIS_X, RENDER_LEFT_EYE);
    pictureBoxGraphX->setPixmap(QPixmap::fromImage(std::move(horizontal)));
    if (!rbtnPupilometer->isChecked()) {
        QImage vertical(size, QImage::Format_RGB32);
        leftEyeGraph->Render(vertical, AXIS_Y, RENDER_LEFT_EYE);
        pictureBoxGraphY->setPixmap(QPixmap::fromImage(std::move(vertical)));
    }
}
