// A new user without a mouse: from an empty profile, the SIP account set up
// through Settings, a call placed from the dial pad, muted and hung up, a
// call from baresip answered and hung up, with keys only (xdotool key and
// type; the pointer never moves), and what a screen reader is told on the
// way, read from the AT-SPI events it would get. Return on each side-bar
// button opens its page; the question boxes and the contact form keep the
// keyboard and take Escape. And what the first screen shows: the dial page
// at once, and the device notice covering none of the page's controls, in
// English and in Chinese.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

#include "first_call_session.h"

using namespace firstCall;

namespace
{
// A showing node of the accessible tree with its place on the screen.
struct Box
{
    QString role;
    QString name;
    QRect rect;
    QString path; // child indexes from the application, dot-separated
};

// What a screen reader hears, from the program's AT-SPI events as they come
// (atspi_events.py): the notifications that showed and the controls that
// took the focus.
class Heard
{
public:
    ~Heard()
    {
        m_p.kill();
        m_p.waitForFinished(5000);
    }
    ::testing::AssertionResult start(const QProcessEnvironment& env)
    {
        m_p.setProcessEnvironment(env);
        m_p.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(ATSPI_EVENTS), QStringLiteral("confclient")});
        if (!m_p.waitForStarted(10000) ||
            !QT_PUMP_UNTIL(lines().contains("ready") || m_p.state() != QProcess::Running))
            return ::testing::AssertionFailure()
                   << "no event listener: " << m_p.readAllStandardError().toStdString();
        return ::testing::AssertionSuccess();
    }
    QStringList lines()
    {
        m_out += m_p.readAllStandardOutput();
        return QString::fromUtf8(m_out).split('\n', Qt::SkipEmptyParts);
    }
    // The lines of one kind so far ("notification", "focus", "value"),
    // without the kind, in order.
    QStringList of(const QString& kind)
    {
        QStringList out;
        for (const QString& line : lines())
            if (line.startsWith(kind + '\t'))
                out << line.section('\t', 1);
        return out;
    }
    // The texts of the notifications so far, in order.
    QStringList told() { return of("notification"); }
    // Whether that text was told after the first `from` notifications.
    bool toldSince(qsizetype from, const QString& text) { return told().mid(from).contains(text); }
    // The first notification after `from` that starts with the text (empty if none).
    QString toldStartingWith(qsizetype from, const QString& start)
    {
        for (const QString& t : told().mid(from))
            if (t.startsWith(start))
                return t;
        return QString();
    }
    // The controls that took the focus, "ROLE\tNAME", in order.
    QStringList focusedControls() { return of("focus"); }
    // The values controls reported, "ROLE\tNAME\tVALUE", in order.
    QStringList values() { return of("value"); }
    std::string dump() { return lines().join('\n').toStdString(); }

private:
    QProcess m_p;
    QByteArray m_out;
};

// The bar's controls in an audio call, in Tab order.
const QStringList kBarControls{"Volume", "Mute", "End Call", "DTMF", "More"};

class KeyboardOnly : public Session
{
protected:
    // The nodes in the focused state: "role\tname", one a line.
    QStringList focused() const { return atspi({"focused"}).split('\n', Qt::SkipEmptyParts); }
    // The states of the first showing node of that name.
    QStringList states(const QString& name) const
    {
        return atspi({"states", name}).split('\n', Qt::SkipEmptyParts);
    }

