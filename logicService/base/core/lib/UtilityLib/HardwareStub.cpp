#include "HardwareStub.h"

void hwFeedDog(int)
{
}

void hwCloseDog()
{
}

chReferenceStringT<char> hw_getHardwareVersion()
{
    return chReferenceStringT<char>();
}

chReferenceStringT<char> hw_getSoftwareVersion()
{
    return chReferenceStringT<char>();
}

int hw_getHardwareProfile()
{
    return 0;
}

void hw_systemReboot()
{
}

void hw_systemShutdown()
{
}

int hw_getTemperature()
{
    return -1;
}

int hw_getFanSpeed()
{
    return -1;
}

bool hw_setFanSpeed(int)
{
    return true;
}

void hw_OpenRedLedLamp()
{
}

void hw_OpenGreenLedLamp()
{
}

void hw_OpenYellowLedLamp()
{
}

void hw_CloseLedLamp()
{
}

void hw_FlickLedLamp(int)
{
}

void hw_StopFlickLedLamp()
{
}
