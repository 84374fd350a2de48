#pragma once
// The in-call module over the running core.
#include "ZRCallBridge.h"

// Fills ZRCallBridge::shared() with the core's entry points and its call
// notifications.
void installCallBridge();

// Names the far end of a call from the phone book (the cloud directory too
// when asked), keyed by the far end's number; part of installCallBridge.
void installPhoneBookLookup();

// Observes the names on the core's notification centre; each post reaches
// the handler on the posting thread as a ZRCallNote. The result stops it.
std::function<void()> observeLogicCenter(const std::vector<std::string>& names, ZRCallBridge::NoteHandler handler);
