// Holds the precompiled standard (and Qt) headers that the project's
// libraries reuse (cmake/LibraryPch.cmake); it defines nothing itself.
