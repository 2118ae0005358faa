// A bridge from the AviSynth host to the VapourSynth core, so tests written against the first run
// through a plugin's VapourSynth binding: a bridged function takes AviSynth arguments, hands its
// clips to the VapourSynth function as sources and gives its clip back as an AviSynth clip, frame
// properties and alpha (the _Alpha frame) included. Frames cross by copy, planes by their ids:
// Y U V A, and for planar RGB R G B in VapourSynth's order. Packed formats have no counterpart.
#ifndef MOTTLE_HOST_VAPOURSYNTH_AVS_BRIDGE_H
#define MOTTLE_HOST_VAPOURSYNTH_AVS_BRIDGE_H

#include "host.h"
#include "vapoursynth/vs_host.h"

#include <string>

namespace host::vs {

// The VapourSynth clip description of an AviSynth one. Throws Error for packed RGB and YUY2.
VSVideoInfo toVapourSynth(const VideoInfo& vi);

// Registers ns.function of a plugin loaded in core as name in env. avsParams is the AviSynth
// parameter string the function would have there: its parameters are those of the VapourSynth
// function, in order, the unnamed first one standing for the first VapourSynth parameter. Bools
// go over as ints, ints as floats where the VapourSynth function takes a float. Its errors come
// back through env->ThrowError with their text. core and env must outlive every clip made.
void bridgeFunction(host::Environment& env, Core& core, const std::string& ns,
                    const std::string& function, const std::string& name,
                    const std::string& avsParams);

} // namespace host::vs

#endif // MOTTLE_HOST_VAPOURSYNTH_AVS_BRIDGE_H
