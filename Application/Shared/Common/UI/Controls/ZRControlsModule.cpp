#include "ZRControlsModule.h"

#include "ZRCheckBox.h"
#include "ZRMultiHyperLinkLabel.h"
#include "ZRScrollView.h"
#include "ZRSecureTextField.h"
#include "ZRSideControlBar.h"
#include "ZRTextField.h"

#include <QPointer>

void ZRControlsModule::configure(ui::Injector& injector)
{
    injector.bindFactory<ZRTextField>([] { return new ZRTextField; });
    injector.bindFactory<ZRTextFieldView>([] { return new ZRTextFieldView; });
    injector.bindFactory<ZRSecureTextField>([] { return new ZRSecureTextField; });
    injector.bindFactory<ZRMultiHyperLinkLabel>([] { return new ZRMultiHyperLinkLabel; });
    injector.bindFactory<ZRCheckBox>([] { return new ZRCheckBox(0); });
    injector.bindFactory<ZRScrollView>([] { return new ZRScrollView; });
    // One bar for the whole run: every request yields the same bar while it
    // lives (the main window that takes it owns it).
    injector.bindFactory<ZRSideControlBar>([] {
        static QPointer<ZRSideControlBar> bar;
        if (!bar)
            bar = new ZRSideControlBar;
        return bar.data();
    });
}
