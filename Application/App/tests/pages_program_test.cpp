// The list pages in the real program on a private X screen, driven by
// xdotool: a contact added through the editor is stored, and after a
// restart the contacts page lists it.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>

#include <csignal>

#include "headless_session.h"
#include "qt_pump.h"

namespace
{
QRect geometryOf(const HeadlessSession& session, const QString& id)
{
    QRect r;
    for (const QString& line : session.run("xdotool", {"getwindowgeometry", "--shell", id}).split('\n'))
    {
        const QString key = line.section('=', 0, 0), value = line.section('=', 1);
        if (key == "X")
            r.moveLeft(value.toInt());
        else if (key == "Y")
            r.moveTop(value.toInt());
        else if (key == "WIDTH")
            r.setWidth(value.toInt());
        else if (key == "HEIGHT")
            r.setHeight(value.toInt());
    }
    return r;
}

bool isWhite(QRgb p)
{
    return qRed(p) > 250 && qGreen(p) > 250 && qBlue(p) > 250;
}

// The stored contact list under the session's data folder, empty when none.
QByteArray storedContacts(const HeadlessSession& session)
{
    QDirIterator it(session.path("home"), {"contact-list.xml"}, QDir::Files, QDirIterator::Subdirectories);
    if (!it.hasNext())
        return QByteArray();
    QFile file(it.next());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class Running
{
public:
    explicit Running(HeadlessSession& session) : m_session(session)
    {
        m_app.setProcessEnvironment(session.environment());
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(QStringLiteral(CONFCLIENT_PROGRAM), {});
        m_app.waitForStarted(10000);
    }
    ~Running()
    {
        if (m_app.state() != QProcess::NotRunning)
        {
            ::kill(static_cast<pid_t>(m_app.processId()), SIGTERM);
            m_app.waitForFinished(30000);
        }
    }
    // Waits for the drawn main window; its id and frame.
    ::testing::AssertionResult shown()
    {
        // The main window is the largest visible window of the program (its
        // floating tips are windows of their own).
        auto largest = [this] {
            m_frame = QRect();
            for (const QString& id : m_session.run("xdotool", {"search", "--onlyvisible", "--class", "confclient"}).split('\n'))
            {
                const QRect r = id.isEmpty() ? QRect() : geometryOf(m_session, id);
                if (r.width() * r.height() > m_frame.width() * m_frame.height())
                {
                    m_frame = r;
                    m_id = id;
                }
            }
            return m_frame.width() > 600;
        };
        if (!QT_PUMP_UNTIL(largest() || m_app.state() != QProcess::Running) || m_app.state() != QProcess::Running)
            return ::testing::AssertionFailure() << "no window: " << m_app.readAll().right(2000).toStdString();
        return ::testing::AssertionSuccess();
    }
    void click(int x, int y) const
    {
        m_session.run("xdotool", {"mousemove", QString::number(m_frame.x() + x), QString::number(m_frame.y() + y)});
        m_session.run("xdotool", {"click", "1"});
    }
    QImage grab(const QString& file) const { return m_session.grabWindow(m_id, file); }
    const QRect& frame() const { return m_frame; }
    QProcess& process() { return m_app; }

private:
    HeadlessSession& m_session;
    QProcess m_app;
    QString m_id;
    QRect m_frame;
};

// Places in the window: the side bar's contacts entry, the contacts page's
// add button, a point of the page column, the first row's icon.
const QPoint kDialEntry(32, 128);
const QPoint kContactsEntry(32, 236);
const QPoint kAddButton(274, 100);
const QPoint kPageColumn(150, 400);
const QRect kFirstRowIcon(84, 138, 20, 24);
} // namespace

TEST(ProgramPages, ContactAddedInTheEditorSurvivesARestart)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    const QString shot = session.path("shot.png");
    {
        Running app(session);
        ASSERT_TRUE(app.shown());
        QImage image;
        // The side bar is drawn once the fade-in is over: then the entry answers.
        ASSERT_TRUE(QT_PUMP_UNTIL((app.click(kContactsEntry.x(), kContactsEntry.y()),
                                   isWhite((image = app.grab(shot)).pixel(kPageColumn)))));
        app.click(kAddButton.x(), kAddButton.y());
        ASSERT_TRUE(QT_PUMP_UNTIL(!(image = app.grab(shot)).isNull() &&
                                  isWhite(image.pixel(image.width() / 2, image.height() / 2))))
            << "the editor over the window";
        session.run("xdotool", {"type", "--delay", "30", "Amy"});
        session.run("xdotool", {"key", "Tab"});
        session.run("xdotool", {"type", "--delay", "30", "5551"});
        session.run("xdotool", {"key", "Tab", "Tab", "space"});
        ASSERT_TRUE(QT_PUMP_UNTIL(storedContacts(session).contains("Amy")));
    }
    Running again(session);
    ASSERT_TRUE(again.shown());
    QImage image;
    ASSERT_TRUE(QT_PUMP_UNTIL((again.click(kContactsEntry.x(), kContactsEntry.y()),
                               isWhite((image = again.grab(shot)).pixel(kPageColumn)))));
    // The listed contact's icon is drawn in the first row. The page reads the
    // phone book when it is shown: until the core has loaded it, showing the
    // page again (from the dial page) reads it again.
    bool icon = false;
    ASSERT_TRUE(QT_PUMP_UNTIL(([&] {
        again.click(kDialEntry.x(), kDialEntry.y());
        again.click(kContactsEntry.x(), kContactsEntry.y());
        image = again.grab(shot);
        for (int y = kFirstRowIcon.top(); y <= kFirstRowIcon.bottom() && !icon; ++y)
            for (int x = kFirstRowIcon.left(); x <= kFirstRowIcon.right() && !icon; ++x)
                icon = qGray(image.pixel(x, y)) < 200;
        return icon;
    }())));
    image.save(QStringLiteral(CONFCLIENT_SHOT_DIR "/confclient-contacts.png"));
}
