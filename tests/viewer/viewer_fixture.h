// Shared by the main window's tests: the scripted virtual tracker on an
// empty bus, the window built over it, what the tracker was sent, the
// dialogs answered in the operator's place and a private working folder.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Dialogs.h"
#include "Form1.h"
#include "ocuvia.h"
#include "ocuvia_sim.h"

namespace viewer_test {

using ocuvia_sim::MessageId;

// A bus with nothing on it, and no tracker open in the library.
inline void emptyBus()
{
    dvoOcuviaHidClose();
    ocuvia_sim::resetScripted();
}

inline ocuvia_sim::VirtualTracker &plugIn(const ocuvia_sim::TrackerOptions &options = {})
{
    return ocuvia_sim::addTracker(options);
}

// The window as the program builds it, with its timer held so that the
// test runs each tick itself.
inline std::unique_ptr<Form1> buildWindow()
{
    auto window = std::make_unique<Form1>();
    window->tmrMain->stop();
    return window;
}

// The ids of the messages written, in order.
inline std::vector<uint16_t> writtenIds(const ocuvia_sim::VirtualTracker &tracker)
{
    std::vector<uint16_t> ids;
    for (size_t n = 0; n < tracker.written().size(); ++n) {
        const auto message = tracker.message(n);
        ids.push_back(static_cast<uint16_t>(message[0] | (message[1] << 8)));
    }
    return ids;
}

inline size_t countWritten(const ocuvia_sim::VirtualTracker &tracker, MessageId id)
{
    const auto ids = writtenIds(tracker);
    return static_cast<size_t>(std::count(ids.begin(), ids.end(), static_cast<uint16_t>(id)));
}

inline ocuvia_sim::RawEyeBlock trackedEye(int16_t pupilX = 100, int16_t glintX = 90)
{
    ocuvia_sim::RawEyeBlock eye;
    eye.status = 0x0f;
    eye.pupilWidth = 20;
    eye.pupilHeight = 18;
    eye.pupilX = pupilX;
    eye.pupilY = 50;
    eye.glint1X = glintX;
    eye.glint1Y = 45;
    eye.glint2X = glintX;
    eye.glint2Y = 45;
    return eye;
}

// A temporary folder that is the working directory while this lives: what
// the window writes under a bare name lands there.
class WorkingFolder {
public:
    WorkingFolder() : previous_(QDir::currentPath()) { QDir::setCurrent(folder_.path()); }
    ~WorkingFolder() { QDir::setCurrent(previous_); }
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;

    QString path() const { return folder_.path(); }
    QString filePath(const QString &name) const { return folder_.filePath(name); }

private:
    QTemporaryDir folder_;
    QString previous_;
};

// The window's dialogs answered while this lives: each save request kept
// and answered with `answer` (nothing: cancelled), each message's text kept.
class AnsweredDialogs {
public:
    AnsweredDialogs()
    {
        answerer_.saveFileName = [this](const dialogs::SaveRequest &request) {
            requests.push_back(request);
            return answer;
        };
        answerer_.message = [this](const QString &text, const QString &, dialogs::Icon) { messages.push_back(text); };
        dialogs::setAnswerer(&answerer_);
    }
    ~AnsweredDialogs() { dialogs::setAnswerer(nullptr); }
    AnsweredDialogs(const AnsweredDialogs &) = delete;
    AnsweredDialogs &operator=(const AnsweredDialogs &) = delete;

    std::vector<dialogs::SaveRequest> requests;
    std::vector<QString> messages;
    std::optional<QString> answer;

private:
    dialogs::Answerer answerer_;
};

}  // namespace viewer_test
