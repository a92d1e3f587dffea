// ocuviavirtualcamsrc: the virtual tracker's infrared eye camera as a live
// video source.
#pragma once

#include <gst/base/gstpushsrc.h>

G_BEGIN_DECLS

#define OCUVIA_TYPE_VIRTUAL_CAM_SRC (ocuvia_virtual_cam_src_get_type())
G_DECLARE_FINAL_TYPE(OcuviaVirtualCamSrc, ocuvia_virtual_cam_src, OCUVIA, VIRTUAL_CAM_SRC, GstPushSrc)

G_END_DECLS

// What the camera can produce (and its device advertises).
GstCaps *ocuviaVirtualCamCaps();
// A source made for the camera registered under this display name.
GstElement *ocuviaVirtualCamSrcNew(const char *cameraName, const char *elementName);
