// How the web view paints its layers. WebKitGTK paints through OpenGL by default; on a
// machine without a GPU, OpenGL is Mesa's software rasteriser, and painting through it costs
// several times what WebKit's own CPU painting does (on such a machine each of the first
// frames of the interface took 0.4–1.2 s, against 0.25 s with CPU painting).
//
// Without a GPU, WebKit's compositing mode itself is the cost: its layers are put together
// through that same software OpenGL, which loads Mesa and LLVM into the web process and
// compiles the compositor's shaders before the first frame. Without it the program held about
// 40 MiB less with a vault open (the web process 31-38 of it), the first screen came a tenth
// sooner, a typed key reached the screen sooner, and a long list still scrolled at the display's
// pace.
//
// Rules of web_painting_on_cpu, in order:
//  1. WEBKIT_SKIA_ENABLE_CPU_RENDERING set to anything: the user's choice stands (false).
//  2. LIBGL_ALWAYS_SOFTWARE set to anything but "" or "0", or GALLIUM_DRIVER "llvmpipe",
//     "softpipe" or "swrast": software OpenGL is asked for (true).
//  3. No render node (an entry "renderD…" of the DRI folder that can be opened for reading
//     and writing): there is no GPU to paint with (true).
//  4. Otherwise WebKit keeps its own choice (false).
#pragma once

#include <functional>
#include <string>

namespace quivet {

using EnvironmentLookup = std::function<const char*(const char*)>;

bool web_painting_on_cpu(const std::string& dri_folder, const EnvironmentLookup& environment);

// Rules of web_compositing_off, in order:
//  1. WEBKIT_DISABLE_COMPOSITING_MODE or WEBKIT_FORCE_COMPOSITING_MODE set to anything: WebKit
//     follows the user's choice (false).
//  2. Otherwise rules 2 to 4 above: software OpenGL asked for, or no GPU (true).
bool web_compositing_off(const std::string& dri_folder, const EnvironmentLookup& environment);

// The rules applied to this process's environment and DRI folder, worked out once.
bool web_compositing_off();

// Applies the rules to this process (DRI folder /dev/dri) by setting
// WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 for the web processes to come. Changes the environment:
// call it before any thread is started.
void choose_web_painting();

}  // namespace quivet
