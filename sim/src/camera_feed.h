// The camera feed's side facing the virtual bus and the virtual camera.
// Not part of the public header: only the bus, the tracker model and the
// camera plugin use it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ocuvia_sim.h"

namespace ocuvia_sim::camera_feed {

// The bus, after anything was plugged in, unplugged or removed: tracker is
// the one whose camera the host sees now (null for none).
void setCameraTracker(const VirtualTracker *tracker, const std::string &name);
// A tracker's stream computed this subject; only the camera tracker's counts.
void publishSubject(const VirtualTracker *tracker, const SubjectState &subject);

// Defined by the bus: configures it from the environment unless it has been
// configured (or made scripted) already. Safe from any thread.
void configureBusOnce();
// Defined by the bus: tells the feed which tracker's camera is visible now.
void refreshCameraTracker();

// Calls changed(name) whenever cameraName() changes, on the thread that
// changed the bus (possibly inside the bus's one-time configuration, so it
// must not call back into the bus or cameraName()); the device provider uses
// it to report hotplug. Returns an id for unwatch(), which waits for a
// running call to finish.
OCUVIA_SIM_API uint64_t watch(std::function<void(const std::string &name)> changed);
OCUVIA_SIM_API void unwatch(uint64_t id);

}  // namespace ocuvia_sim::camera_feed
