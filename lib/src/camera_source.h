// "ocuviacamerasrc": the tracker's camera, found by its display name.
#pragma once

namespace ocuvia {

// Registers the element with GStreamer (once per process; later calls do
// nothing). GStreamer must be initialised. False if registration failed.
bool registerCameraSource();

}  // namespace ocuvia
