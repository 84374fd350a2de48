#include "ProgramEnd.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QThread>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
int s_signalPipe[2] = {-1, -1};
// The terminal's standard error while the output goes to /dev/null, else -1.
int s_terminal = -1;
QtMessageHandler s_previousHandler = nullptr;
std::function<void()> s_orderedStop;
std::atomic<bool> s_stopping{false};
std::atomic<void (*)()> s_signalHook{nullptr};

void onTerminationSignal(int)
{
    if (void (*hook)() = s_signalHook.load())
        hook();
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(s_signalPipe[1], &byte, 1);
}

bool onMainThread()
{
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

xcb_connection_t* xcbConnection()
{
    auto* x11 = qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The display is gone: the ordered stop, then the end, once.
[[noreturn]] void stopForLostDisplay()
{
    if (!s_stopping.exchange(true) && s_orderedStop)
        s_orderedStop();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

// Xlib's handler of a broken connection must not return (Xlib exits then).
int onXlibIOError(Display*)
{
    // On the main thread the stop runs now; when the stop itself touched the
    // display the process ends here, as the stop cannot go on.
    if (onMainThread())
        stopForLostDisplay();
    // Another thread waits: the ordered stop on the main thread ends the
    // process.
    for (;;)
        pause();
}

void routeMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (s_previousHandler != nullptr)
        s_previousHandler(type, context, text);
    if (s_terminal >= 0 && (type == QtCriticalMsg || type == QtFatalMsg))
    {
        const QByteArray line = text.toLocal8Bit() + '\n';
        [[maybe_unused]] const ssize_t n = write(s_terminal, line.constData(), size_t(line.size()));
    }
    // The toolkit's last word before it ends the process on a broken X
    // connection is a warning on the main thread: the ordered stop goes
    // first.
    if (type == QtWarningMsg && s_orderedStop && !s_stopping && onMainThread())
        if (xcb_connection_t* connection = xcbConnection();
            connection != nullptr && xcb_connection_has_error(connection))
            stopForLostDisplay();
}
} // namespace

void routeDiagnosticOutput(bool verbose)
{
    s_previousHandler = qInstallMessageHandler(routeMessage);
    if (verbose)
        return;
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0)
        return;
    s_terminal = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(nowhere, STDOUT_FILENO);
    dup2(nowhere, STDERR_FILENO);
    close(nowhere);
}

void endOnTerminationSignals(QApplication& app)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] const ssize_t n = read(s_signalPipe[0], &byte, 1);
        // Not quit(): that asks every window to close first, and the main
        // window refuses while a call runs.
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

void setTerminationSignalHook(void (*hook)())
{
    s_signalHook.store(hook);
}

void endOnDisplayLoss(std::function<void()> orderedStop)
{
    s_orderedStop = std::move(orderedStop);
    auto* x11 = qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 != nullptr && x11->display() != nullptr)
        XSetIOErrorHandler(onXlibIOError);
}
