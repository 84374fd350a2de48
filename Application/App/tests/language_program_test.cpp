// Both languages in the real program on a private X screen, read over AT-SPI
// and driven by xdotool: a profile in Chinese shows every page in Chinese,
// the language chosen on the Regular page takes effect at once, both ways,
// texts and accessible names alike, and check boxes tell their state.
//
// With GRAB_DIR set, a picture of every page in each language is
// written there ("<language>-<page>.png").
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <map>
#include <optional>

#include "atspi_program.h"
#include "headless_session.h"
#include "qt_pump.h"

namespace
{
// The texts of one language: the side bar's entries, the settings rows in
// order and a text each row's page shows (its title, else one of its own),
// the Regular page's language row and save button and the start-at-login box.
struct Language
{
    const char* code;
    QStringList sideBar;
    QStringList settingsRows;
    QStringList settingsMarks;
    QString languageRow;
    QString saveChanges;
    QString startAtLogin;
};

const Language kChinese{
    "zh-Hans",
    {"拨号", "联系人", "通话记录", "设置"},
    {"常规", "通话功能", "云服务", "H.323", "SIP", "SIP 呼叫", "设备", "网络", "诊断", "关于"},
    {"常规", "通话功能", "云服务开关", "H.323", "SIP", "SIP 呼叫", "设备", "网络", "发送系统日志",
     "Tarnvik QX 桌面版"},
    "语言",
    "保存更改",
    "登录时启动",
};
const Language kEnglish{
    "en",
    {"Dial", "Contacts", "Call Log", "Settings"},
    {"Regular", "Call Features", "Cloud", "H.323", "SIP", "SIP Call", "Device", "Network", "Diagnostics",
     "About"},
    {"Regular", "Call Features", "Cloud Switch", "H.323", "SIP", "SIP Call", "Device", "Network",
     "Send system logs", "Tarnvik QX Desktop"},
    "Language",
    "Save changes",
    "Start at login",
};

bool hasHan(const QString& text)
{
    static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    return text.contains(han);
}

// The shown texts of a language's table: each value as a pattern, its
// places (%1, %ld, ...) standing for any text.
std::vector<QRegularExpression> tableTexts(const char* code)
{
    QFile file(
        QStringLiteral(CONFCLIENT_BUNDLE_DIR "/%1.lproj/Localizable.strings").arg(QLatin1String(code)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << code;
    static const QRegularExpression entry(
        QStringLiteral(R"re(^"(?:[^"\\]|\\.)*"\s*=\s*"((?:[^"\\]|\\.)*)";)re"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression place(QStringLiteral("%(?:\\d+|ld|d|s|@)"));
    std::vector<QRegularExpression> out;
    auto it = entry.globalMatch(QString::fromUtf8(file.readAll()));
    while (it.hasNext())
    {
        QString value = it.next().captured(1);
        value.replace(QStringLiteral("\\\""), QStringLiteral("\""))
            .replace(QStringLiteral("\\n"), QStringLiteral(" "));
        QString pattern;
        qsizetype at = 0;
        for (auto p = place.globalMatch(value); p.hasNext();)
        {
            const QRegularExpressionMatch m = p.next();
            pattern +=
                QRegularExpression::escape(value.mid(at, m.capturedStart() - at)) + QStringLiteral(".+");
            at = m.capturedEnd();
        }
        pattern += QRegularExpression::escape(value.mid(at));
        out.emplace_back(QRegularExpression::anchoredPattern(pattern));
    }
    return out;
}

// Texts that are data, not words of either table: the program's name, the
// profile's values (ports, addresses, the version), and anything without a
// letter.
bool isData(const QString& text)
{
    static const QRegularExpression letters(QStringLiteral("[\\p{L}]"));
    static const QStringList data = {"confclient", "lo", "eth0", "Tarnvik QX"};
    return !text.contains(letters) || data.contains(text);
}

// A text of the table, or two of them joined by a space (a field named
// by its row and its own title: "UDP Ports" "Low").
bool inTable(const std::vector<QRegularExpression>& table, const QString& text)
{
    auto one = [&](const QString& t) {
        return std::any_of(table.begin(), table.end(),
                           [&](const QRegularExpression& r) { return r.match(t).hasMatch(); });
    };
    if (one(text))
        return true;
    for (qsizetype at = text.indexOf(' '); at > 0; at = text.indexOf(' ', at + 1))
        if (one(text.left(at)) && one(text.mid(at + 1)))
            return true;
    return false;
}

// Roles whose nodes only hold others; their extents overlap what they hold.
bool isContainer(const QString& role)
{
    static const QStringList containers = {
        "application", "frame",        "window",  "filler",        "panel",    "scroll pane",
        "viewport",    "list",         "table",   "page tab list", "page tab", "tool bar",
        "menu bar",    "layered pane", "unknown", "split pane",    "tree",     "internal frame",
        "dialog",      "section",      "grouping"};
    return containers.contains(role);
}

// What a person meets on the page now: every text in the language's table
// (or data), and no two shown controls over each other, the device notice
// included (its overlaps are named apart in the report).
constexpr bool kDeviceNoticeMended = true;

void expectPageClean(const Program& app, const Language& lang, const QString& page)
{
    SCOPED_TRACE(page.toStdString());
    static std::map<std::string, std::vector<QRegularExpression>> tables;
    std::vector<QRegularExpression>& table = tables[lang.code];
    if (table.empty())
        table = tableTexts(lang.code);
    const std::vector<Node> nodes = app.tree();
    // Between calls the call's large video lies under the pages, the local
    // camera showing beside them: what it holds is not on a page.
    const QString callVideo = QLatin1String(lang.code) == QLatin1String("en") ? QStringLiteral("Call video")
                                                                              : QStringLiteral("通话视频");
    std::vector<bool> underPages(nodes.size(), false);
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].name == callVideo)
            for (size_t j = i; j < nodes.size() && (j == i || nodes[j].depth > nodes[i].depth); ++j)
                underPages[j] = true;
    std::vector<const Node*> controls;
    for (const Node& n : nodes)
    {
        if (n.extents.width() <= 0 || n.extents.height() <= 0 || !n.states.contains("showing"))
            continue;
        if (!n.name.isEmpty() && !isData(n.name) && !inTable(table, n.name))
            ADD_FAILURE() << lang.code << ": " << n.role.toStdString() << " \"" << n.name.toStdString()
                          << "\" is in no entry of the table";
        // A node that holds nothing is a control whatever its role (the
        // device notice is a plain widget).
        const size_t i = size_t(&n - nodes.data());
        const bool leaf = i + 1 == nodes.size() || nodes[i + 1].depth <= n.depth;
        if ((leaf || !isContainer(n.role)) && n.role != "scroll bar" && !underPages[i])
            controls.push_back(&n);
    }
    static const QRegularExpression notice(QStringLiteral("faulty|可能有异常"));
    for (size_t i = 0; i < controls.size(); ++i)
        for (size_t j = i + 1; j < controls.size(); ++j)
        {
            const Node& a = *controls[i];
            const Node& b = *controls[j];
            // A control and its own parts (a combo box and its text, a list
            // and its rows, a check box and its title) lie inside one another;
            // boxes that share a rim of a pixel or two cover nothing.
            const QRect common = a.extents.intersected(b.extents);
            if (common.width() <= 2 || common.height() <= 2 ||
                a.extents.adjusted(-2, -2, 2, 2).contains(b.extents) ||
                b.extents.adjusted(-2, -2, 2, 2).contains(a.extents))
                continue;
            const bool byNotice = a.name.contains(notice) || b.name.contains(notice);
            if (byNotice && !kDeviceNoticeMended)
            {
                std::cout << "[ notice  ] " << lang.code << " " << page.toStdString()
                          << ": the device notice covers "
                          << (byNotice && a.name.contains(notice) ? b : a).role.toStdString() << " \""
                          << (a.name.contains(notice) ? b : a).name.toStdString() << "\"\n";
                continue;
            }
            ADD_FAILURE() << lang.code << ": " << a.role.toStdString() << " \"" << a.name.toStdString()
                          << "\" " << a.extents.x() << "," << a.extents.y() << " " << a.extents.width() << "x"
                          << a.extents.height() << " overlaps " << b.role.toStdString() << " \""
                          << b.name.toStdString() << "\" " << b.extents.x() << "," << b.extents.y() << " "
                          << b.extents.width() << "x" << b.extents.height();
        }
}

// Every side-bar entry shows its page, every settings row its page; a
// picture of each when asked. Fails at the first page that does not come.
void visitEveryPage(const Program& app, const Language& lang)
{
    SCOPED_TRACE(lang.code);
    const char* const pages[] = {"dial", "contacts", "call-log", "settings"};
    for (int i = 0; i < 4; ++i)
    {
        std::optional<Node> entry;
        ASSERT_TRUE(QT_PUMP_UNTIL((entry = app.find("push button", lang.sideBar[i])).has_value()))
            << lang.sideBar[i].toStdString();
        app.click(entry->extents);
        // Each page carries its entry's name (the settings page its list).
        ASSERT_TRUE(QT_PUMP_UNTIL((
            [&]
            {
                for (const Node& n : app.tree())
                    if (n.name == lang.sideBar[i] && n.role != "push button" && n.states.contains("showing"))
                        return true;
                return false;
            }())))
            << pages[i];
        expectPageClean(app, lang, QString::fromLatin1(pages[i]));
        app.shot(QString::fromLatin1(lang.code) + "-" + pages[i]);
        // Every control a person can reach on the page is named.
        for (const Node& n : app.tree())
        {
            if (n.role == "push button" || n.role == "check box" || n.role == "radio button")
            {
                EXPECT_FALSE(n.name.isEmpty()) << pages[i] << ": a " << n.role.toStdString() << " at "
                                               << n.extents.x() << "," << n.extents.y() << " has no name";
            }
        }
    }
    // The settings list shows all its rows without scrolling: the device
    // notice leaves it its height.
    {
        const std::vector<Node> nodes = app.tree();
        const auto list = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) {
            return n.role == "list" && n.name == lang.sideBar[3];
        });
        ASSERT_NE(list, nodes.end()) << app.dump();
        for (const QString& title : lang.settingsRows)
        {
            const auto row = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) {
                return n.role == "list item" && n.name == title;
            });
            ASSERT_NE(row, nodes.end()) << title.toStdString();
            EXPECT_TRUE(list->extents.contains(row->extents))
                << title.toStdString() << " lies outside the list's visible part";
        }
    }
    for (int row = 0; row < lang.settingsRows.size(); ++row)
    {
        const QString& title = lang.settingsRows[row];
        std::optional<Node> item;
        ASSERT_TRUE(QT_PUMP_UNTIL((item = app.find("list item", title)).has_value())) << title.toStdString();
        app.click(item->extents);
        // The page's own text, not the list row.
        const QString& mark = lang.settingsMarks[row];
        ASSERT_TRUE(QT_PUMP_UNTIL((
            [&]
            {
                for (const Node& n : app.tree())
                    if (n.name == mark && n.role != "list item")
                        return true;
                return false;
            }())))
            << title.toStdString();
        expectPageClean(app, lang, title);
        app.shot(QString::fromLatin1(lang.code) + "-settings-" + QString::number(row + 1));
    }
}

