// The virtual camera plugin: the eye camera of the virtual tracker, for
// GStreamer programs run with the virtual tracker in place of the real one.
#include <gst/gst.h>

#include "virtual_camera_provider.h"
#include "virtual_camera_src.h"

#define PACKAGE "ocuvia"

static gboolean plugin_init(GstPlugin *plugin) {
    return gst_element_register(plugin, "ocuviavirtualcamsrc", GST_RANK_NONE, OCUVIA_TYPE_VIRTUAL_CAM_SRC) &&
           gst_device_provider_register(plugin, "ocuviavirtualcamprovider", GST_RANK_PRIMARY,
                                        OCUVIA_TYPE_VIRTUAL_CAM_PROVIDER);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, ocuviavirtualcam,
                  "Virtual eye camera of the Ocuvia virtual tracker", plugin_init, OCUVIA_PLUGIN_VERSION,
                  "Proprietary", "Ocuvia", "https://example.invalid/ocuvia")
