#pragma once
// The main window's top-level widget: the self-drawn frame (title bar, window
// buttons, the close rule of the call screens) with the program's name.
#include "ZRCustomWindow.h"

class RootFrameWindow : public ZRCustomWindow
{
public:
    RootFrameWindow();
};
