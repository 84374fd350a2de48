// Compiled as every source of the build is (through the compiler cache when
// there is one, with the build's prefix maps) and never linked: the file
// names this object holds, in its strings and its debug information, are the
// ones the build writes into what it ships.
extern const char* const kFileNameProbe;
const char* const kFileNameProbe = __FILE__;
