/**
 * ocuviavirtualcamprovider: the virtual tracker's eye camera as a video
 * capture device, "Video/Source", under the display name the tracker's model
 * and firmware register (ocuvia_sim::cameraName()). A device monitor finds it
 * like any webcam; its element is an ocuviavirtualcamsrc.
 *
 *   ocuvia-sim gst-launch-1.0 ocuviavirtualcamsrc ! videoconvert ! autovideosink
 *
 * Probing asks the virtual bus every time, as tests plug and unplug trackers
 * between probes; once started, the provider reports those changes as
 * device-added and device-removed.
 */
#include "virtual_camera_provider.h"

#include <string>

#include "../src/camera_feed.h"
#include "ocuvia_sim.h"
#include "virtual_camera_src.h"

struct _OcuviaVirtualCamDevice {
    GstDevice parent;
};

G_DEFINE_TYPE(OcuviaVirtualCamDevice, ocuvia_virtual_cam_device, GST_TYPE_DEVICE)

static GstElement *ocuvia_virtual_cam_device_create_element(GstDevice *device, const gchar *name) {
    gchar *displayName = gst_device_get_display_name(device);
    GstElement *element = ocuviaVirtualCamSrcNew(displayName, name);
    g_free(displayName);
    return element;
}

static void ocuvia_virtual_cam_device_class_init(OcuviaVirtualCamDeviceClass *klass) {
    GST_DEVICE_CLASS(klass)->create_element = ocuvia_virtual_cam_device_create_element;
}

static void ocuvia_virtual_cam_device_init(OcuviaVirtualCamDevice *) {}

static GstDevice *newDevice(const std::string &name) {
    GstCaps *caps = ocuviaVirtualCamCaps();
    GstStructure *properties = gst_structure_new("ocuvia-virtual-camera", "device.api", G_TYPE_STRING, "ocuvia-sim",
                                                 nullptr);
    auto *device = static_cast<GstDevice *>(g_object_new(OCUVIA_TYPE_VIRTUAL_CAM_DEVICE, "display-name", name.c_str(),
                                                         "device-class", "Video/Source", "caps", caps, "properties",
                                                         properties, nullptr));
    gst_caps_unref(caps);
    gst_structure_free(properties);
    return device;
}

struct _OcuviaVirtualCamProvider {
    GstDeviceProvider parent;
    // While started: the feed's watch and the device it last added.
    GMutex lock;
    guint64 watchId;
    GstDevice *device;
};

G_DEFINE_TYPE(OcuviaVirtualCamProvider, ocuvia_virtual_cam_provider, GST_TYPE_DEVICE_PROVIDER)

static GList *ocuvia_virtual_cam_provider_probe(GstDeviceProvider *) {
    const std::string name = ocuvia_sim::cameraName();
    if (name.empty()) return nullptr;
    return g_list_append(nullptr, gst_object_ref_sink(newDevice(name)));
}

// Called with self->lock held; a name already shown is left alone.
static void showCamera(OcuviaVirtualCamProvider *self, const std::string &name) {
    GstDeviceProvider *provider = GST_DEVICE_PROVIDER(self);
    if (self->device != nullptr) {
        gchar *shown = gst_device_get_display_name(self->device);
        const bool same = name == shown;
        g_free(shown);
        if (same) return;
        gst_device_provider_device_remove(provider, self->device);
        gst_object_unref(self->device);
        self->device = nullptr;
    }
    if (name.empty()) return;
    self->device = GST_DEVICE(gst_object_ref_sink(newDevice(name)));
    gst_device_provider_device_add(provider, self->device);
}

static void showCameraLocked(OcuviaVirtualCamProvider *self, const std::string &name) {
    g_mutex_lock(&self->lock);
    showCamera(self, name);
    g_mutex_unlock(&self->lock);
}

static gboolean ocuvia_virtual_cam_provider_start(GstDeviceProvider *provider) {
    OcuviaVirtualCamProvider *self = OCUVIA_VIRTUAL_CAM_PROVIDER(provider);
    // Asked before watching: in live mode this may configure the bus, which
    // reports the camera to watchers from inside that configuration.
    showCameraLocked(self, ocuvia_sim::cameraName());
    // Not under self->lock: the feed calls back holding its own lock first.
    self->watchId = ocuvia_sim::camera_feed::watch(
        [self](const std::string &changed) { showCameraLocked(self, changed); });
    // A change between the first look and the watch would be missed.
    showCameraLocked(self, ocuvia_sim::cameraName());
    return TRUE;
}

static void ocuvia_virtual_cam_provider_stop(GstDeviceProvider *provider) {
    OcuviaVirtualCamProvider *self = OCUVIA_VIRTUAL_CAM_PROVIDER(provider);
    ocuvia_sim::camera_feed::unwatch(self->watchId);
    self->watchId = 0;
    g_mutex_lock(&self->lock);
    // The base class drops its own list of devices on stop.
    if (self->device != nullptr) gst_object_unref(self->device);
    self->device = nullptr;
    g_mutex_unlock(&self->lock);
}

static void ocuvia_virtual_cam_provider_finalize(GObject *object) {
    OcuviaVirtualCamProvider *self = OCUVIA_VIRTUAL_CAM_PROVIDER(object);
    g_mutex_clear(&self->lock);
    G_OBJECT_CLASS(ocuvia_virtual_cam_provider_parent_class)->finalize(object);
}

static void ocuvia_virtual_cam_provider_class_init(OcuviaVirtualCamProviderClass *klass) {
    GstDeviceProviderClass *provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
    G_OBJECT_CLASS(klass)->finalize = ocuvia_virtual_cam_provider_finalize;
    provider_class->probe = ocuvia_virtual_cam_provider_probe;
    provider_class->start = ocuvia_virtual_cam_provider_start;
    provider_class->stop = ocuvia_virtual_cam_provider_stop;
    gst_device_provider_class_set_static_metadata(provider_class, "Ocuvia virtual camera provider", "Source/Video",
                                                  "Lists the virtual tracker's eye camera", "Ocuvia");
}

static void ocuvia_virtual_cam_provider_init(OcuviaVirtualCamProvider *self) { g_mutex_init(&self->lock); }
