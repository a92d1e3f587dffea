// Prints the display name of every video capture device GStreamer's device
// monitor finds, one a line: what any GStreamer program would see. It does
// not link the virtual tracker; the virtual camera's plugin brings it along.
#include <gst/gst.h>

#include <cstdio>

int main(int argc, char **argv) {
    gst_init(&argc, &argv);
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList *devices = gst_device_monitor_get_devices(monitor);
    for (GList *item = devices; item != nullptr; item = item->next) {
        gchar *name = gst_device_get_display_name(GST_DEVICE(item->data));
        std::printf("%s\n", name);
        g_free(name);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return 0;
}
