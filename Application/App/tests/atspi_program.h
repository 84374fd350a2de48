#pragma once
// The real program on a private X screen, read over AT-SPI as a screen reader
// reads it and driven by xdotool: its accessible tree, the nodes found by role
// and name, clicks, keys and pictures.
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "headless_session.h"

// One node of the accessible tree.
struct Node
{
    int depth = 0;
    QString role;
    QString name;
    QRect extents;
    QStringList states;
};

class Program
{
public:
    explicit Program(HeadlessSession& session) : m_session(session)
    {
        m_app.setProcessEnvironment(session.environment());
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(QStringLiteral(CONFCLIENT_PROGRAM), {});
        m_app.waitForStarted(10000);
    }
    ~Program()
    {
        if (m_app.state() != QProcess::NotRunning)
        {
            ::kill(static_cast<pid_t>(m_app.processId()), SIGTERM);
            m_app.waitForFinished(30000);
        }
    }
    QProcess& process() { return m_app; }

    // The program's accessible tree as it is on the screen now.
    std::vector<Node> tree() const
    {
        const AtspiQueries::Answer answer = m_session.atspiQuery(
            QStringLiteral(CONFCLIENT_TESTS_DIR "/atspi_tree.py"), {QStringLiteral("confclient")});
        std::vector<Node> nodes;
        if (answer.status != 0)
            return nodes;
        for (const QString& line : answer.output.split('\n', Qt::SkipEmptyParts))
        {
            const QStringList f = line.split('\t');
            if (f.size() < 5)
                continue;
            const QStringList box = f[3].split(' ');
            Node n;
            n.depth = f[0].toInt();
            n.role = f[1];
            n.name = f[2];
            if (box.size() == 4)
                n.extents = QRect(box[0].toInt(), box[1].toInt(), box[2].toInt(), box[3].toInt());
            n.states = f[4].split(',');
            nodes.push_back(n);
        }
        return nodes;
    }
    // The first shown node of that role (any role when empty) and name.
    std::optional<Node> find(const QString& role, const QString& name) const
    {
        for (const Node& n : tree())
            if ((role.isEmpty() || n.role == role) && n.name == name && n.extents.width() > 0)
                return n;
        return std::nullopt;
    }
    // The first shown node whose name holds the text.
    std::optional<Node> findContaining(const QString& text) const
    {
        for (const Node& n : tree())
            if (n.name.contains(text) && n.extents.width() > 0 && n.states.contains("showing"))
                return n;
        return std::nullopt;
    }
    // The control of that role on the row of the label with that text, or
    // right under it (a combo box is named by its choice; its row's label
    // names the setting).
    std::optional<Node> beside(const QString& role, const QString& label) const
    {
        const std::vector<Node> nodes = tree();
        for (const Node& l : nodes)
            if (l.role == "label" && l.name == label && l.extents.width() > 0)
                for (const Node& n : nodes)
                    if (n.role == role && n.extents.width() > 0 &&
                        ((n.extents.center().y() >= l.extents.top() &&
                          n.extents.center().y() <= l.extents.bottom()) ||
                         (n.extents.top() > l.extents.bottom() &&
                          n.extents.top() - l.extents.bottom() <= 12 &&
                          n.extents.left() < l.extents.right() && n.extents.right() > l.extents.left())))
                        return n;
        return std::nullopt;
    }
    // The tree as text, for a failure's message.
    std::string dump() const
    {
        std::string out;
        for (const Node& n : tree())
            out += std::string(size_t(n.depth), ' ') + n.role.toStdString() + " \"" + n.name.toStdString() +
                   "\" " + std::to_string(n.extents.y()) + "\n";
        return out;
    }
    void click(const QRect& r) const
    {
        m_session.run("xdotool",
                      {"mousemove", QString::number(r.center().x()), QString::number(r.center().y())});
        m_session.run("xdotool", {"click", "1"});
    }
    void keys(const QStringList& keys) const
    {
        m_session.run("xdotool", QStringList{"key", "--delay", "80"} + keys);
    }
    // Writes a picture of the screen when GRAB_DIR names a folder for it.
    void shot(const QString& name) const
    {
        const QString dir = QProcessEnvironment::systemEnvironment().value("GRAB_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        m_session.run("import", {"-window", "root", dir + "/" + name + ".png"});
    }

private:
    HeadlessSession& m_session;
    QProcess m_app;
};
