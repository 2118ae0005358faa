// The one translation of the core's exceptions into the text a binding hands its host, after the
// script function's name and a colon. Every binding calls it from its creation and frame paths,
// inside a catch, so no exception of ours crosses into a host built by another compiler.
#ifndef MOTTLE_GRAIN_ERRORS_H
#define MOTTLE_GRAIN_ERRORS_H

#include <string>

namespace grain {

enum class Stage { Creation, Frame };

// The text of the exception being handled; call only inside a catch block. Never throws.
std::string currentErrorText(Stage stage) noexcept;

} // namespace grain

#endif // MOTTLE_GRAIN_ERRORS_H