// On the Regular page: the language row set to the other language and saved.
// Opens the Regular page unless it is open (a click on the open page's row
// closes it).
void openRegularPage(const Program& app, const Language& lang)
{
    if (app.find("label", lang.languageRow))
        return;
    std::optional<Node> row;
    ASSERT_TRUE(QT_PUMP_UNTIL((row = app.find("list item", lang.settingsRows[0])).has_value()));
    app.click(row->extents);
    ASSERT_TRUE(QT_PUMP_UNTIL(app.find("label", lang.languageRow).has_value()));
}

void chooseLanguage(const Program& app, const Language& from, int choiceIndex)
{
    ASSERT_NO_FATAL_FAILURE(openRegularPage(app, from));
    std::optional<Node> combo;
    ASSERT_TRUE(QT_PUMP_UNTIL((combo = app.beside("combo box", from.languageRow)).has_value())) << app.dump();
    app.click(combo->extents);
    // The list is open on the current choice: Home and Down walk to the wanted one.
    QStringList keys{"Home"};
    for (int i = 0; i < choiceIndex; ++i)
        keys << "Down";
    app.keys(keys << "Return");
    std::optional<Node> save;
    ASSERT_TRUE(QT_PUMP_UNTIL((save = app.find("push button", from.saveChanges)).has_value()));
    app.click(save->extents);
}

