// "ocuviacamerasrc": a source bin that plays the video device whose display
// name is its "device-name".
//
//   gst-launch-1.0 ocuviacamerasrc device-name="Ocuvia Halo" ! videoconvert ! glimagesink
//
// A camera's device path changes with every plug-in and its display name
// does not, so the name is what the library knows the camera by. On the way
// from NULL to READY the bin asks GStreamer's device monitor for the
// system's video sources (V4L2 cameras by their card name, and any other
// provider's) and builds the matching device's own element inside itself;
// with no device of that name the state change fails. Going back to NULL
// drops that element, so a later start after the name changed looks again.
#include "camera_source.h"

#include <gst/gst.h>

#include <cstring>

GST_DEBUG_CATEGORY_STATIC(ocuvia_camera_src_debug);
#define GST_CAT_DEFAULT ocuvia_camera_src_debug

// All of it in an anonymous namespace, the type functions too: nothing of the
// element but its registration is reachable from outside this file.
namespace {

#define OCUVIA_TYPE_CAMERA_SRC (ocuvia_camera_src_get_type())
G_DECLARE_FINAL_TYPE(OcuviaCameraSrc, ocuvia_camera_src, OCUVIA, CAMERA_SRC, GstBin)

struct _OcuviaCameraSrc {
    GstBin parent;
    gchar *deviceName;  // under the object lock
    GstPad *ghostPad;
    GstElement *camera;  // the device's element while at READY or above
};

G_DEFINE_TYPE(OcuviaCameraSrc, ocuvia_camera_src, GST_TYPE_BIN)

enum { PROP_0, PROP_DEVICE_NAME };

GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

gchar *takeDeviceName(OcuviaCameraSrc *self) {
    GST_OBJECT_LOCK(self);
    gchar *name = g_strdup(self->deviceName);
    GST_OBJECT_UNLOCK(self);
    return name;
}

// The device's element, or null when no video source has that display name.
GstElement *createDeviceElement(const gchar *wanted) {
    if (wanted == nullptr) return nullptr;
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList *devices = gst_device_monitor_get_devices(monitor);
    GstElement *element = nullptr;
    for (GList *entry = devices; entry != nullptr && element == nullptr; entry = entry->next) {
        GstDevice *device = GST_DEVICE(entry->data);
        gchar *name = gst_device_get_display_name(device);
        if (name != nullptr && std::strcmp(name, wanted) == 0) element = gst_device_create_element(device, "camera");
        g_free(name);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return element;
}

bool buildCamera(OcuviaCameraSrc *self) {
    gchar *name = takeDeviceName(self);
    GstElement *camera = createDeviceElement(name);
    if (camera == nullptr) {
        GST_WARNING_OBJECT(self, "no video device named \"%s\"", name != nullptr ? name : "");
        g_free(name);
        return false;
    }
    g_free(name);
    GstPad *cameraPad = gst_element_get_static_pad(camera, "src");
    if (cameraPad == nullptr) {
        gst_object_unref(gst_object_ref_sink(camera));
        return false;
    }
    gst_bin_add(GST_BIN(self), camera);
    gst_ghost_pad_set_target(GST_GHOST_PAD(self->ghostPad), cameraPad);
    gst_object_unref(cameraPad);
    self->camera = camera;
    return true;
}

void dropCamera(OcuviaCameraSrc *self) {
    if (self->camera == nullptr) return;
    gst_ghost_pad_set_target(GST_GHOST_PAD(self->ghostPad), nullptr);
    gst_element_set_state(self->camera, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(self), self->camera);
    self->camera = nullptr;
}

GstStateChangeReturn ocuvia_camera_src_change_state(GstElement *element, GstStateChange transition) {
    OcuviaCameraSrc *self = OCUVIA_CAMERA_SRC(element);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY && !buildCamera(self)) return GST_STATE_CHANGE_FAILURE;
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(ocuvia_camera_src_parent_class)->change_state(element, transition);
    if ((transition == GST_STATE_CHANGE_NULL_TO_READY && result == GST_STATE_CHANGE_FAILURE) ||
        transition == GST_STATE_CHANGE_READY_TO_NULL)
        dropCamera(self);
    return result;
}

void ocuvia_camera_src_set_property(GObject *object, guint id, const GValue *value, GParamSpec *spec) {
    OcuviaCameraSrc *self = OCUVIA_CAMERA_SRC(object);
    if (id != PROP_DEVICE_NAME) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    GST_OBJECT_LOCK(self);
    g_free(self->deviceName);
    self->deviceName = g_value_dup_string(value);
    GST_OBJECT_UNLOCK(self);
}

void ocuvia_camera_src_get_property(GObject *object, guint id, GValue *value, GParamSpec *spec) {
    OcuviaCameraSrc *self = OCUVIA_CAMERA_SRC(object);
    if (id != PROP_DEVICE_NAME) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    GST_OBJECT_LOCK(self);
    g_value_set_string(value, self->deviceName);
    GST_OBJECT_UNLOCK(self);
}

void ocuvia_camera_src_finalize(GObject *object) {
    g_free(OCUVIA_CAMERA_SRC(object)->deviceName);
    G_OBJECT_CLASS(ocuvia_camera_src_parent_class)->finalize(object);
}

void ocuvia_camera_src_class_init(OcuviaCameraSrcClass *klass) {
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);

    GST_DEBUG_CATEGORY_INIT(ocuvia_camera_src_debug, "ocuviacamerasrc", 0, "Ocuvia camera, found by its device name");

    objectClass->set_property = ocuvia_camera_src_set_property;
    objectClass->get_property = ocuvia_camera_src_get_property;
    objectClass->finalize = ocuvia_camera_src_finalize;
    g_object_class_install_property(
        objectClass, PROP_DEVICE_NAME,
        g_param_spec_string("device-name", "Device name", "Display name of the video device to play", nullptr,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    elementClass->change_state = ocuvia_camera_src_change_state;
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Ocuvia camera", "Source/Video",
                                          "The tracker's eye camera, found by its device name",
                                          "Ocuvia developers");
}

void ocuvia_camera_src_init(OcuviaCameraSrc *self) {
    GstPadTemplate *padTemplate = gst_static_pad_template_get(&srcTemplate);
    self->ghostPad = gst_ghost_pad_new_no_target_from_template("src", padTemplate);
    gst_object_unref(padTemplate);
    gst_element_add_pad(GST_ELEMENT(self), self->ghostPad);
    GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SOURCE);
}

}  // namespace

namespace ocuvia {

bool registerCameraSource() {
    static const bool registered =
        gst_element_register(nullptr, "ocuviacamerasrc", GST_RANK_NONE, OCUVIA_TYPE_CAMERA_SRC);
    return registered;
}

}  // namespace ocuvia
