/**
 * ocuviavirtualcamsrc: the eye camera of the virtual tracker. A live source
 * of 8-bit grey frames (the camera sees in infrared), 640 x 480 at 60 frames
 * a second unless downstream asks for another size or rate. Each frame shows
 * the subject the virtual tracker's stream last reported on, or, when it
 * reports nothing, a synthetic subject of the camera's own; the frame number
 * is stamped in the bottom-left corner (frame_stamp.h).
 *
 *   gst-launch-1.0 ocuviavirtualcamsrc ! videoconvert ! autovideosink
 *
 * Normally made by the ocuviavirtualcamprovider device, which sets
 * camera-name; frame n carries the running time n / framerate.
 */
#include "virtual_camera_src.h"

#include <gst/video/video.h>


#include "eye_picture.h"
#include "frame_stamp.h"
#include "ocuvia_sim.h"

// Messages from this element go to its own debug category, named like the element, so they can be
// turned on alone.
GST_DEBUG_CATEGORY_STATIC(virtual_cam_src_debug);
#define GST_CAT_DEFAULT virtual_cam_src_debug

namespace {

// Narrower frames could not hold the frame stamp.
constexpr const char *kCaps =
    "video/x-raw, format=(string)GRAY8, width=(int)[256, 4096], height=(int)[64, 4096], "
    "framerate=(fraction)[1/1, 240/1], pixel-aspect-ratio=(fraction)1/1";

// The sizes and rate that fixate moves towards; when downstream rules one out, the nearest allowed
// value is taken, so a width range of [800, 1920] gives 800.
constexpr int kDefaultWidth = 640, kDefaultHeight = 480, kDefaultFpsN = 60, kDefaultFpsD = 1;

// GObject reserves property id 0, hence the unused first entry.
enum { PROP_0, PROP_CAMERA_NAME, PROP_FRAMES_PRODUCED };

}  // namespace

struct _OcuviaVirtualCamSrc {
    GstPushSrc parent;
    // Set only by ocuviaVirtualCamSrcNew; stays null when the element comes straight from the
    // factory.
    gchar *cameraName;
    // Streaming thread only.
    GstVideoInfo info;
    // Frames filled since start: the next frame's number, stamp, offset and time.
    guint64 frame;
    // Made on start and deleted on stop; fill refuses to run while it is null.
    ocuvia_sim::SyntheticSubject *subject;
    // Under the object lock: read by other threads.
    gint fpsN, fpsD;
    // Follows frame after each fill, so the frames-produced property can be read from any thread;
    // fpsN and fpsD serve the latency query the same way.
    guint64 framesProduced;
};

G_DEFINE_TYPE(OcuviaVirtualCamSrc, ocuvia_virtual_cam_src, GST_TYPE_PUSH_SRC)

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(kCaps));

// New caps built from the same string as the pad template; the caller owns them.
GstCaps *ocuviaVirtualCamCaps() { return gst_caps_from_string(kCaps); }

// Goes through the factory, so it returns null unless the plugin's element is registered. The name
// is written straight into the instance because camera-name is read-only.
GstElement *ocuviaVirtualCamSrcNew(const char *cameraName, const char *elementName) {
    GstElement *element = gst_element_factory_make("ocuviavirtualcamsrc", elementName);
    if (element == nullptr) return nullptr;
    OcuviaVirtualCamSrc *self = OCUVIA_VIRTUAL_CAM_SRC(element);
    g_free(self->cameraName);
    self->cameraName = g_strdup(cameraName);
    return element;
}

