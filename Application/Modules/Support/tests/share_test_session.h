#pragma once
// The share tests' X server (started by the test main) and its helpers.
#include "xvfb_session.h"

extern XvfbSession* shareSession;
