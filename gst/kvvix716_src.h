// kvvix716src: a live GStreamer source that acquires continuously from one board into a
// ring of frames and copies each frame out into a buffer of its own.
#pragma once

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_KVVIX716_SRC (gst_kvvix716_src_get_type())
G_DECLARE_FINAL_TYPE(GstKvvix716Src, gst_kvvix716_src, GST, KVVIX716_SRC, GstPushSrc)

// Values of the "trigger" property.
typedef enum {
    GST_KVVIX716_TRIGGER_FREE_RUN = 0,  // frame and line trigger automatic
    GST_KVVIX716_TRIGGER_EXTERNAL_0 = 10,
    GST_KVVIX716_TRIGGER_EXTERNAL_1,
    GST_KVVIX716_TRIGGER_EXTERNAL_2,
    GST_KVVIX716_TRIGGER_EXTERNAL_3,
    GST_KVVIX716_TRIGGER_EXTERNAL_4,
    GST_KVVIX716_TRIGGER_EXTERNAL_5,
    GST_KVVIX716_TRIGGER_EXTERNAL_6,
    GST_KVVIX716_TRIGGER_SOFTWARE = 20,
} GstKvvix716Trigger;

gboolean gst_kvvix716_src_register(GstPlugin* plugin);

G_END_DECLS
