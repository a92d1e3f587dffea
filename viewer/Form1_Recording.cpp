// Sample recording into a text file and camera recording into an AVI file,
// each started and stopped by its button, and both finished soundly when the
// window closes. The file formats and default names are in
// core/sample_file.h.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <array>
#include <cerrno>
#include <cstring>

#include "Dialogs.h"
#include "Form1.h"
#include "sample_file.h"

namespace {

// How long a started recording may take to put its first bytes into its
// file before the viewer says it failed.
constexpr int kVideoRecordingCheckMs = 2000;

}  // namespace

void Form1::RecordSample(const T_RESULTS_STRUCT &sample)
{
    calibratingMode = EYES_BOTH;
    std::array<char, sample_file::kMaxLineLength> line;
    const size_t length = sample_file::formatDataLine(sample, isUsingCalibrated, line.data());
    dataRecordingFile->write(line.data(), static_cast<std::streamsize>(length));
}

void Form1::WriteDataFileHeader()
{
    if (!dataRecordingFile || !dataRecordingFile->is_open())
        return;
    calibratingMode = EYES_BOTH;
    const std::string_view header = sample_file::headerLine(isUsingCalibrated);
    dataRecordingFile->write(header.data(), static_cast<std::streamsize>(header.size()));
}

void Form1::btnTextRecord_Click()
{
    if (isRecordingData) {
        isRecordingData = false;
        dataRecordingFile->close();
        btnDataRecord->setText(QStringLiteral("Start Data Recording"));
        return;
    }
    const QString suggested = sample_file::suggestedDataFileName();
    // Building the dialog holds the window up for a few milliseconds before
    // its own event loop ticks on: it starts with the tracker's buffer empty.
    takeInSamples();
    // A cancelled dialog still records, under the suggested name.
    const QString fileName =
        dialogs::askSaveFileName(
            this, {QStringLiteral("Save an Image File"), QStringLiteral("Text Files (*.txt)"), suggested})
            .value_or(suggested);
    if (!dataRecordingFile)
        dataRecordingFile = std::make_unique<std::ofstream>();
    dataRecordingFile->clear();
    dataRecordingFile->open(QFile::encodeName(fileName).toStdString(), std::ios::out | std::ios::trunc);
    if (!dataRecordingFile->is_open()) {
        // Nothing could be written: say so rather than look like a recording.
        const int error = errno;
        dialogs::showMessage(this,
                             QStringLiteral("The data file could not be opened:\n%1\n%2")
                                 .arg(QDir::toNativeSeparators(fileName), QString::fromLocal8Bit(std::strerror(error))),
                             QStringLiteral("Data Recording"), dialogs::Icon::Error);
        return;
    }
    isRecordingData = true;
    WriteDataFileHeader();
    btnDataRecord->setText(QStringLiteral("Stop Data Recording"));
}

void Form1::btnRecordVid_Click()
{
    if (isRecordingVideo) {
        btnRecordVideo->setText(QStringLiteral("Start Video Recording"));
        dvoOcuviaVideoStopRecord();
        isRecordingVideo = false;
        ++videoRecordingNumber;
        // The preview is back: the failure belonged to the recording.
        if (lblVideo->text() == QStringLiteral("Video Recording Failed"))
            setLabelText(lblVideo, videoTextBeforeRecording);
        return;
    }
    const QString defaultName = sample_file::defaultVideoFileName(recordedVideo);
    ++recordedVideo;
    takeInSamples();
    const QString fileName =
        dialogs::askSaveFileName(this,
                                 {QStringLiteral("Save a Video File"), QStringLiteral("AVI Files (*.avi)"), defaultName})
            .value_or(defaultName);
    const QByteArray narrow = QFile::encodeName(fileName);
    // The library takes the path in a buffer of 512 bytes, its NUL included.
    if (narrow.size() >= static_cast<qsizetype>(sample_file::kVideoPathBufferSize) || narrow.contains('\0')) {
        dialogs::showMessage(this, QStringLiteral("The file name is too long to record to:\n%1").arg(fileName),
                             QStringLiteral("Video Recording"), dialogs::Icon::Error);
        return;
    }
    std::array<char, sample_file::kVideoPathBufferSize> path{};
    std::memcpy(path.data(), narrow.constData(), static_cast<size_t>(narrow.size()));
    dvoOcuviaVideoStartRecord(path.data(), static_cast<int32_t>(path.size()));
    isRecordingVideo = true;
    btnRecordVideo->setText(QStringLiteral("Stop Video Recording"));

    // The library reports a pipeline that could not play only on standard
    // error: a recording whose file is still empty after a while failed.
    const uint64_t recording = ++videoRecordingNumber;
    videoTextBeforeRecording = lblVideo->text();
    const QString absolutePath = QFileInfo(fileName).absoluteFilePath();
    QTimer::singleShot(kVideoRecordingCheckMs, this, [this, recording, absolutePath] {
        if (isRecordingVideo && videoRecordingNumber == recording && QFileInfo(absolutePath).size() <= 0)
            setLabelText(lblVideo, QStringLiteral("Video Recording Failed"));
    });
}

void Form1::finishRecordings()
{
    // A recording stopped by its own call ends its AVI file soundly; that
    // call brings the preview back, which the caller frees next.
    if (isRecordingVideo) {
        dvoOcuviaVideoStopRecord();
        isRecordingVideo = false;
        previewBound = true;
    }
    // Closing writes out the lines the stream still buffers.
    if (dataRecordingFile && dataRecordingFile->is_open())
        dataRecordingFile->close();
    isRecordingData = false;
}