    // Tab (or Shift+Tab) until the named control has the focus.
    ::testing::AssertionResult tabTo(const QString& name, const QString& role, bool backwards = false)
    {
        const QString wanted = role + "\t" + name;
        const auto reached = [&](const QStringList& focus) {
            if (!role.isEmpty())
                return focus.contains(wanted);
            for (const QString& f : focus)
                if (f.endsWith("\t" + name))
                    return true;
            return false;
        };
        QStringList seen;
        QStringList now = focused();
        for (int i = 0; i < 80 && running(); ++i)
        {
            if (reached(now))
                return ::testing::AssertionSuccess();
            seen << now.join(" | ");
            key(backwards ? "shift+Tab" : "Tab");
            // The next key only once this Tab has moved the focus: a Tab still
            // queued when the target shows focused would carry the following
            // press past it.
            QStringList after = focused();
            for (int j = 0; j < 50 && after == now && running(); ++j)
                after = focused();
            now = after;
        }
        return ::testing::AssertionFailure() << "Tab never reached " << role.toStdString() << " \""
                                             << name.toStdString() << "\"; focus went through:\n"
                                             << seen.join('\n').toStdString();
    }
    // Tab to the control and press Return on it.
    ::testing::AssertionResult press(const QString& name, const QString& role = "push button")
    {
        if (::testing::AssertionResult reached = tabTo(name, role); !reached)
            return reached;
        key("Return");
        return ::testing::AssertionSuccess();
    }
    // Tab to the field, replace its text by typing.
    ::testing::AssertionResult typeAt(const QString& name, const QString& value, const QString& role = "text")
    {
        if (::testing::AssertionResult reached = tabTo(name, role); !reached)
            return reached;
        key("ctrl+a");
        key("BackSpace");
        m_desktop.run("xdotool", {"type", "--delay", "40", value});
        return ::testing::AssertionSuccess();
    }

    std::vector<Box> boxes() const
    {
        std::vector<Box> out;
        for (const QString& line : atspi({"boxes"}).split('\n', Qt::SkipEmptyParts))
        {
            const QStringList f = line.split('\t');
            if (f.size() != 4)
                continue;
            const QStringList r = f[2].split(' ');
            if (r.size() == 4)
                out.push_back(
                    {f[0], f[1], QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()), f[3]});
        }
        return out;
    }

    // The device notice (its name is its text) on the screen, if it shows
    // (not a control named by the word alone, as the camera's switch is).
    std::optional<Box> notice(const QString& word) const
    {
        for (const Box& b : boxes())
            if (b.name.contains(word) && b.name != word && b.rect.isValid() && b.role != "label" &&
                b.role != "text")
                return b;
        return std::nullopt;
    }

    // Every control that shows and overlaps the notice, other than the
    // notice's own parts and the containers it lies in.
    QStringList coveredBy(const Box& bar) const
    {
        static const QStringList controls{"push button", "label",       "text",          "password text",
                                          "list item",   "check box",   "radio button",  "combo box",
                                          "table cell",  "spin button", "toggle button", "slider"};
        QStringList out;
        const std::vector<Box> all = boxes();
        std::map<QString, QRect> byPath;
        for (const Box& b : all)
            byPath[b.path] = b.rect;
        for (const Box& b : all)
        {
            const bool inside = b.path.startsWith(bar.path + ".") || b.path == bar.path;
            if (inside || !controls.contains(b.role) || !b.rect.isValid())
                continue;
            // What shows of it: a row scrolled out of its list is clipped
            // by the list (and the page) around it.
            QRect seen = b.rect;
            for (QString up = b.path.section('.', 0, -2); up.contains('.'); up = up.section('.', 0, -2))
                if (byPath.count(up) && byPath[up].isValid())
                    seen &= byPath[up];
            if (!seen.intersects(bar.rect))
                continue;
            out << QStringLiteral("%1 '%2' at %3,%4 %5x%6")
                       .arg(b.role, b.name)
                       .arg(b.rect.x())
                       .arg(b.rect.y())
                       .arg(b.rect.width())
                       .arg(b.rect.height());
        }
        return out;
    }

    // The profile chose Chinese before this start.
    void chooseChinese()
    {
        const QString defaults = m_desktop.path("home/config/confclient/defaults.ini");
        QDir().mkpath(QFileInfo(defaults).absolutePath());
        ASSERT_TRUE(writeFile(defaults, "[General]\nLanguage=zh-Hans\nLanguageInitialized=true\n"));
    }

    // The first screen in one language: the dial page shows without a
    // click, the notice names the missing camera and covers nothing on the
    // dial page nor on the SIP page.
    void firstScreen(const QString& dial, const QString& call, const QString& callLog,
                     const QString& settings, const QString& sip, const QString& sipMark,
                     const QString& cameraWord, const char* code)
    {
        ASSERT_NO_FATAL_FAILURE(startProgram(settings));
        ASSERT_TRUE(QT_PUMP_UNTIL(find(call, "push button").isValid() || !running()))
            << "no dial page at start:\n"
            << atspi({"dump"}).left(6000).toStdString();
        EXPECT_TRUE(find(dial, "push button").isValid());
        // This desktop has no camera: the notice comes once the core is up.
        std::optional<Box> bar;
        ASSERT_TRUE(QT_PUMP_UNTIL((bar = notice(cameraWord)).has_value() || !running()))
            << atspi({"dump"}).left(6000).toStdString();
        shot(QStringLiteral("%1-first-screen").arg(code));
        EXPECT_EQ(coveredBy(*bar).join('\n').toStdString(), "") << "on the dial page";
        // At the smallest size the window takes, too.
        const QRect full = find("confclient", "filler");
        m_desktop.run("xdotool", {"windowsize", m_window, "600", "400"});
        ASSERT_TRUE(QT_PUMP_UNTIL(find("confclient", "filler").height() < full.height() || !running()));
        ASSERT_TRUE((bar = notice(cameraWord)).has_value());
        shot(QStringLiteral("%1-first-screen-smallest").arg(code));
        EXPECT_EQ(coveredBy(*bar).join('\n').toStdString(), "")
            << "on the dial page at " << find("confclient", "filler").height() << " high";
        // The page itself ends above the notice (its rows, "No Records" among them, with it).
        QRect page;
        for (const Box& b : boxes())
            if (b.name == dial && b.role != "push button")
                page = b.rect;
        EXPECT_TRUE(page.isValid());
        EXPECT_LT(page.bottom(), bar->rect.top())
            << "the dial page runs under the notice " << bar->role.toStdString() << " '"
            << bar->name.toStdString() << "' at " << bar->rect.y();
        m_desktop.run("xdotool", {"windowsize", m_window, QString::number(full.width()),
                                  QString::number(full.height())});
        ASSERT_TRUE(QT_PUMP_UNTIL(find("confclient", "filler") == full || !running()));

        // The empty Call Log opened by the pointer: no focus ring anywhere
        // (none around the notice's close spot, which the focus may reach).
        ASSERT_TRUE(click(callLog, "push button"));
        ASSERT_TRUE(QT_PUMP_UNTIL(find(callLog, "list").isValid() || !running()));
        const QImage picture = shot(QStringLiteral("%1-call-log-by-pointer").arg(code));
        int ringPixels = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                ringPixels += QColor(picture.pixel(x, y)) == QColor(0x1a, 0x73, 0xe8);
        EXPECT_EQ(ringPixels, 0) << "a focus ring after a click; the focus on "
                                 << focused().join(" | ").toStdString();

        ASSERT_TRUE(click(settings, "push button"));
        ASSERT_TRUE(click(sip, "list item"));
        ASSERT_TRUE(QT_PUMP_UNTIL(find(sipMark, "label").isValid() || !running()))
            << atspi({"dump"}).left(6000).toStdString();
        ASSERT_TRUE((bar = notice(cameraWord)).has_value());
        shot(QStringLiteral("%1-sip-page").arg(code));
        EXPECT_EQ(coveredBy(*bar).join('\n').toStdString(), "") << "on the SIP page";
    }
};
} // namespace

