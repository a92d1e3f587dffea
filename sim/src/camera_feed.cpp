// The camera feed: the one piece of the virtual tracker shared with other
// threads, so everything here is under its own mutex.
#include "camera_feed.h"

#include <chrono>
#include <map>
#include <mutex>
#include <utility>

namespace ocuvia_sim {
namespace {

// Shared by the bus thread, the camera plugin and watchers. tracker is only compared, never
// dereferenced here.
struct Feed {
    std::mutex mutex;
    const VirtualTracker *tracker = nullptr;
    std::string name;
    bool subjectPublished = false;
    SubjectState subject;
    std::chrono::steady_clock::time_point subjectTime;

    // Held while callbacks run, so that unwatch() cannot return during one.
    std::mutex watchMutex;
    std::map<uint64_t, std::function<void(const std::string &)>> watchers;
    uint64_t nextWatchId = 1;
};

// A function-local static, built on first use; C++ makes that construction thread-safe.
Feed &feed() {
    static Feed instance;
    return instance;
}

}  // namespace

std::string cameraRegisteredName(int model, uint16_t firmwareVersion) {
    // Firmware below kModelCameraNameFirmware gets the generic name, whatever the model.
    if (firmwareVersion < kModelCameraNameFirmware) return "Ocuvia Video";
    switch (model) {
        case Model::kHalo: return "Ocuvia Halo";
        case Model::kPrism: return "Ocuvia Prism";
        case Model::kVista: return "Ocuvia Vista";
        default: return "Ocuvia Video";
    }
}

std::string cameraName() {
    // Called before taking f.mutex, because the one-time configuration can reach setCameraTracker,
    // which locks that same mutex.
    camera_feed::configureBusOnce();
    Feed &f = feed();
    std::lock_guard lock(f.mutex);
    return f.name;
}

// Fails when nothing is published or when the last publish is older than maxAgeSeconds; for
// example, a subject published 0.3 s ago fails a limit of 0.2.
bool cameraSubjectView(SubjectState &view, double maxAgeSeconds) {
    Feed &f = feed();
    std::lock_guard lock(f.mutex);
    if (!f.subjectPublished) return false;
    const double age = std::chrono::duration<double>(std::chrono::steady_clock::now() - f.subjectTime).count();
    if (age > maxAgeSeconds) return false;
    view = f.subject;
    return true;
}

namespace camera_feed {

void setCameraTracker(const VirtualTracker *tracker, const std::string &name) {
    Feed &f = feed();
    {
        std::lock_guard lock(f.mutex);
        // A new camera must not show the subject of the one before.
        if (f.tracker != tracker) f.subjectPublished = false;
        f.tracker = tracker;
        // A switch to another tracker with the same name updates tracker but notifies no watcher.
        if (f.name == name) return;
        f.name = name;
    }
    // Watchers run after f.mutex is released and get the new name directly, so they never need to
    // read it back.
    std::lock_guard lock(f.watchMutex);
    // watchMutex is held across the calls, so a watcher that calls watch or unwatch would
    // deadlock.
    for (auto &[id, changed] : f.watchers) changed(name);
}

void publishSubject(const VirtualTracker *tracker, const SubjectState &subject) {
    Feed &f = feed();
    std::lock_guard lock(f.mutex);
    // Subjects from a null tracker, or one whose camera is not visible, are dropped.
    if (tracker == nullptr || tracker != f.tracker) return;
    f.subject = subject;
    f.subjectTime = std::chrono::steady_clock::now();
    f.subjectPublished = true;
}

uint64_t watch(std::function<void(const std::string &)> changed) {
    Feed &f = feed();
    std::lock_guard lock(f.watchMutex);
    // Ids start at 1 and only increase, so an id is never reused.
    const uint64_t id = f.nextWatchId++;
    f.watchers.emplace(id, std::move(changed));
    return id;
}

void unwatch(uint64_t id) {
    Feed &f = feed();
    std::lock_guard lock(f.watchMutex);
    // Erasing an unknown or already removed id does nothing.
    f.watchers.erase(id);
}

}  // namespace camera_feed
}  // namespace ocuvia_sim
