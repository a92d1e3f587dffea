// The viewer's live stream as experiment software hears it: OcuviaViewer in
// its own process under the virtual tracker's launcher at 2000 reports a
// second, with its camera, and listeners on the stream it publishes.
#include "end_to_end_support.h"

#include <QRegularExpression>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "gaze_stream.h"

using namespace end_to_end;

QStringList viewerCommand()
{
    return {QStringLiteral(OCUVIA_SIM_LAUNCHER), QStringLiteral("--"), QStringLiteral(VIEWER)};
}

namespace {

constexpr int kReportsPerSecond = STREAM_REPORTS_PER_SECOND;

// A local port nobody listens on: the listeners connect before the viewer
// binds it, so they hear it from its first event.
QString freeEndpoint()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr *>(&address), size);
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size);
    ::close(probe);
    return QStringLiteral("tcp://127.0.0.1:%1").arg(ntohs(address.sin_port));
}

// An environment variable for the viewers started while this lives.
class ScopedVariable {
public:
    ScopedVariable(const char *name, const QByteArray &value) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ScopedVariable(const char *name, std::nullptr_t) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        qunsetenv(name);
    }
    ~ScopedVariable()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    QByteArray old_;
    bool had_;
};

struct HeardSample {
    uint64_t frame;
    double hostTime;
};

struct HeardEvent {
    std::string kind;
    std::string json;
    // Samples heard before it.
    size_t samplesBefore;
};

// A subscriber on a thread of its own, as another program would be. It
// reads as soon as anything comes, or every `pauseMs`, or never.
class Listener {
public:
    enum class Pace { Eager, Pausing, Never };

    Listener(const QString &endpoint, Pace pace, int pauseMs = 500) : pace_(pace), pauseMs_(pauseMs)
    {
        std::string error;
        subscriber_ = gaze_stream::Subscriber::connect(endpoint.toStdString(), true, true, error);
        if (!subscriber_)
            qWarning("%s", error.c_str());
        else if (pace != Pace::Never)
            thread_ = std::thread([this] { run(); });
    }

    ~Listener() { stop(); }

    void stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    std::vector<HeardSample> samples()
    {
        const std::lock_guard lock(mutex_);
        return samples_;
    }
    std::vector<HeardEvent> events()
    {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    bool heardEvent(const std::string &kind, size_t atLeast = 1)
    {
        const auto all = events();
        return size_t(std::count_if(all.begin(), all.end(), [&](const HeardEvent &e) { return e.kind == kind; })) >=
               atLeast;
    }

private:
    void run()
    {
        while (!stopping_) {
            if (pace_ == Pace::Pausing)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
            // Everything waiting, then (pausing) sleep again.
            while (auto message = subscriber_->receive(pace_ == Pace::Pausing ? 0 : 50)) {
                const std::lock_guard lock(mutex_);
                if (message->topic == "sample") {
                    T_RESULTS_STRUCT sample{};
                    double hostTime = 0;
                    if (gaze_stream::decodeSample(message->payload.data(), message->payload.size(), sample, hostTime))
                        samples_.push_back({sample.frameCount, hostTime});
                } else {
                    events_.push_back({message->topic,
                                       gaze_stream::toJson(message->payload.data(), message->payload.size()),
                                       samples_.size()});
                }
                if (stopping_)
                    break;
            }
        }
    }

    Pace pace_;
    int pauseMs_;
    std::unique_ptr<gaze_stream::Subscriber> subscriber_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<HeardSample> samples_;
    std::vector<HeardEvent> events_;
};

// Counter jumps among samples heard, as "a -> b".
QStringList gapsIn(const std::vector<HeardSample> &samples, size_t from = 0, size_t to = SIZE_MAX)
{
    QStringList gaps;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, samples.size()); ++i)
        if (samples[i].frame != samples[i - 1].frame + 1)
            gaps << QStringLiteral("%1 -> %2").arg(samples[i - 1].frame).arg(samples[i].frame);
    return gaps;
}