static void ocuvia_virtual_cam_src_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    OcuviaVirtualCamSrc *self = OCUVIA_VIRTUAL_CAM_SRC(object);
    switch (id) {
        // No lock: the name is set only while the element is being made.
        case PROP_CAMERA_NAME: g_value_set_string(value, self->cameraName); break;
        case PROP_FRAMES_PRODUCED:
            GST_OBJECT_LOCK(self);
            g_value_set_uint64(value, self->framesProduced);
            GST_OBJECT_UNLOCK(self);
            break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

static void ocuvia_virtual_cam_src_finalize(GObject *object) {
    OcuviaVirtualCamSrc *self = OCUVIA_VIRTUAL_CAM_SRC(object);
    g_free(self->cameraName);
    delete self->subject;
    G_OBJECT_CLASS(ocuvia_virtual_cam_src_parent_class)->finalize(object);
}

// Only the first structure is kept. Then width, height and rate are pulled to the defaults, and
// the parent fixes whatever else is open.
static GstCaps *ocuvia_virtual_cam_src_fixate(GstBaseSrc *src, GstCaps *caps) {
    caps = gst_caps_truncate(gst_caps_make_writable(caps));
    GstStructure *s = gst_caps_get_structure(caps, 0);
    gst_structure_fixate_field_nearest_int(s, "width", kDefaultWidth);
    gst_structure_fixate_field_nearest_int(s, "height", kDefaultHeight);
    gst_structure_fixate_field_nearest_fraction(s, "framerate", kDefaultFpsN, kDefaultFpsD);
    if (gst_structure_has_field(s, "pixel-aspect-ratio"))
        gst_structure_fixate_field_nearest_fraction(s, "pixel-aspect-ratio", 1, 1);
    return GST_BASE_SRC_CLASS(ocuvia_virtual_cam_src_parent_class)->fixate(src, caps);
}

static gboolean ocuvia_virtual_cam_src_set_caps(GstBaseSrc *src, GstCaps *caps) {
    OcuviaVirtualCamSrc *self = OCUVIA_VIRTUAL_CAM_SRC(src);
    GstVideoInfo info;
    // A rate of 0 (variable) is refused: fill and the latency query divide by fps_n.
    if (!gst_video_info_from_caps(&info, caps) || info.fps_n <= 0 || info.fps_d <= 0) {
        GST_ERROR_OBJECT(self, "cannot produce %" GST_PTR_FORMAT, static_cast<void *>(caps));
        return FALSE;
    }
    // The streaming thread's copy; the rate also goes under the lock for the other threads.
    self->info = info;
    GST_OBJECT_LOCK(self);
    self->fpsN = info.fps_n;
    self->fpsD = info.fps_d;
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

// Frames come from the buffer pool, so drawing a frame allocates nothing.
static gboolean ocuvia_virtual_cam_src_decide_allocation(GstBaseSrc *src, GstQuery *query) {
    OcuviaVirtualCamSrc *self = OCUVIA_VIRTUAL_CAM_SRC(src);
    GstCaps *caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    GstBufferPool *pool = nullptr;
    guint size = 0, min = 0, max = 0;
    // Whether downstream proposed a pool, whose first entry is then replaced rather than a new one
    // added.
    const bool update = gst_query_get_n_allocation_pools(query) > 0;
    if (update) gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
    // At least one whole frame: 640 x 480 GRAY8 gives rows of 640 bytes and 307200 bytes a frame.
    size = MAX(size, static_cast<guint>(self->info.size));
    if (pool == nullptr) pool = gst_video_buffer_pool_new();
    GstStructure *config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, min, max);
    // Video meta only when downstream can read it, as it lets the pool lay out rows with a stride
    // other than the default.
    if (gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr))
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    if (!gst_buffer_pool_set_config(pool, config)) {
        // A pool that wants other parameters takes its own suggestion.
        config = gst_buffer_pool_get_config(pool);
        // The pool's own config is accepted only if it still fits these caps, size and counts.
        if (!gst_buffer_pool_config_validate_params(config, caps, size, min, max) ||
            !gst_buffer_pool_set_config(pool, config)) {
            gst_object_unref(pool);
            GST_ERROR_OBJECT(self, "no buffer pool for %" GST_PTR_FORMAT, static_cast<void *>(caps));
            return FALSE;
        }
    }
    if (update)
        gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
    else
        gst_query_add_allocation_pool(query, pool, size, min, max);
    // The query holds its own reference to the pool.
    gst_object_unref(pool);
    return GST_BASE_SRC_CLASS(ocuvia_virtual_cam_src_parent_class)->decide_allocation(src, query);
}