TEST_F(KeyboardOnly, AccountCallsAndAnswerWithKeysOnly)
{
    ASSERT_NO_FATAL_FAILURE(startBaresip(false, "manual"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    Heard heard;
    ASSERT_TRUE(heard.start(m_desktop.environment()));
    shot("first-screen");
    // The window has the keyboard; the pointer stays where it is.
    ASSERT_TRUE(press("Settings"));
    ASSERT_TRUE(tabTo("Settings", "list"));
    // Down walks the list; the highlighted row's page opens.
    for (int i = 0; i < 12 && !find("User Name", "text").isValid(); ++i)
        key("Down");
    ASSERT_TRUE(QT_PUMP_UNTIL(find("User Name", "text").isValid() || !running()))
        << "Down on the settings list opened no SIP page:\n"
        << atspi({"dump"}).left(6000).toStdString();
    shot("sip-page");
    // A check box is heard as one, with its state; Space flips it and the
    // new state is heard. The account is left enabled.
    ASSERT_TRUE(tabTo("Enable SIP account", "check box"));
    const QStringList before = states("Enable SIP account");
    key("space");
    ASSERT_TRUE(QT_PUMP_UNTIL(states("Enable SIP account").contains("checked") != before.contains("checked")))
        << states("Enable SIP account").join(',').toStdString();
    if (!states("Enable SIP account").contains("checked"))
    {
        key("space");
        ASSERT_TRUE(QT_PUMP_UNTIL(states("Enable SIP account").contains("checked")));
    }
    ASSERT_TRUE(typeAt("User Name", kUser));
    ASSERT_TRUE(typeAt("Register Name", kUser));
    ASSERT_TRUE(typeAt("Password", kPassword, "password text"));
    ASSERT_TRUE(typeAt("Server", host()));
    ASSERT_TRUE(typeAt("Port", QString::number(kRegistrarPort)));
    shot("sip-page-typed");
    // Save: the button goes once it has saved, and the focus stays on the
    // page, on its control before the button ("Advanced"), not on the side bar.
    ASSERT_TRUE(press("Save changes"));
    ASSERT_TRUE(QT_PUMP_UNTIL(find("Registered", "label").isValid() || !running()))
        << programLog().right(3000).toStdString();
    EXPECT_TRUE(QT_PUMP_UNTIL(!find("Save changes", "push button").isValid() || !running()));
    EXPECT_TRUE(QT_PUMP_UNTIL(focused().contains("push button\tAdvanced") || !running()))
        << "after Save: " << focused().join(" | ").toStdString();
    shot("registered");
    // The registration is told, wherever the focus is.
    EXPECT_TRUE(QT_PUMP_UNTIL(heard.told().contains("SIP: Registered") || !running())) << heard.dump();
    const QString config = m_desktop.environment().value("XDG_DATA_HOME") + "/confclient/config/";
    ASSERT_TRUE(
        QT_PUMP_UNTIL(sipPeers::registeredWithSettledConfiguration(programLog(), config) || !running()));

    // The dial page, the number on the pad's keys, Call.
    ASSERT_TRUE(press("Dial"));
    ASSERT_TRUE(QT_PUMP_UNTIL(find("Call", "push button").isValid() || !running()));
    // Each digit is seen in the field before the next key is sought, as a
    // person checks what the pad typed: a key press lost or sent to another
    // control fails at its own digit, with where the focus was.
    QString typed;
    for (QChar digit : QString::fromLatin1(kBaresipUser))
    {
        ASSERT_TRUE(press(QString(digit)));
        typed += digit;
        ASSERT_TRUE(QT_PUMP_UNTIL(text("Number", "text") == typed || !running()))
            << "after " << typed.toStdString() << ": " << text("Number", "text").toStdString() << "; focus "
            << focused().join(" | ").toStdString();
    }
    ASSERT_TRUE(QT_PUMP_UNTIL(text("Number", "text") == kBaresipUser))
        << text("Number", "text").toStdString();
    shot("dial-pad-number");
    qsizetype mark = heard.told().size();
    ASSERT_TRUE(press("Call"));
    ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_INCOMING") == 1 || !running())) << "no call at baresip";
    // The outgoing screen is told, and its one action has the focus.
    EXPECT_TRUE(
        QT_PUMP_UNTIL(heard.toldSince(mark, QStringLiteral("Calling…, %1").arg(kBaresipUser)) || !running()))
        << heard.dump();
    EXPECT_TRUE(QT_PUMP_UNTIL(focused().contains("push button\tHang Up") || !running()))
        << focused().join(" | ").toStdString();
    mark = heard.told().size();
    m_bsCtrl.send("accept", "");
    ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_ESTABLISHED") == 1 || m_bsCtrl.count("CALL_CLOSED") > 0 ||
                              !running()));
    ASSERT_EQ(m_bsCtrl.count("CALL_ESTABLISHED"), 1)
        << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString();
    EXPECT_TRUE(QT_PUMP_UNTIL(
        heard.toldSince(mark,
                        QStringLiteral("In Call, %1. Press F6 for the call controls").arg(kBaresipUser)) ||
        !running()))
        << heard.dump();
    shot("talking");

    // The focus went from the call screen to the bar, and the bar stays
    // while the keyboard rests there, well past the 3 s it hides after.
    const auto onBar = [this] {
        for (const QString& f : focused())
            if (kBarControls.contains(f.section('\t', 1)))
                return true;
        return false;
    };
    ASSERT_TRUE(QT_PUMP_UNTIL(onBar() || !running())) << focused().join(" | ").toStdString();
    for (const auto since = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - since < std::chrono::seconds(5);)
        ASSERT_TRUE(find("End Call", "push button").isValid()) << "the bar hid with the focus on it";
    shot("bar-kept-with-the-focus");

    // Mute and unmute by keys: baresip stops and starts hearing our tone.
    Listener ear;
    ASSERT_TRUE(ear.start(m_pulse.server(), "bsspk"));
    ASSERT_TRUE(QT_PUMP_UNTIL(ear.share(kProgramTone) > 0.5 || !running()))
        << "the program's tone at baresip before the mute: " << ear.share(kProgramTone);
    ASSERT_TRUE(tabTo("Mute", QString()));
    key("space");
    EXPECT_TRUE(QT_PUMP_UNTIL(states("Mute").contains("checked") || !running()))
        << states("Mute").join(',').toStdString();
    EXPECT_TRUE(QT_PUMP_UNTIL(ear.share(kProgramTone) < 0.1 || !running()))
        << "muted, baresip still hears the tone: " << ear.share(kProgramTone);
    shot("muted");
    key("space");
    EXPECT_TRUE(QT_PUMP_UNTIL(ear.share(kProgramTone) > 0.5 || !running()))
        << "unmuted, baresip hears nothing: " << ear.share(kProgramTone);

    // The pop-ups by keys: each takes the focus on its first control and is
    // told by its title; Escape closes it and gives the focus back to its
    // button, Tab and Shift+Tab leave it.
    // (Not its button, nor the notification that told its title.)
    const auto popupShown = [this](const QString& name) {
        for (const Box& b : boxes())
            if (b.name == name && b.role != "push button" && b.role != "notification" && b.rect.isValid())
                return true;
        return false;
    };
    const auto focusOn = [this](const QString& control) {
        return QT_PUMP_UNTIL(focused().contains(control) || !running());
    };
    // The keys close the pop-up and the focus goes to that control.
    const auto leaveBy = [&](const QString& keys, const QString& popup, const QString& to) {
        key(keys);
        EXPECT_TRUE(focusOn(to)) << keys.toStdString() << ": " << focused().join(" | ").toStdString();
        EXPECT_TRUE(QT_PUMP_UNTIL(!popupShown(popup) || !running()))
            << keys.toStdString() << " left " << popup.toStdString() << " open";
    };
    // The pad shows one more "#" key (whatever else shows one).
    const auto hashKeys = [this] {
        const std::vector<Box> all = boxes();
        return std::count_if(all.begin(), all.end(),
                             [](const Box& b) { return b.name == "#" && b.role == "push button"; });
    };
    const auto hashKeysBefore = hashKeys();
    mark = heard.told().size();
    ASSERT_TRUE(press("DTMF"));
    ASSERT_TRUE(QT_PUMP_UNTIL(hashKeys() > hashKeysBefore || !running()));
    // The characters typed, each its own tone at baresip: "#" and "*" with
    // Shift, "*" of the keypad.
    m_desktop.run("xdotool", {"type", "--delay", "80", "1#*"});
    key("KP_Multiply");
    const auto tones = [this] { return m_bsCtrl.params("CALL_DTMF_START").join(""); };
    EXPECT_TRUE(QT_PUMP_UNTIL(tones().size() >= 4 || !running())) << tones().toStdString();
    EXPECT_EQ(tones().toStdString(), "1#**");
    fprintf(stderr, "typed 1 # * keypad-*: baresip received \"%s\"\n", tones().toStdString().c_str());
    EXPECT_TRUE(focusOn("push button\t1")) << focused().join(" | ").toStdString();
    EXPECT_TRUE(QT_PUMP_UNTIL(heard.toldSince(mark, "DTMF") || !running())) << heard.dump();
    shot("dtmf-pad-typed");
    leaveBy("Escape", "DTMF", "push button\tDTMF");
    key("Return");
    ASSERT_TRUE(focusOn("push button\t1")) << focused().join(" | ").toStdString();
    leaveBy("Tab", "DTMF", "push button\tMore");

    // Volume: the slider moves by the arrows and Page Down, and says so.
    mark = heard.told().size();
    ASSERT_TRUE(tabTo("Volume", "push button", true));
    key("Return");
    ASSERT_TRUE(focusOn("slider\tVolume")) << focused().join(" | ").toStdString();
    EXPECT_TRUE(QT_PUMP_UNTIL(heard.toldSince(mark, "Volume") || !running())) << heard.dump();
    const int volume = atspi({"value", "Volume", "slider"}).toInt();
    ASSERT_GE(volume, 11) << atspi({"value", "Volume", "slider"}).toStdString();
    key("Down");
    key("Page_Down");
    const QString reported = QStringLiteral("slider\tVolume\t%1").arg(volume - 11);
    EXPECT_TRUE(QT_PUMP_UNTIL(heard.values().contains(reported) || !running()))
        << "from " << volume << ": " << heard.values().join(", ").toStdString();
    EXPECT_EQ(atspi({"value", "Volume", "slider"}).toInt(), volume - 11);
    fprintf(stderr, "the volume from %d by Down and Page Down, as told: %s\n", volume,
            heard.values().join(", ").toStdString().c_str());
    shot("volume-by-keys");
    leaveBy("Escape", "Volume", "push button\tVolume");

    // More: its first item has the focus; Shift+Tab goes back to its button.
    mark = heard.told().size();
    ASSERT_TRUE(press("More"));
    ASSERT_TRUE(focusOn("push button\tDevice")) << focused().join(" | ").toStdString();
    EXPECT_TRUE(QT_PUMP_UNTIL(heard.toldSince(mark, "More") || !running())) << heard.dump();
    shot("more-by-keys");
    leaveBy("shift+Tab", "More", "push button\tMore");

    // F6 gives the focus back and takes it again to the bar's first control.
    key("F6");
    ASSERT_TRUE(QT_PUMP_UNTIL(!onBar() || !running())) << focused().join(" | ").toStdString();
    key("F6");
    ASSERT_TRUE(QT_PUMP_UNTIL(focused().contains("push button\tVolume") || !running()))
        << focused().join(" | ").toStdString();
    mark = heard.told().size();
    ASSERT_TRUE(press("End Call"));
    ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_CLOSED") == 1 || !running()));
    EXPECT_TRUE(QT_PUMP_UNTIL(!heard.toldStartingWith(mark, "Call Finished. Call Duration: ").isEmpty() ||
                              !running()))
        << heard.dump();
    shot("hung-up");

    // baresip calls: who calls is told, Answer has the focus at once (no
    // Tab), Return answers.
    ASSERT_TRUE(QT_PUMP_UNTIL(find("Settings", "push button").isValid() || !running()));
    mark = heard.told().size();
    const qsizetype focusMark = heard.focusedControls().size();
    m_bsCtrl.send("dial", QStringLiteral("sip:%1@%2").arg(kUser, registrar()));
    ASSERT_TRUE(QT_PUMP_UNTIL(find("Answer").isValid() || m_bsCtrl.count("CALL_CLOSED") > 1 || !running()));
    shot("incoming");
    QString incoming;
    EXPECT_TRUE(
        QT_PUMP_UNTIL(!(incoming = heard.toldStartingWith(mark, "Incoming Call, ")).isEmpty() || !running()))
        << heard.dump();
    EXPECT_TRUE(incoming.endsWith(QStringLiteral(", %1").arg(kBaresipUser)) ||
                incoming == QStringLiteral("Incoming Call, %1").arg(kBaresipUser))
        << incoming.toStdString();
    ASSERT_TRUE(QT_PUMP_UNTIL(focused().contains("push button\tAnswer") || !running()))
        << focused().join(" | ").toStdString() << "\nheard:\n"
        << heard.dump();
    EXPECT_FALSE(heard.focusedControls().mid(focusMark).contains("push button\tDismiss notice"))
        << heard.dump();
    mark = heard.told().size();
    key("Return");
    ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_ESTABLISHED") == 2 || m_bsCtrl.count("CALL_CLOSED") > 1 ||
                              !running()));
    ASSERT_EQ(m_bsCtrl.count("CALL_ESTABLISHED"), 2)
        << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString();
    EXPECT_TRUE(QT_PUMP_UNTIL(!heard.toldStartingWith(mark, "In Call, ").isEmpty() || !running()))
        << heard.dump();
    shot("answered");
    // The far end holds: told.
    mark = heard.told().size();
    m_bsCtrl.send("hold", "");
    EXPECT_TRUE(
        QT_PUMP_UNTIL(heard.toldSince(mark, "The other party has put the call on hold") || !running()))
        << heard.dump();
    // Closing the window in a call asks first; the question has the
    // keyboard: "No" has the focus, Tab goes round its two answers only,
    // Escape is "No" and the call goes on.
    key("ctrl+q");
    ASSERT_TRUE(QT_PUMP_UNTIL(find("End the call?", "label").isValid() || !running()))
        << atspi({"dump"}).left(6000).toStdString();
    ASSERT_TRUE(QT_PUMP_UNTIL(focused().contains("push button\tNo") || !running()))
        << focused().join(" | ").toStdString();
    shot("close-question");
    QStringList round;
    for (int i = 0; i < 4; ++i)
    {
        const QStringList now = focused();
        key("Tab");
        ASSERT_TRUE(QT_PUMP_UNTIL(focused() != now || !running()))
            << "Tab moved nothing from " << now.join(" | ").toStdString();
        round << focused().join(" | ");
    }
    EXPECT_EQ(round.join(", ").toStdString(),
              "push button\tYes, push button\tNo, push button\tYes, push button\tNo");
    key("Escape");
    ASSERT_TRUE(QT_PUMP_UNTIL(!find("End the call?", "label").isValid() || !running()));
    EXPECT_TRUE(running());
    EXPECT_EQ(m_bsCtrl.count("CALL_CLOSED"), 1) << "Escape ended the call";
    ASSERT_TRUE(press("End Call"));
    ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_CLOSED") == 2 || !running()));
    shot("answered-hung-up");
    fprintf(stderr, "what a screen reader was told:\n%s\n", heard.told().join('\n').toStdString().c_str());
}

