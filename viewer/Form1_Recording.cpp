// Sample recording into a text file and camera recording into an AVI file,
// each started and stopped by its button, and both finished soundly when the
// window closes. The file formats and default names are in
// core/sample_file.h, the sample file's writing in core/sample_recording.h.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <array>
#include <cstdio>
#include <cstring>

#include "Dialogs.h"
#include "Form1.h"
#include "sample_file.h"

namespace {

// How long a started recording may take to put its first bytes into its
// file before the viewer says it failed.
constexpr int kVideoRecordingCheckMs = 2000;

bool fileExists(const QString &name)
{
    return QFileInfo::exists(name);
}

QString dataFileProblem(const QString &what, const QString &path, const std::string &reason)
{
    return QStringLiteral("The data file could not be %1:\n%2\n%3")
        .arg(what, QDir::toNativeSeparators(path), QString::fromLocal8Bit(reason.c_str()));
}

}  // namespace

void Form1::RecordSample(const T_RESULTS_STRUCT &sample)
{
    calibratingMode = EYES_BOTH;
    dataRecordingFile->appendSample(sample, isUsingCalibrated);
}

void Form1::WriteDataFileHeader()
{
    if (!dataRecordingFile || !dataRecordingFile->isOpen())
        return;
    calibratingMode = EYES_BOTH;
    dataRecordingFile->appendHeader(isUsingCalibrated);
    // A header comes from a handler, between ticks: out at once.
    writeOutDataFile();
}

void Form1::writeOutDataFile()
{
    if (!isRecordingData || dataRecordingFile->flush())
        return;
    // What reached the disk stays; the recording stops, so that the button
    // tells the truth. The box is shown once the tick is over: a modal box
    // inside a tick would run the next ticks inside this one.
    const std::string reason = dataRecordingFile->failure();
    stopDataRecording();
    const QString path = dataRecordingPath;
    QTimer::singleShot(0, this, [this, path, reason] {
        dialogs::showMessage(this, dataFileProblem(QStringLiteral("written"), path, reason),
                             QStringLiteral("Data Recording"), dialogs::Icon::Error);
    });
}

bool Form1::stopDataRecording()
{
    isRecordingData = false;
    btnDataRecord->setText(QStringLiteral("Start Data Recording"));
    const bool written = dataRecordingFile->close();
    publishEvent("sample_recording_stopped",
                 {{"file", QFile::encodeName(dataRecordingPath).toStdString()}, {"written", written}});
    return written;
}

namespace {

// Half the reports the tracker can hold back at 2000 a second. The charts are
// not drawn for these intakes: the next tick draws them, whether or not it
// finds more.
constexpr qint64 kKeepUpAfterNs = 5'000'000;

}  // namespace

std::optional<QString> Form1::askRecordingFileName(const dialogs::SaveRequest &request)
{
    // Building the dialog holds the window up for a few milliseconds before
    // its own event loop runs: it starts with the tracker's buffer empty.
    takeInSamples();
    std::optional<QString> chosen = dialogs::askSaveFileName(this, request, [this] { keepUpWhileADialogIsOpen(); });
    // Closed while the dialog was up (a signal): nothing more to start.
    if (windowClosed)
        return std::nullopt;
    // What came after the last intake inside the dialog waits in the
    // tracker's buffer: taken in before a file is made or the video starts.
    takeInSamples();
    return chosen;
}

void Form1::keepUpWhileADialogIsOpen()
{
    if (windowClosed || (sinceLastIntake.isValid() && sinceLastIntake.nsecsElapsed() < kKeepUpAfterNs))
        return;
    sinceLastIntake.start();
    const int32_t queued = dvoOcuviaGetResultWithTime(&tickSample, &tickHostTime);
    if (queued >= 0) {
        // The tracker is not silent, even if the next tick finds nothing.
        emptyBufferCount = 0;
        handOnSamples(queued);
        chartsOutOfDate = true;
        publishTick();
    }
}

void Form1::btnTextRecord_Click()
{
    if (isRecordingData) {
        if (!stopDataRecording())
            dialogs::showMessage(this,
                                 dataFileProblem(QStringLiteral("written"), dataRecordingPath,
                                                 dataRecordingFile->failure()),
                                 QStringLiteral("Data Recording"), dialogs::Icon::Error);
        return;
    }
    if (!dataRecordingFile)
        dataRecordingFile = std::make_unique<SampleRecordingFile>();
    const QString suggested = sample_file::suggestedDataFileName();
    const std::optional<QString> chosen = askRecordingFileName(
        {QStringLiteral("Save an Image File"), QStringLiteral("Text Files (*.txt)"), suggested});
    if (windowClosed)
        return;
    // A cancelled dialog still records, under the suggested name, but never
    // over an earlier file: the dialog asked before replacing one, a cancel
    // asked nothing.
    const QString fileName = chosen.value_or(sample_file::freeDataFileName(suggested, fileExists));
    dataRecordingPath = QFileInfo(fileName).absoluteFilePath();
    if (!dataRecordingFile->open(QFile::encodeName(fileName).toStdString())) {
        // Nothing could be written: say so rather than look like a recording.
        dialogs::showMessage(this, dataFileProblem(QStringLiteral("opened"), fileName, dataRecordingFile->failure()),
                             QStringLiteral("Data Recording"), dialogs::Icon::Error);
        return;
    }
    isRecordingData = true;
    btnDataRecord->setText(QStringLiteral("Stop Data Recording"));
    publishEvent("sample_recording_started", {{"file", QFile::encodeName(dataRecordingPath).toStdString()},
                                              {"dataType", std::string(isUsingCalibrated ? "calibrated" : "raw")}});
    WriteDataFileHeader();
}

