#include "Assembly.h"

#include <QLocale>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "ValidatorRules.h"
#include "ui/injector.h"

const QString inVaildString = QStringLiteral("~!@#$%^&*()_+{}[]:\"|;'?,/");
const QString inVaildNameString = QStringLiteral("~!@#$%^&*()_+{}[]:\"|;'?,./");

namespace
{
ui::DelegatePtr<ApplicationDelegate> s_delegate;

bool noneOf(const QVariant& value, const QString& refused)
{
    if (value.typeId() != QMetaType::QString)
        return false;
    const QString text = value.toString();
    bool failed = false;
    for (int i = 0; i < text.size(); ++i)
        if (ValidatorRules::containsString(refused, text.mid(i, 1)))
            failed = true;
    return !failed;
}
} // namespace

QString ZRDateFormatter::stringFromDate(const QDateTime& date) const
{
    return QLocale::system().toString(date.toLocalTime(), m_pattern);
}

ui::ControllerRegistry& Assembly::mainStoryboard()
{
    return ui::ControllerRegistry::shared();
}

RootWindowInterface* Assembly::rootWindowController()
{
    auto injector = ui::Injector::defaultInjector();
    std::shared_ptr<RootModuleRouter> router = injector ? injector->get<RootModuleRouter>() : nullptr;
    return router ? router->mainWindowInterface() : nullptr;
}

ui::ViewController* Assembly::rootViewController()
{
    auto* window = dynamic_cast<ui::WindowController*>(rootWindowController());
    return window ? window->contentViewController() : nullptr;
}

ApplicationDelegate* Assembly::getAppDelegate()
{
    return s_delegate.get();
}

void Assembly::setAppDelegate(ApplicationDelegate* delegate)
{
    s_delegate = delegate;
}

std::unique_ptr<ui::ViewController> Assembly::getTalkInfoVCWithBlock(std::function<void()> block)
{
    auto controller = mainStoryboard().instantiateAs<ui::ViewController>(QStringLiteral("ZRTalkInfoVC"));
    if (auto* panel = dynamic_cast<TalkInfoPanel*>(controller.get()))
    {
        if (s_delegate)
            panel->setCallInfo(s_delegate->iCallID, s_delegate->callType);
        panel->setMissBlock(std::move(block));
        controller->view()->setStyleSheet(QStringLiteral("background: white;"));
    }
    return controller;
}

std::unique_ptr<ZRDateFormatter> Assembly::dateFormatter()
{
    return std::make_unique<ZRDateFormatter>(QStringLiteral("yyyy/MM/dd"));
}

