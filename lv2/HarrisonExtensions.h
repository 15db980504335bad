#pragma once
// Two LV2 extensions of Harrison's (hosted by Ardour and Mixbus), which lv2-dev does not carry: declared
// here from their published URIs and record layouts.
//
// Routing: a plug-in that lists kConnectAllOutputs as an lv2:optionalFeature asks the host to connect
// every audio output it has, also where the host would otherwise keep only as many as the track's
// inputs (Ardour's strict I/O). The feature has no data; a host does not pass it at instantiation.
//
// Inline display: a plug-in that lists kInlineDisplayInterface as lv2:extensionData draws a small picture
// of itself that the host shows in its mixer strip.
// - The host passes the feature kInlineDisplayQueueDraw (data: an InlineDisplay) at instantiation; the
//   plug-in may call queueDraw from run() to ask for a render() later. Hosts draw at their own pace: a
//   call is a request, not a frame.
// - The host calls render() on a thread of its own (not the audio thread, possibly while run() runs),
//   with the largest width and height it has room for. The plug-in returns a surface of at most that size,
//   or null for nothing to show. The surface and its pixels are the plug-in's: they stay valid from the
//   first render() until cleanup, and the host reads them until the next render().
// - Pixels: Cairo's ARGB32 (32-bit words in native byte order, alpha in the high byte, colour
//   premultiplied by alpha), rows `stride` bytes apart.
#include <lv2/core/lv2.h>

#include <cstddef>
#include <cstdint>

namespace sbzlv2 {

#define SBZ_HARRISON_ROUTING "http://harrisonconsoles.com/lv2/routing#"
#define SBZ_HARRISON_INLINE_DISPLAY "http://harrisonconsoles.com/lv2/inlinedisplay#"
constexpr const char* kConnectAllOutputs = SBZ_HARRISON_ROUTING "connectAllOutputs";
constexpr const char* kInlineDisplayInterface = SBZ_HARRISON_INLINE_DISPLAY "interface";
constexpr const char* kInlineDisplayQueueDraw = SBZ_HARRISON_INLINE_DISPLAY "queue_draw";

// The picture render() returns. record: the plug-in's, valid until the next render() or cleanup
struct InlineDisplaySurface {
  unsigned char* data;  // height rows of `stride` bytes, each starting with width ARGB32 pixels
  int width;            // pixels, at most render()'s w
  int height;           // rows, at most render()'s h
  int stride;           // bytes from a row to the next
};
static_assert(offsetof(InlineDisplaySurface, data) == 0);
static_assert(offsetof(InlineDisplaySurface, width) == sizeof(void*));
static_assert(offsetof(InlineDisplaySurface, height) == sizeof(void*) + 4);
static_assert(offsetof(InlineDisplaySurface, stride) == sizeof(void*) + 8);
static_assert(sizeof(InlineDisplaySurface) == (sizeof(void*) == 8 ? 24 : 16));

// The queue_draw feature's data. record: the host's, valid until cleanup
struct InlineDisplay {
  void* handle;                   // the host's, passed back to queueDraw
  void (*queueDraw)(void* handle);  // [audio thread, real-time safe] asks the host to call render() soon
};
static_assert(offsetof(InlineDisplay, handle) == 0);
static_assert(offsetof(InlineDisplay, queueDraw) == sizeof(void*));
static_assert(sizeof(InlineDisplay) == 2 * sizeof(void*));

// What extension_data(kInlineDisplayInterface) returns. record: the plug-in's, static
struct InlineDisplayInterface {
  // [host's GUI thread, concurrent with run()] The picture at most w x h; null for none.
  InlineDisplaySurface* (*render)(LV2_Handle instance, uint32_t w, uint32_t h);
};
static_assert(sizeof(InlineDisplayInterface) == sizeof(void*));

}  // namespace sbzlv2