static gboolean ocuvia_virtual_cam_src_start(GstBaseSrc *src) {
    OcuviaVirtualCamSrc *self = OCUVIA_VIRTUAL_CAM_SRC(src);
    // Cleared so fill reports not-negotiated until set_caps runs for this run.
    gst_video_info_init(&self->info);
    self->frame = 0;
    delete self->subject;
    self->subject = new ocuvia_sim::SyntheticSubject(1);
    GST_OBJECT_LOCK(self);
    self->framesProduced = 0;
    // A rate of 0 makes the latency query fail until caps are set; numbering and frames-produced
    // start from 0 again on each start.
    self->fpsN = 0;
    self->fpsD = 1;
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

static gboolean ocuvia_virtual_cam_src_stop(GstBaseSrc *src) {
    OcuviaVirtualCamSrc *self = OCUVIA_VIRTUAL_CAM_SRC(src);
    // Fill after this returns not-negotiated.
    delete self->subject;
    self->subject = nullptr;
    return TRUE;
}

// Live: basesrc waits on the clock until each frame's running time.
static void ocuvia_virtual_cam_src_get_times(GstBaseSrc *src, GstBuffer *buffer, GstClockTime *start,
                                             GstClockTime *end) {
    // Not live: start and end stay as basesrc passed them, and nothing waits on the clock. Frame 3
    // at 60/1 gets start 50 ms and end about 66.7 ms.
    if (!gst_base_src_is_live(src)) return;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return;
    *start = pts;
    if (GST_BUFFER_DURATION_IS_VALID(buffer)) *end = pts + GST_BUFFER_DURATION(buffer);
}

static gboolean ocuvia_virtual_cam_src_query(GstBaseSrc *src, GstQuery *query) {
    OcuviaVirtualCamSrc *self = OCUVIA_VIRTUAL_CAM_SRC(src);
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        GST_OBJECT_LOCK(self);
        const gint fpsN = self->fpsN, fpsD = self->fpsD;
        GST_OBJECT_UNLOCK(self);
        // The rate is read under the lock because queries come from threads other than the
        // streaming one.
        if (fpsN <= 0) return FALSE;  // not negotiated yet
        // A frame is complete one frame duration after its time stamp.
        const GstClockTime latency = gst_util_uint64_scale_int(GST_SECOND, fpsD, fpsN);
        gst_query_set_latency(query, gst_base_src_is_live(src), latency, latency);
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(ocuvia_virtual_cam_src_parent_class)->query(src, query);
}

static GstFlowReturn ocuvia_virtual_cam_src_fill(GstPushSrc *src, GstBuffer *buffer) {
    OcuviaVirtualCamSrc *self = OCUVIA_VIRTUAL_CAM_SRC(src);
    const GstVideoInfo &info = self->info;
    // The format is unknown until caps are set, and the subject exists only between start and
    // stop.
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_GRAY8 || self->subject == nullptr)
        return GST_FLOW_NOT_NEGOTIATED;

    ocuvia_sim::SubjectState subject;
    // With nothing reported by the stream, the synthetic subject is taken at the frame's time in
    // seconds: frame 90 at 60/1 is at 1.5 s.
    if (!ocuvia_sim::cameraSubjectView(subject))
        subject = self->subject->at(static_cast<double>(self->frame) * info.fps_d / info.fps_n);

    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE)) {
        GST_ELEMENT_ERROR(self, RESOURCE, WRITE, (nullptr), ("cannot map the frame"));
        return GST_FLOW_ERROR;
    }
    auto *gray = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int width = GST_VIDEO_FRAME_WIDTH(&frame), height = GST_VIDEO_FRAME_HEIGHT(&frame);
    // The stride comes from the mapping and can exceed the width when the pool pads rows.
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    ocuvia_sim::drawEyePicture(gray, width, height, stride, subject);
    ocuvia_sim::writeFrameStamp(gray, width, height, stride, static_cast<uint32_t>(self->frame));
    gst_video_frame_unmap(&frame);

    const guint64 n = self->frame;
    // Start and end come separately from n and n + 1, so durations add up without drift: at 60/1,
    // frame 0 lasts 16666666 ns, frame 1 starts at 16666666 and lasts 16666667.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(n * GST_SECOND, static_cast<guint64>(info.fps_d),
                                                   static_cast<guint64>(info.fps_n));
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale((n + 1) * GST_SECOND, static_cast<guint64>(info.fps_d),
                                                        static_cast<guint64>(info.fps_n)) -
                                  GST_BUFFER_PTS(buffer);
    // Raw frames have no decoding order apart from their presentation.
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_OFFSET(buffer) = n;
    GST_BUFFER_OFFSET_END(buffer) = n + 1;
    // The first frame after each start opens a new stream.
    if (n == 0) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    self->frame = n + 1;
    GST_OBJECT_LOCK(self);
    self->framesProduced = n + 1;
    GST_OBJECT_UNLOCK(self);
    return GST_FLOW_OK;
}