std::unique_ptr<ZRDateFormatter> Assembly::dateTimeFormatter()
{
    return std::make_unique<ZRDateFormatter>(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

namespace
{
// Why a call failed before it was set up, by the final answer it got (SIP
// status codes; the H.323 service reports its own end codes, below 400).
// Empty: the far end ended the attempt itself (or no code tells more).
QString failureDetail(int finishCode)
{
    switch (finishCode)
    {
    case 486:
    case 600:
        return QStringLiteral(UI_TEXT_KEY("The other party is busy"));
    case 603:
    case 607:
        return QStringLiteral(UI_TEXT_KEY("The far end declined the call"));
    case 404:
    case 604:
        return QStringLiteral(UI_TEXT_KEY("The number was not found"));
    case 488:
    case 606:
        return QStringLiteral(UI_TEXT_KEY("No audio or video format in common with the other party"));
    case 408:
    case 480:
    case 504:
        return QStringLiteral(UI_TEXT_KEY("The other party cannot be reached"));
    case 503:
        // A server on the way (most often our own proxy) cannot serve the
        // call now: nothing is known of the other party.
        return QStringLiteral(UI_TEXT_KEY("The server is unavailable (503 Service Unavailable)"));
    case 401:
    case 403:
    case 407:
        return QStringLiteral(UI_TEXT_KEY("Wrong account name or password"));
    default:
        return QString();
    }
}

// The standard meaning (RFC 3261) of a final answer no detail above names;
// for a code it does not list, that of the code's class.
const char* standardMeaning(int finishCode)
{
    static const struct
    {
        int code;
        const char* meaning;
    } kMeanings[] = {
        {400, UI_TEXT_KEY("Bad Request")},
        {402, UI_TEXT_KEY("Payment Required")},
        {405, UI_TEXT_KEY("Method Not Allowed")},
        {406, UI_TEXT_KEY("Not Acceptable")},
        {410, UI_TEXT_KEY("Gone")},
        {413, UI_TEXT_KEY("Request Entity Too Large")},
        {414, UI_TEXT_KEY("Request-URI Too Long")},
        {415, UI_TEXT_KEY("Unsupported Media Type")},
        {416, UI_TEXT_KEY("Unsupported URI Scheme")},
        {420, UI_TEXT_KEY("Bad Extension")},
        {421, UI_TEXT_KEY("Extension Required")},
        {423, UI_TEXT_KEY("Interval Too Brief")},
        {481, UI_TEXT_KEY("Call/Transaction Does Not Exist")},
        {482, UI_TEXT_KEY("Loop Detected")},
        {483, UI_TEXT_KEY("Too Many Hops")},
        {484, UI_TEXT_KEY("Address Incomplete")},
        {485, UI_TEXT_KEY("Ambiguous")},
        {491, UI_TEXT_KEY("Request Pending")},
        {493, UI_TEXT_KEY("Undecipherable")},
        {500, UI_TEXT_KEY("Server Internal Error")},
        {501, UI_TEXT_KEY("Not Implemented")},
        {502, UI_TEXT_KEY("Bad Gateway")},
        {505, UI_TEXT_KEY("Version Not Supported")},
        {513, UI_TEXT_KEY("Message Too Large")},
    };
    for (const auto& m : kMeanings)
        if (m.code == finishCode)
            return m.meaning;
    if (finishCode >= 600)
        return UI_TEXT_KEY("Global Failure");
    if (finishCode >= 500)
        return UI_TEXT_KEY("Server Failure");
    return UI_TEXT_KEY("Request Failure");
}
} // namespace

std::optional<QVariantMap> Assembly::getCallFinishText(int code, int finishCode)
{
    QString result, detail;
    int refusal = 0; // a final answer shown as its code and meaning
    switch (code)
    {
    case kFinishEstablished:
        result = UI_TEXT_KEY("Call Finished");
        break;
    case kFinishFailed:
        detail = failureDetail(finishCode);
        // Other refusals (4xx to 6xx but a cancel) are failures
        // too: only the far end's own end reads as cleared by it. Their
        // detail is the code with its standard meaning.
        if (!detail.isEmpty())
            result = UI_TEXT_KEY("Call Failed");
        else if (finishCode >= 400 && finishCode < 700 && finishCode != 487)
            result = UI_TEXT_KEY("Call Failed"), refusal = finishCode;
        else
            result = UI_TEXT_KEY("Remote endpoint application cleared call");
        break;
    case kFinishLocalIncoming:
    case kFinishLocalOutgoing:
    case kFinishFlagged:
        result = UI_TEXT_KEY("Local ends up the session");
        break;
    case kFinishNoProtocol:
        result = UI_TEXT_KEY("Call Failed"), detail = UI_TEXT_KEY("Unknown protocol");
        break;
    case kFinishNoAccount:
        result = UI_TEXT_KEY("Call Failed"), detail = UI_TEXT_KEY("Usable account");
        break;
    case kFinishNoNetwork:
        result = UI_TEXT_KEY("Call Failed"), detail = UI_TEXT_KEY("Network unavailable");
        break;
    case kFinishCallFailed:
        result = UI_TEXT_KEY("Call Failed");
        break;
    default:
        break;
    }
    if (result.isEmpty())
        return std::nullopt;
    QVariantMap record;
    record.insert("ReultText", _getLocalizeSting(result));
    if (refusal)
        record.insert("DetailText",
                      _getLocalizeSting(QStringLiteral(UI_TEXT_KEY("The call was refused: %1 %2")))
                          .arg(refusal)
                          .arg(_getLocalizeSting(QString::fromLatin1(standardMeaning(refusal)))));
    else if (!detail.isEmpty())
        record.insert("DetailText", _getLocalizeSting(detail));
    return record;
}

bool Assembly::checkIfValidString(const QVariant& value)
{
    return noneOf(value, inVaildString);
}

bool Assembly::checkIfValidNameString(const QVariant& value)
{
    return noneOf(value, inVaildNameString);
}
