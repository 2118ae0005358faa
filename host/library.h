// The operating system's shared-library calls, in one place so that other systems need one file.
#ifndef MOTTLE_HOST_LIBRARY_H
#define MOTTLE_HOST_LIBRARY_H

#include <string>

namespace host {

// Opens the library, or returns null and sets error.
void* openLibrary(const std::string& path, std::string& error);
// The address of an exported symbol, or null.
void* findSymbol(void* library, const char* name);
void closeLibrary(void* library);

} // namespace host

#endif // MOTTLE_HOST_LIBRARY_H
