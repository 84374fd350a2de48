// The services beside the core that this build of the program does not
// carry yet: the video service's layout of a call's views inside a window the
// user interface owns (the video surfaces draw themselves inside the window
// instead).
//
// Each entry point answers as the absent service would: nothing starts, every
// question reports failure or "none", every command is refused. They are weak
// and sit in a library linked last; a service that lands replaces its entry
// points by deleting them here (a stand-in left beside a real service would
// win whenever the link order let it: `absent_services_check` fails then).
#include "LogicNeighbours.h"

#define ABSENT __attribute__((weak))

ABSENT void setDisplayLayout(void*, const chRect&, int) {}
