#pragma once
// The H.323 call service as the call core calls it: the service's flat
// functions, its parameter blocks and the ids of its events, from the
// service's own header, so the two sides share one layout of every record.
#include "h323_service.h"
