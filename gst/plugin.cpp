// The kvvix716 GStreamer plugin: frames of M4K2 grabber boards into pipelines.
#include <gst/gst.h>

#include "kvvix716_src.h"

#ifndef PACKAGE
#define PACKAGE "m4k2"
#endif

static gboolean PluginInit(GstPlugin* plugin) { return gst_kvvix716_src_register(plugin); }

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kvvix716,
                  "Sources for M4K2 Camera Link frame grabber boards", PluginInit, KV_GST_VERSION,
                  GST_LICENSE_UNKNOWN, "m4k2", "M4K2 grabber package")