// Clicks Start Data Recording and closes its dialog: the viewer records
// under the suggested name in its working folder.
void startSampleRecording(Viewer &viewer, const QDir &folder)
{
    QVERIFY(viewer.click(702 + 64, 213 + 11));
    const auto dialog = findWindowTitled(QStringLiteral("Save an Image File"), 30);
    QVERIFY2(dialog, "no save dialog for the samples");
    QVERIFY(runTool(QStringLiteral(X11_WINDOW), {QStringLiteral("close"), dialog->id}));
    QVERIFY2(waitFor([&] { return !folder.entryList({QStringLiteral("OcuviaData_*.txt")}, QDir::Files).isEmpty(); },
                     20),
             "no sample file");
}

// ocuvia-cli's comment lines (headers, events, the summary), shortened: what
// a failure should show of its output.
QString commentLines(const QString &out)
{
    QStringList comments;
    for (const QString &line : out.split(u'\n'))
        if (line.startsWith(u'#'))
            comments << line.left(200);
    return comments.join(u'\n');
}

}  // namespace

class StreamEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    // Every sample in order from the first event on, with host times on the
    // tracker's own schedule; the events of a sample recording, a video
    // recording and an unplug and plug, in order, each after the last
    // sample the viewer took before it.
    void everySampleAndTheEventsOfRecordingsAndAnUnplug()
    {
        const QString endpoint = freeEndpoint();
        const ScopedVariable stream("OCUVIA_STREAM", endpoint.toLatin1());
        Listener listener(endpoint, Listener::Pace::Eager);
        ControlledViewer tracker(kReportsPerSecond);
        Viewer &viewer = tracker.viewer;
        QVERIFY(viewer.findWindow());
        QVERIFY2(waitFor([&] { return listener.heardEvent("event.tracker_attached"); }, 30), "no attach event");
        QVERIFY(waitFor([&] { return showsTheCamera(viewer.videoPanel()); }, 30));
        QVERIFY(viewer.output().contains(QStringLiteral("OcuviaViewer: streaming samples and events on ") + endpoint +
                                         u'\n'));
        const QDir folder(tracker.folder.path());

        startSampleRecording(viewer, folder);
        QTest::qWait(1500);
        QVERIFY(viewer.click(702 + 64, 213 + 11));  // Stop Data Recording
        QVERIFY(viewer.click(837 + 64, 213 + 11));  // Start Video Recording
        const auto videoDialog = findWindowTitled(QStringLiteral("Save a Video File"), 30);
        QVERIFY2(videoDialog, "no save dialog for the video");
        const QString videoPath = folder.filePath(QStringLiteral("eyes.avi"));
        QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                    QStringLiteral("20"), videoPath}));
        QVERIFY(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
        QVERIFY2(waitFor([&] { return QFileInfo(videoPath).size() > 0; }, 30), "nothing recorded into the video file");
        QVERIFY(viewer.click(837 + 64, 213 + 11));  // Stop Video Recording
        QVERIFY(waitFor([&] { return listener.heardEvent("event.video_recording_stopped"); }, 10));

        tracker.set("unplugged");
        QVERIFY2(waitFor([&] { return listener.heardEvent("event.tracker_lost"); }, 20), "no event of the unplug");
        tracker.set("plugged");
        QVERIFY2(waitFor([&] { return listener.heardEvent("event.tracker_attached", 2); }, 30), "no event of the plug");
        QVERIFY(waitFor([&] { return viewer.chartMoves(); }, 20));
        QCOMPARE(viewer.close(), std::optional<int>(0));
        listener.stop();

        const std::vector<HeardSample> samples = listener.samples();
        const std::vector<HeardEvent> events = listener.events();
        std::vector<std::string> kinds;
        for (const HeardEvent &event : events)
            if (event.kind != "event.settings_sent")
                kinds.push_back(event.kind);
        QCOMPARE(kinds, (std::vector<std::string>{"event.tracker_attached", "event.sample_recording_started",
                                                  "event.sample_recording_stopped", "event.video_recording_started",
                                                  "event.video_recording_stopped", "event.tracker_lost",
                                                  "event.tracker_attached"}));
        const auto eventNamed = [&](const char *kind) {
            return *std::find_if(events.begin(), events.end(), [&](const HeardEvent &e) { return e.kind == kind; });
        };
        const HeardEvent attached = eventNamed("event.tracker_attached");
        QVERIFY2(attached.json.find("\"model\":1,\"modelName\":\"Halo\",\"serial\":\"OCV-SIM-0001\",") !=
                     std::string::npos,
                 attached.json.c_str());
        const HeardEvent lost = eventNamed("event.tracker_lost");
        QVERIFY2(lost.json.find("\"serial\":\"OCV-SIM-0001\"") != std::string::npos, lost.json.c_str());
        const QString sampleFile =
            folder.filePath(folder.entryList({QStringLiteral("OcuviaData_*.txt")}, QDir::Files).constFirst());
        const HeardEvent recorded = eventNamed("event.sample_recording_stopped");
        QVERIFY2(recorded.json.find("\"file\":\"" + sampleFile.toStdString() + "\",\"written\":true") !=
                     std::string::npos,
                 recorded.json.c_str());
        QVERIFY(eventNamed("event.video_recording_started").json.find("\"file\":\"" + videoPath.toStdString() + "\"") !=
                std::string::npos);
        // Sent from the handlers between ticks: the last sample before each
        // went out before it.
        for (const char *kind : {"event.sample_recording_started", "event.sample_recording_stopped",
                                 "event.video_recording_started", "event.video_recording_stopped"}) {
            const HeardEvent event = eventNamed(kind);
            QVERIFY(event.samplesBefore > 0);
            const std::string frame = "\"frameCount\":" + std::to_string(samples[event.samplesBefore - 1].frame) + ",";
            QVERIFY2(event.json.find(frame) != std::string::npos, (std::string(kind) + " " + event.json).c_str());
        }

        // Every frame while attached, in order: the sample file's among them.
        // Not the first second after each attach: the viewer pauses half a
        // second there, longer than the library's queue lasts at 2000 a
        // second, and what it lost it never had to publish.
        const size_t unplugged = lost.samplesBefore;
        const QStringList gaps =
            gapsIn(samples, kReportsPerSecond, unplugged) + gapsIn(samples, unplugged + kReportsPerSecond);
        QVERIFY2(gaps.isEmpty(), qPrintable(gaps.join(QStringLiteral(", "))));
        QVERIFY(unplugged > size_t(kReportsPerSecond));
        QVERIFY(samples.size() - unplugged > size_t(kReportsPerSecond) / 2);
        const SampleFile file = readSampleFile(sampleFile);
        QVERIFY(file.frames.size() > size_t(kReportsPerSecond));
        QVERIFY(file.frames.front() >= samples.front().frame && file.frames.back() <= samples[unplugged - 1].frame);

        // Host times: unknown at first, then on the tracker's schedule (the
        // virtual tracker's record of when it made each frame).
        std::vector<double> errors;
        const QString madeTimes = tracker.folder.filePath(QStringLiteral("report-times"));
        for (size_t i = unplugged / 2; i < unplugged; i += unplugged / 40) {
            const std::optional<double> made = reportTime(madeTimes, samples[i].frame);
            QVERIFY(made);
            if (std::isfinite(samples[i].hostTime))
                errors.push_back(std::abs(samples[i].hostTime - *made));
        }
        QVERIFY2(errors.size() > 10, qPrintable(QString::number(errors.size())));
        std::sort(errors.begin(), errors.end());
        QVERIFY2(errors[errors.size() / 2] < 0.002, qPrintable(QString::number(errors[errors.size() / 2])));
    }

    // Two listeners beside one that never reads and one that reads every
    // half second: the viewer records every frame, and so do the two.
    void slowAndSilentListenersCostTheViewerNoFrame()
    {
        const QString endpoint = freeEndpoint();
        const ScopedVariable stream("OCUVIA_STREAM", endpoint.toLatin1());
        Listener never(endpoint, Listener::Pace::Never);
        Listener slow(endpoint, Listener::Pace::Pausing, 500);
        Listener eager(endpoint, Listener::Pace::Eager);
        Listener another(endpoint, Listener::Pace::Eager);
        ControlledViewer tracker(kReportsPerSecond);
        Viewer &viewer = tracker.viewer;
        QVERIFY(viewer.findWindow());
        QVERIFY(waitFor([&] { return showsTheCamera(viewer.videoPanel()); }, 30));
        const QDir folder(tracker.folder.path());
        startSampleRecording(viewer, folder);
        QTest::qWait(10000);
        QCOMPARE(viewer.close(), std::optional<int>(0));
        QTest::qWait(1000);
        for (Listener *listener : {&slow, &eager, &another})
            listener->stop();

        const SampleFile file = readSampleFile(
            folder.filePath(folder.entryList({QStringLiteral("OcuviaData_*.txt")}, QDir::Files).constFirst()));
        QVERIFY2(file.faults.isEmpty(), qPrintable(file.faults.join(u'\n')));
        QVERIFY(file.frames.size() > size_t(5 * kReportsPerSecond));
        QStringList fileGaps;
        for (size_t i = 1; i < file.frames.size(); ++i)
            if (file.frames[i] != file.frames[i - 1] + 1)
                fileGaps << QStringLiteral("%1 -> %2").arg(file.frames[i - 1]).arg(file.frames[i]);
        QVERIFY2(fileGaps.isEmpty(), qPrintable(QStringLiteral("the viewer lost frames: ") + fileGaps.join(u' ')));
        for (Listener *listener : {&slow, &eager, &another}) {
            const auto samples = listener->samples();
            const QStringList gaps = gapsIn(samples);
            QVERIFY2(gaps.isEmpty(), qPrintable(gaps.join(u' ')));
            QVERIFY(!samples.empty() && samples.front().frame <= file.frames.front() &&
                    samples.back().frame >= file.frames.back());
        }
    }

    // The project's own listeners, as a user runs them beside the viewer:
    // ocuvia-cli listen and a Python script over ocuvia.Stream that reads
    // every 200 ms; both hear every sample in order and a recording's events,
    // and ocuvia-cli, ended as a user ends it, sums up what it heard.
    void ocuviaCliAndPythonListen()
    {
        const QString endpoint = freeEndpoint();
        const ScopedVariable stream("OCUVIA_STREAM", endpoint.toLatin1());
        ControlledViewer tracker(kReportsPerSecond);
        Viewer &viewer = tracker.viewer;
        QVERIFY(viewer.findWindow());
        QVERIFY(waitFor([&] { return viewer.chartMoves(); }, 20));

        QProcess cli;
        // Into a file: a pipe this process reads only between its waits
        // would hold ocuvia-cli up at every wait that runs no event loop.
        const QString cliOutPath = tracker.folder.filePath(QStringLiteral("listen.out"));
        cli.setStandardOutputFile(cliOutPath);
        cli.start(QStringLiteral(OCUVIA_CLI),
                  {QStringLiteral("listen"), QStringLiteral("--events"), QStringLiteral("--endpoint"), endpoint});
        QProcess python;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PYTHONPATH"), QStringLiteral(PYTHON_PACKAGE_DIR));
        environment.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("OCUVIA_LIBRARY"), QStringLiteral(OCUVIA_LIBRARY_FILE));
        python.setProcessEnvironment(environment);
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, time, ocuvia
frames, kinds = [], []
with ocuvia.Stream(sys.argv[1]) as stream:
    # Until the recording has stopped, and a little after.
    end = time.monotonic() + 60
    while time.monotonic() < end:
        samples, times = stream.read(times=True)
        frames += [int(f) for f in samples["frameCount"]]
        kinds += [e["event"] for e in stream.events()]
        if "sample_recording_stopped" in kinds:
            end = min(end, time.monotonic() + 0.5)
        time.sleep(0.2)
    gaps = [(a, b) for a, b in zip(frames, frames[1:]) if b != a + 1]
    print(len(frames), stream.frames_lost, gaps[:5])
    print(" ".join(kinds))
)"),
                                                          endpoint});
        QVERIFY(cli.waitForStarted() && python.waitForStarted());
        QTest::qWait(2000);
        const QDir folder(tracker.folder.path());
        startSampleRecording(viewer, folder);
        QTest::qWait(1500);
        QVERIFY(viewer.click(702 + 64, 213 + 11));  // Stop Data Recording
        QVERIFY2(python.waitForFinished(30000), python.readAllStandardError().constData());
        // As a user ends it: the summary comes after what was received.
        cli.terminate();
        QVERIFY2(cli.waitForFinished(20000), cli.readAllStandardError().constData());
        QCOMPARE(viewer.close(), std::optional<int>(0));

        QFile cliOutFile(cliOutPath);
        QVERIFY(cliOutFile.open(QIODevice::ReadOnly));
        const QString cliOut = QString::fromUtf8(cliOutFile.readAll());
        QVERIFY2(cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0,
                 qPrintable(QStringLiteral("ocuvia-cli listen ended with %1: %2")
                                .arg(cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1)
                                .arg(QString::fromUtf8(cli.readAllStandardError()))));
        QVERIFY2(cliOut.contains(QStringLiteral("\n# event.sample_recording_started {\"event\":\"sample_recording_started\",")) &&
                     cliOut.contains(QStringLiteral("\n# event.sample_recording_stopped {")),
                 qPrintable(commentLines(cliOut)));
        const QRegularExpression summary(QStringLiteral("\n# Received ([0-9]+) samples; 0 frames lost"));
        const QRegularExpressionMatch received = summary.match(cliOut);
        QVERIFY2(received.hasMatch(), qPrintable(cliOut.right(500)));
        QVERIFY(received.captured(1).toInt() > 5 * kReportsPerSecond);

        const QStringList pythonOut = QString::fromUtf8(python.readAllStandardOutput()).split(u'\n');
        QVERIFY2(python.exitCode() == 0 && pythonOut.size() >= 2,
                 qPrintable(QString::fromUtf8(python.readAllStandardError())));
        const QStringList counts = pythonOut[0].split(u' ');
        QVERIFY2(counts.size() >= 3 && counts[0].toInt() > 5 * kReportsPerSecond && counts[1] == QStringLiteral("0") &&
                     counts[2] == QStringLiteral("[]"),
                 qPrintable(pythonOut[0]));
        QVERIFY2(pythonOut[1].contains(QStringLiteral("sample_recording_started sample_recording_stopped")),
                 qPrintable(pythonOut[1]));
    }

    // Off, the viewer publishes and says nothing; with no runtime directory
    // of the session, it publishes in a private one under /tmp.
    void whereTheStreamGoes_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QByteArray>("runtimeDirectory");
        QTest::addColumn<QString>("expected");
        const QString uidFolder = QStringLiteral("/tmp/ocuvia-%1").arg(geteuid());
        QTest::newRow("off") << QByteArray("off") << QByteArray(qgetenv("XDG_RUNTIME_DIR")) << QString();
        QTest::newRow("runtime directory missing") << QByteArray() << QByteArray("/nonexistent/run/user")
                                                   << QStringLiteral("ipc://%1/stream").arg(uidFolder);
        QTest::newRow("no runtime directory")
            << QByteArray() << QByteArray() << QStringLiteral("ipc://%1/stream").arg(uidFolder);
    }

    void whereTheStreamGoes()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QByteArray, runtimeDirectory);
        QFETCH(QString, expected);
        const ScopedVariable streamVariable =
            stream.isEmpty() ? ScopedVariable("OCUVIA_STREAM", nullptr) : ScopedVariable("OCUVIA_STREAM", stream);
        const ScopedVariable runtime = runtimeDirectory.isEmpty() ? ScopedVariable("XDG_RUNTIME_DIR", nullptr)
                                                                  : ScopedVariable("XDG_RUNTIME_DIR", runtimeDirectory);
        std::unique_ptr<Listener> listener;
        if (!expected.isEmpty())
            listener = std::make_unique<Listener>(expected, Listener::Pace::Eager);
        ControlledViewer tracker(kReportsPerSecond);
        Viewer &viewer = tracker.viewer;
        QVERIFY(viewer.findWindow());
        QVERIFY(waitFor([&] { return viewer.chartMoves(); }, 20));
        if (expected.isEmpty()) {
            QVERIFY(!viewer.output().contains(QStringLiteral("streaming")));
        } else {
            QVERIFY(viewer.output().contains(QStringLiteral("streaming samples and events on ") + expected + u'\n'));
            QVERIFY2(waitFor([&] { return listener->samples().size() > size_t(kReportsPerSecond); }, 20),
                     "no samples at the default place");
            struct stat info {};
            QCOMPARE(::stat(qPrintable(QFileInfo(expected.mid(6)).path()), &info), 0);
            QCOMPARE(info.st_mode & 0777, 0700u);
        }
        QCOMPARE(viewer.close(), std::optional<int>(0));
    }
};

QTEST_MAIN(StreamEndToEndTest)
#include "stream_end_to_end_test.moc"
