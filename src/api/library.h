// Process-wide state of the grabber library, made when the library is loaded and
// released when it is unloaded.
#pragma once

#include <string>

class GrabberList;

// The grabber list of this process; made on demand when an open finds none.
GrabberList& Grabbers();

// The directory of the library file, with its trailing '/'.
const std::string& LibraryDirectory();
// Tests only: makes LibraryDirectory() answer `directory` (a trailing '/' is added).
void SetLibraryDirectoryForTest(const std::string& directory);

// Load and unload steps; run by the shared library's constructor and destructor.
void LibraryLoad();
void LibraryUnload();
