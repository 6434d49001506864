// Process-wide state of the grabber library, made when the library is loaded and
// released when it is unloaded.
#pragma once

// Load and unload steps; run by the shared library's constructor and destructor.
void LibraryLoad();
void LibraryUnload();