// With "bob" in the dial page's Number field, Return on each side-bar
// button opens its page as Space does (no call), and the page takes the
// focus on a control a screen reader can name.
TEST_F(KeyboardOnly, ReturnOnEachSideBarButtonOpensItsPage)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(typeAt("Number", "bob"));
    const struct
    {
        const char* button;
        const char* mark; // a control only that page shows
        const char* role;
    } pages[] = {
        {"Contacts", "New Contact", "push button"},
        {"Call Log", "Call Log", "list"},
        {"Settings", "Settings", "list"},
        {"Dial", "Call", "push button"},
    };
    for (const auto& page : pages)
    {
        SCOPED_TRACE(page.button);
        ASSERT_TRUE(tabTo(page.button, "push button"));
        key("Return");
        EXPECT_TRUE(QT_PUMP_UNTIL(find(page.mark, page.role).isValid() || !running()))
            << atspi({"dump"}).left(6000).toStdString();
        // The focus followed into the page, on a named control.
        QStringList focus;
        EXPECT_TRUE(QT_PUMP_UNTIL(
            (!(focus = focused()).isEmpty() && !focus.contains("push button\t" + QString(page.button))) ||
            !running()))
            << focus.join(" | ").toStdString();
        for (const QString& f : focus)
            EXPECT_FALSE(f.section('\t', 1).isEmpty())
                << "a control without a name has the focus: " << f.toStdString();
        shot(QStringLiteral("return-on-%1").arg(page.button).replace(' ', '-'));
        EXPECT_FALSE(programLog().contains("handleOutCallEvents")) << "Return placed a call";
        EXPECT_FALSE(find("Hang Up", "push button").isValid()) << "Return placed a call";
    }
}

