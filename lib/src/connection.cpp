/*
 * Holds the process's single tracker connection; closing releases the handle and model but keeps
 * cached firmware details.
 */
#include "connection.h"

namespace ocuvia {

constinit TrackerConnection tracker;

void TrackerConnection::close() {
    if (handle != nullptr) hid_close(handle);
    handle = nullptr;
    model = OCUVIA_MODEL_NONE;
}

}  // namespace ocuvia
