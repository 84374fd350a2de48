#pragma once
// Puts the core's phone book, account and dial entry points into
// ZRPhoneBookSource::shared() (the program does so at start).
void installLivePhoneBookSource();
