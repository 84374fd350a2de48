#pragma once
// Puts the phone book's entry points (contactInterface.h: searches,
// conversions, matching, contact and call-log changes) into the pages'
// table; the program adds the accounts, settings and calls on top
// (installLivePhoneBookSource).
#include "ZRPhoneBookSource.h"

void installPhoneBookEntries(ZRPhoneBookSource& table);