// The side bar, the settings rows and the Regular page's rows all carry the
// language's texts as their names; no name is left in the other language.
void expectNamesIn(const Program& app, const Language& lang)
{
    SCOPED_TRACE(lang.code);
    ASSERT_TRUE(QT_PUMP_UNTIL(app.find("push button", lang.sideBar[0]).has_value()));
    ASSERT_NO_FATAL_FAILURE(openRegularPage(app, lang));
    const std::vector<Node> nodes = app.tree();
    auto named = [&nodes](const QString& name)
    { return std::any_of(nodes.begin(), nodes.end(), [&](const Node& n) { return n.name == name; }); };
    for (const QString& name :
         lang.sideBar + lang.settingsRows + QStringList{lang.languageRow, lang.startAtLogin})
        EXPECT_TRUE(named(name)) << name.toStdString();
    if (QLatin1String(lang.code) != QLatin1String("en"))
        return;
    for (const Node& n : nodes)
    {
        // The language choice shows Chinese by its own name.
        EXPECT_TRUE(!hasHan(n.name) || n.name == QStringLiteral("简体中文"))
            << n.role.toStdString() << " \"" << n.name.toStdString() << "\"";
    }
}
} // namespace

TEST(ProgramLanguages, EveryPageInBothLanguagesAndTheSwitchTakesEffectAtOnce)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.startAccessibility());
    // A profile that chose Chinese before.
    const QString defaults = session.path("home/config/confclient/defaults.ini");
    QDir().mkpath(QFileInfo(defaults).absolutePath());
    QFile file(defaults);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nLanguage=zh-Hans\nLanguageInitialized=true\n");
    file.close();

    Program app(session);
    ASSERT_TRUE(QT_PUMP_UNTIL(app.find("push button", kChinese.sideBar[0]).has_value() ||
                              app.process().state() != QProcess::Running))
        << app.process().readAll().right(3000).toStdString();
    ASSERT_EQ(app.process().state(), QProcess::Running);

    visitEveryPage(app, kChinese);
    ASSERT_NO_FATAL_FAILURE(expectNamesIn(app, kChinese));
    // The settings pages' check boxes are check boxes with their state (the
    // Regular page is up after the names were read).
    std::optional<Node> box;
    ASSERT_TRUE(QT_PUMP_UNTIL((box = app.find("check box", kChinese.startAtLogin)).has_value()));
    EXPECT_FALSE(box->states.contains("checked")) << "a fresh profile does not start at login";
    app.click(box->extents);
    ASSERT_TRUE(QT_PUMP_UNTIL((box = app.find("check box", kChinese.startAtLogin)) &&
                              box->states.contains("checked")))
        << "ticking the box is heard as checked";
    app.click(box->extents);
    ASSERT_TRUE(QT_PUMP_UNTIL((box = app.find("check box", kChinese.startAtLogin)) &&
                              !box->states.contains("checked")));

    // Chinese to English, then every page again, then back to Chinese.
    ASSERT_NO_FATAL_FAILURE(chooseLanguage(app, kChinese, 0));
    ASSERT_NO_FATAL_FAILURE(expectNamesIn(app, kEnglish));
    visitEveryPage(app, kEnglish);
    ASSERT_NO_FATAL_FAILURE(chooseLanguage(app, kEnglish, 1));
    ASSERT_NO_FATAL_FAILURE(expectNamesIn(app, kChinese));

    ::kill(static_cast<pid_t>(app.process().processId()), SIGTERM);
    ASSERT_TRUE(app.process().waitForFinished(30000));
    EXPECT_EQ(app.process().exitCode(), 0) << app.process().readAll().right(3000).toStdString();
}