// Each settings page's first Tab stop, the first control after the list,
// is a named control. Return on the side bar's Settings while the list
// shows does what a second click does (the page beside the list closes),
// and says so; Return on the list's row opens that page again.
TEST_F(KeyboardOnly, EachSettingsPageStartsOnANamedControl)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    Heard heard;
    ASSERT_TRUE(heard.start(m_desktop.environment()));
    ASSERT_TRUE(press("Settings"));
    ASSERT_TRUE(tabTo("Settings", "list"));
    key("Home");
    const QStringList rows{"Regular",  "Call Features", "Cloud",   "H.323",       "SIP",
                           "SIP Call", "Device",        "Network", "Diagnostics", "About"};
    for (int i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(rows[i].toStdString());
        if (i > 0)
            key("Down");
        ASSERT_TRUE(QT_PUMP_UNTIL(focused().contains("list item\t" + rows[i]) || !running()))
            << focused().join(" | ").toStdString();
        const QStringList before = focused();
        key("Tab");
        QStringList first;
        ASSERT_TRUE(QT_PUMP_UNTIL((first = focused()) != before || !running()))
            << "Tab from the list moved nothing on " << rows[i].toStdString();
        for (const QString& f : first)
            EXPECT_FALSE(f.section('\t', 1).isEmpty())
                << "the first Tab stop has no name: " << f.toStdString() << "\n"
                << atspi({"dump"}).left(4000).toStdString();
        key("shift+Tab");
        ASSERT_TRUE(QT_PUMP_UNTIL(focused().contains("list item\t" + rows[i]) || !running()))
            << "Shift+Tab did not go back to the list: " << focused().join(" | ").toStdString();
    }
    // The About page shows beside the list.
    const auto aboutShown = [this] { return atspi({"dump"}).contains("'Version:"); };
    ASSERT_TRUE(QT_PUMP_UNTIL(aboutShown() || !running())) << atspi({"dump"}).left(4000).toStdString();
    const qsizetype mark = heard.told().size();
    ASSERT_TRUE(tabTo("Settings", "push button", true));
    key("Return");
    EXPECT_TRUE(QT_PUMP_UNTIL(heard.toldSince(mark, "Settings") || !running())) << heard.dump();
    EXPECT_TRUE(QT_PUMP_UNTIL(!aboutShown() || !running())) << "the page beside the list stayed";
    ASSERT_TRUE(tabTo("Settings", "list"));
    key("Return");
    EXPECT_TRUE(QT_PUMP_UNTIL(aboutShown() || !running())) << "Return on the list's row opened nothing";
}

