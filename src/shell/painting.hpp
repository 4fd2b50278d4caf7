// How WebKit paints the page. By default it paints through GL (Skia's GPU back end), which pays off
// on a graphics card. Without one, GL is Mesa's software renderer: painting through it runs the
// same work on the processor as Skia's own raster painting does, plus a GL surface, a multisampled
// copy and compiled shaders for every layer, so the web process holds about a hundred MiB more and
// takes longer over its first picture. Without a GPU the page is painted on the processor.
#pragma once

#include <string>

namespace mirvane_lib::shell {

// Whether `dri_dir` holds a DRM render node ("renderD128" and on), the device Mesa draws on a GPU
// through. Without one it can only draw in software.
bool has_render_node(const std::string& dri_dir = "/dev/dri");

// When the machine has no render node, asks WebKit for painting on the processor, unless the
// person running the program has already said how WebKit should paint. Must run before any
// thread starts and before the web process is started (it inherits the choice).
void paint_on_processor_without_gpu();

}  // namespace mirvane_lib::shell