static void ocuvia_virtual_cam_src_class_init(OcuviaVirtualCamSrcClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass *base_class = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass *push_class = GST_PUSH_SRC_CLASS(klass);

    // Set up here so the category exists before any instance logs.
    GST_DEBUG_CATEGORY_INIT(virtual_cam_src_debug, "ocuviavirtualcamsrc", 0, "Ocuvia virtual eye camera");

    object_class->get_property = ocuvia_virtual_cam_src_get_property;
    object_class->finalize = ocuvia_virtual_cam_src_finalize;
    // Read-only: only ocuviaVirtualCamSrcNew writes it.
    g_object_class_install_property(
        object_class, PROP_CAMERA_NAME,
        g_param_spec_string("camera-name", "Camera name",
                            "Display name of the camera this source was made for (none when made directly)",
                            nullptr, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    // Counts from 0 at each start; read under the object lock.
    g_object_class_install_property(
        object_class, PROP_FRAMES_PRODUCED,
        g_param_spec_uint64("frames-produced", "Frames produced", "Frames produced since the source started", 0,
                            G_MAXUINT64, 0, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(element_class, "Ocuvia virtual eye camera", "Source/Video",
                                          "The virtual tracker's infrared eye camera: both eyes of a synthetic "
                                          "subject, each frame stamped with its number",
                                          "Ocuvia");

    // Basesrc calls fixate and set_caps during negotiation, then decide_allocation, then fill for
    // each frame; start and stop frame each run.
    base_class->fixate = ocuvia_virtual_cam_src_fixate;
    base_class->set_caps = ocuvia_virtual_cam_src_set_caps;
    base_class->decide_allocation = ocuvia_virtual_cam_src_decide_allocation;
    base_class->start = ocuvia_virtual_cam_src_start;
    base_class->stop = ocuvia_virtual_cam_src_stop;
    base_class->get_times = ocuvia_virtual_cam_src_get_times;
    base_class->query = ocuvia_virtual_cam_src_query;
    push_class->fill = ocuvia_virtual_cam_src_fill;
}

static void ocuvia_virtual_cam_src_init(OcuviaVirtualCamSrc *self) {
    // Live with time format, so basesrc stamps and syncs on running time and sends no data in the
    // paused state.
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
    gst_video_info_init(&self->info);
    // fpsN starts at zero, so a latency query before negotiation fails.
    self->fpsD = 1;
}