void Form1::setVideoLabel(const QString &previewText)
{
    videoPreviewText = previewText;
    setLabelText(lblVideo, videoRecordingCutShort ? QStringLiteral("Video Recording Stopped") : previewText);
}

void Form1::videoRecordingEndedByReconnect()
{
    if (!isRecordingVideo)
        return;
    // Rebuilding or freeing the preview finishes the recording's file; the
    // window says so until the next start.
    isRecordingVideo = false;
    ++videoRecordingNumber;
    publishVideoRecordingStopped("preview rebuilt");
    btnRecordVideo->setText(QStringLiteral("Start Video Recording"));
    videoRecordingCutShort = true;
    setVideoLabel(videoPreviewText);
}

void Form1::btnRecordVid_Click()
{
    if (isRecordingVideo) {
        btnRecordVideo->setText(QStringLiteral("Start Video Recording"));
        dvoOcuviaVideoStopRecord();
        isRecordingVideo = false;
        ++videoRecordingNumber;
        publishVideoRecordingStopped("operator");
        // The preview is back: a failure belonged to the recording.
        setVideoLabel(videoPreviewText);
        return;
    }
    const int32_t starts = recordedVideo;
    const QString defaultName = sample_file::defaultVideoFileName(starts);
    ++recordedVideo;
    const std::optional<QString> chosen =
        askRecordingFileName({QStringLiteral("Save a Video File"), QStringLiteral("AVI Files (*.avi)"), defaultName});
    if (windowClosed)
        return;
    // As with samples, a cancel never records over an earlier file.
    const QString fileName = chosen.value_or(sample_file::freeVideoFileName(starts, fileExists));
    const QByteArray narrow = QFile::encodeName(fileName);
    // The library takes the path in a buffer of 512 bytes, its NUL included.
    if (narrow.size() >= static_cast<qsizetype>(sample_file::kVideoPathBufferSize) || narrow.contains('\0')) {
        dialogs::showMessage(this, QStringLiteral("The file name is too long to record to:\n%1").arg(fileName),
                             QStringLiteral("Video Recording"), dialogs::Icon::Error);
        return;
    }
    std::array<char, sample_file::kVideoPathBufferSize> path{};
    std::memcpy(path.data(), narrow.constData(), static_cast<size_t>(narrow.size()));
    const QString absolutePath = QFileInfo(fileName).absoluteFilePath();
    const sample_file::FileStamp before = sample_file::stampOf(absolutePath);
    dvoOcuviaVideoStartRecord(path.data(), static_cast<int32_t>(path.size()));
    isRecordingVideo = true;
    videoRecordingPath = absolutePath;
    publishEvent("video_recording_started", {{"file", QFile::encodeName(absolutePath).toStdString()}});
    btnRecordVideo->setText(QStringLiteral("Stop Video Recording"));
    videoRecordingCutShort = false;
    setVideoLabel(videoPreviewText);

    // The library reports a pipeline that could not play only on standard
    // error: a recording that has put nothing new into its file after a
    // while failed. An old file of that name, untouched, does not count.
    const uint64_t recording = ++videoRecordingNumber;
    QTimer::singleShot(kVideoRecordingCheckMs, this, [this, recording, absolutePath, before] {
        if (isRecordingVideo && videoRecordingNumber == recording &&
            !sample_file::gotNewData(before, sample_file::stampOf(absolutePath)))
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
        publishVideoRecordingStopped("viewer closed");
    }
    // Closing writes out the lines still gathered. The window is going: a
    // failure now can only be told on standard error.
    if (isRecordingData && !stopDataRecording())
        std::fprintf(stderr, "OcuviaViewer: the data file %s could not be written: %s\n",
                     QFile::encodeName(dataRecordingPath).constData(), dataRecordingFile->failure().c_str());
    isRecordingData = false;
}

void Form1::publishVideoRecordingStopped(const char *reason)
{
    publishEvent("video_recording_stopped",
                 {{"file", QFile::encodeName(videoRecordingPath).toStdString()}, {"reason", std::string(reason)}});
}