// What the settings pages and the contact editor show a person, read from
// the accessible tree: the Device page's choice lists wide enough for their
// whole choice, one title for the registration state on the SIP and the
// H.323 page, a title on the Cloud page, and the editor's add button in
// words.
TEST(ProgramLayout, SettingsPagesShowWholeChoicesAndTheirTitles)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.startAccessibility());
    const QString defaults = session.path("home/config/confclient/defaults.ini");
    QDir().mkpath(QFileInfo(defaults).absolutePath());
    QFile file(defaults);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nLanguage=en\nLanguageInitialized=true\n");
    file.close();
    Program app(session);
    std::optional<Node> entry;
    ASSERT_TRUE(QT_PUMP_UNTIL((entry = app.find("push button", kEnglish.sideBar[3])).has_value() ||
                              app.process().state() != QProcess::Running))
        << app.process().readAll().right(3000).toStdString();
    app.click(entry->extents);
    auto open = [&](const QString& row) {
        std::optional<Node> item;
        EXPECT_TRUE(QT_PUMP_UNTIL((item = app.find("list item", row)).has_value())) << row.toStdString();
        if (item)
            app.click(item->extents);
    };
    // The box's frame and arrow take about 30 points beside the text (the
    // program's font: Noto Sans, 10 points).
    QFont font(QStringLiteral("Noto Sans"));
    font.setPointSize(10);
    const auto needed = [&](const QString& choice) {
        return QFontMetrics(font).horizontalAdvance(choice) + 30;
    };
    open(QStringLiteral("Device"));
    // The camera's box offers the system's default; the sound boxes say that
    // there is no sound server (this session starts none).
    const QStringList choices = {QStringLiteral("Use system default device"),
                                 QStringLiteral("No sound server: calls are silent")};
    std::vector<Node> boxes;
    ASSERT_TRUE(QT_PUMP_UNTIL(([&] {
        boxes.clear();
        for (const Node& n : app.tree())
            if (n.role == "combo box" && choices.contains(n.name) && n.extents.width() > 0)
                boxes.push_back(n);
        return boxes.size() == 3;
    }())))
        << app.dump();
    for (const Node& box : boxes)
        EXPECT_GE(box.extents.width(), needed(box.name))
            << "the box at " << box.extents.y() << " cuts its choice \"" << box.name.toStdString() << "\"";
    // The idle view's no-camera caption keeps clear of the two columns (this
    // machine has no camera).
    std::optional<Node> page, caption;
    ASSERT_TRUE(QT_PUMP_UNTIL(([&] {
        page.reset();
        for (const Node& n : app.tree())
            if (n.name == QStringLiteral("Device") && n.role != "list item" && n.role != "label" &&
                n.extents.width() > 200)
                page = n;
        caption = app.find("label", QStringLiteral("No camera detected"));
        return page && caption && !page->extents.intersects(caption->extents);
    }())))
        << (page && caption ? "the caption lies under the page" : "no page or no caption") << "\n"
        << app.dump();
    app.shot(QStringLiteral("layout-device"));

    for (const QString& page : {QStringLiteral("SIP"), QStringLiteral("H.323")})
    {
        SCOPED_TRACE(page.toStdString());
        open(page);
        EXPECT_TRUE(QT_PUMP_UNTIL(app.find("label", QStringLiteral("Register Status:")).has_value()))
            << app.dump();
    }
    open(QStringLiteral("Cloud"));
    EXPECT_TRUE(QT_PUMP_UNTIL(app.find("label", QStringLiteral("Cloud")).has_value())) << app.dump();
    app.shot(QStringLiteral("layout-cloud"));

    ASSERT_TRUE(QT_PUMP_UNTIL((entry = app.find("push button", kEnglish.sideBar[1])).has_value()));
    app.click(entry->extents);
    std::optional<Node> add;
    ASSERT_TRUE(QT_PUMP_UNTIL((add = app.find("push button", QStringLiteral("New Contact"))).has_value()))
        << app.dump();
    app.click(add->extents);
    EXPECT_TRUE(QT_PUMP_UNTIL(app.find("push button", QStringLiteral("Add New Number")).has_value()))
        << app.dump();
    app.shot(QStringLiteral("layout-contact-editor"));

    ::kill(static_cast<pid_t>(app.process().processId()), SIGTERM);
    ASSERT_TRUE(app.process().waitForFinished(30000));
    EXPECT_EQ(app.process().exitCode(), 0) << app.process().readAll().right(3000).toStdString();
}
