// ocuviavirtualcamprovider: lists the virtual tracker's eye camera as a
// video capture device.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define OCUVIA_TYPE_VIRTUAL_CAM_PROVIDER (ocuvia_virtual_cam_provider_get_type())
G_DECLARE_FINAL_TYPE(OcuviaVirtualCamProvider, ocuvia_virtual_cam_provider, OCUVIA, VIRTUAL_CAM_PROVIDER,
                     GstDeviceProvider)

#define OCUVIA_TYPE_VIRTUAL_CAM_DEVICE (ocuvia_virtual_cam_device_get_type())
G_DECLARE_FINAL_TYPE(OcuviaVirtualCamDevice, ocuvia_virtual_cam_device, OCUVIA, VIRTUAL_CAM_DEVICE, GstDevice)

G_END_DECLS
