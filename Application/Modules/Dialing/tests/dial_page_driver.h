#pragma once
// Opens the dial page and types into it as the page tests do. The search runs
// off the main thread: each step waits until the key's rows are shown.
#include <gtest/gtest.h>

#include <memory>

#include "ZRDialController.h"
#include "qt_pump.h"

struct DialPageDriver
{
    std::unique_ptr<ZRDialController> page;
    void open(int height = 700)
    {
        page = std::make_unique<ZRDialController>();
        page->view()->resize(360, height);
        page->view()->show();
        page->viewWillAppear();
        settle();
    }
    void settle() { ASSERT_TRUE(QT_PUMP_UNTIL(!page->searchPending())); }
    void type(const char* keys)
    {
        for (const char* k = keys; *k; ++k)
            page->showInputTextFieldWithText(QString(QLatin1Char(*k)));
        settle();
    }
};