// The New Contact form keeps the keyboard: its first field has the focus,
// Tab goes round its own controls only (never to the dimmed page and side
// bar behind), and Escape closes it as its close spot does.
TEST_F(KeyboardOnly, NewContactFormKeepsTabAndTakesEscape)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    Heard heard;
    ASSERT_TRUE(heard.start(m_desktop.environment()));
    ASSERT_TRUE(press("Contacts"));
    ASSERT_TRUE(press("New Contact"));
    ASSERT_TRUE(QT_PUMP_UNTIL(focused().contains("text\tName") || !running()))
        << focused().join(" | ").toStdString();
    // The form's title is told as it opens.
    EXPECT_TRUE(QT_PUMP_UNTIL(heard.told().contains("New Contact") || !running())) << heard.dump();
    shot("new-contact");
    const QStringList behind{"Dial",        "Contacts", "Call Log",      "Settings",
                             "New Contact", "Search",   "Dismiss notice"};
    QStringList seen;
    for (int i = 0; i < 12; ++i)
    {
        const QStringList now = focused();
        key(i % 4 == 3 ? "shift+Tab" : "Tab");
        ASSERT_TRUE(QT_PUMP_UNTIL(focused() != now || !running()))
            << "Tab moved nothing from " << now.join(" | ").toStdString();
        for (const QString& f : focused())
        {
            seen << f;
            EXPECT_FALSE(behind.contains(f.section('\t', 1))) << "Tab left the form for " << f.toStdString();
        }
    }
    EXPECT_TRUE(seen.contains("text\tName")) << "Tab went round the form: " << seen.join(", ").toStdString();
    key("Escape");
    EXPECT_TRUE(QT_PUMP_UNTIL(!find("Name", "text").isValid() || !running())) << "Escape left the form open";
    EXPECT_TRUE(running());
    EXPECT_TRUE(find("New Contact", "push button").isValid());
}

TEST_F(KeyboardOnly, FirstScreenInEnglish)
{
    firstScreen("Dial", "Call", "Call Log", "Settings", "SIP", "DTMF Payload", "camera", "en");
}

TEST_F(KeyboardOnly, FirstScreenInChinese)
{
    ASSERT_NO_FATAL_FAILURE(chooseChinese());
    firstScreen("拨号", "呼叫", "通话记录", "设置", "SIP", "DTMF 负载类型", "摄像头", "zh");
}
