#pragma once
// The core's device-facing hardware layer as it stands on the desktop: there
// is no hardware watchdog, LED, fan or sensor, so these calls do nothing or
// answer fixed values.
#include "_chString.h"

// Arms the hardware watchdog to expire after nSeconds; nothing to arm here.
void hwFeedDog(int nSeconds);
// Closes the hardware watchdog; nothing to close here.
void hwCloseDog();

chReferenceStringT<char> hw_getHardwareVersion();
chReferenceStringT<char> hw_getSoftwareVersion();
int hw_getHardwareProfile();
void hw_systemReboot();
void hw_systemShutdown();
// -1: no sensor.
int hw_getTemperature();
int hw_getFanSpeed();
bool hw_setFanSpeed(int nSpeed);
void hw_OpenRedLedLamp();
void hw_OpenGreenLedLamp();
void hw_OpenYellowLedLamp();
void hw_CloseLedLamp();
void hw_FlickLedLamp(int nPeriod);
void hw_StopFlickLedLamp();
