// How WebKit paints the page. By default it paints through GL (Skia's GPU back end), which pays off
// on a graphics card. Without one, GL is Mesa's software renderer: painting through it runs the
// same work on the processor as Skia's own raster painting does, plus a GL surface, a multisampled
// copy and compiled shaders for every layer, so the web process holds about a hundred MiB more and
// takes longer over its first picture. Without a GPU the page is painted on the processor.
//
// Video is the same: by default WebKit's media player hands each decoded frame to the page as a GL
// texture, uploaded through the software renderer and copied again when the preview draws it
// into its WebGL canvas, and on these machines that path keeps a few KiB of every frame drawn (the
// web process grew by about 3 MiB a minute of playing). Without a GPU the frames stay in the
// processor's memory, and the preview uploads each once.
#pragma once

#include <string>

namespace mirvane_lib::shell {

// Whether `dri_dir` holds a DRM render node ("renderD128" and on), the device Mesa draws on a GPU
// through. Without one it can only draw in software.
bool has_render_node(const std::string& dri_dir = "/dev/dri");

// When the machine has no render node, asks WebKit for painting on the processor and for video
// frames in the processor's memory, unless the person running the program has already said how
// WebKit should do either. Must run before any
// thread starts and before the web process is started (it inherits the choice).
void paint_on_processor_without_gpu();

}  // namespace mirvane_lib::shell
