#pragma once
// An AT-SPI query script kept running for a whole test session: python3 and
// pyatspi start once, not once a query. The script, started with --serve,
// takes one query a line on its standard input, its arguments as a JSON
// list, and answers with the lines it prints for it, each after a "|", then
// "=STATUS", the exit status the script gives the same query run alone
// (0 an answer, 1 not there yet, 2 bad arguments). Each query reads the tree
// afresh. A query that gets no whole answer by its deadline ends the process
// (hung, or out of step) and the next query starts another; one whose
// process had ended before it answered anything is asked of a new one.
#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

class AtspiQueries
{
public:
    // status: the script's exit status for the query, -1 when no whole
    // answer came by the deadline (the process hung or ended).
    struct Answer
    {
        int status = -1;
        QString output;
    };

    explicit AtspiQueries(QString script) : m_script(std::move(script)) {}
    AtspiQueries(const AtspiQueries&) = delete;
    AtspiQueries& operator=(const AtspiQueries&) = delete;
    ~AtspiQueries() { stop(); }

    // One query with these arguments, the process started (again) with that
    // environment when it does not run or ran with another.
    Answer ask(const QProcessEnvironment& environment, const QStringList& args, int timeoutMs = 20000)
    {
        QElapsedTimer took;
        took.start();
        const auto left = [&] { return int(std::max<qint64>(0, timeoutMs - took.elapsed())); };
        const QByteArray request =
            QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact) + '\n';
        // A process that ended since the last query may pass for a running
        // one until the request finds it gone: a new one takes the query
        // then (a query only reads).
        for (int attempt = 0;; ++attempt)
        {
            if (m_process && (m_process->state() != QProcess::Running || m_environment != environment))
                stop();
            if (!m_process && !start(environment, left()))
                return {};
            Answer answer;
            const bool sent = m_process->write(request) == request.size() &&
                              (m_process->bytesToWrite() == 0 || m_process->waitForBytesWritten(left()));
            const Read read = sent ? readAnswer(answer, left) : Read::EndedSilent;
            if (read == Read::Answered)
                return answer;
            stop(Ending::Kill);
            if (read != Read::EndedSilent || attempt == 1 || left() == 0)
                return {};
        }
    }
    // How many processes were started so far.
    int started() const { return m_started; }

private:
    enum class Ending
    {
        EndOfInput, // the script ends by itself at the end of its input (killed if not within 2 s)
        Kill,       // hung or out of step
    };
    enum class Read
    {
        Answered,
        EndedSilent, // the process ended before it answered anything
        Failed,      // no whole answer by the deadline, or not the script's framing
    };
    template <class Left> Read readAnswer(Answer& answer, const Left& left)
    {
        QByteArray received;
        for (;;)
        {
            received += m_process->readAllStandardOutput();
            qsizetype from = 0, end;
            while ((end = received.indexOf('\n', from)) >= 0)
            {
                const QByteArray line = received.mid(from, end - from);
                from = end + 1;
                if (line.startsWith('|'))
                    continue;
                bool number = false;
                answer.status = line.startsWith('=') ? line.mid(1).toInt(&number) : -1;
                // Not the script's framing, or more after the end: the
                // process is not in step with its queries any more.
                if (!number || from != received.size())
                    return Read::Failed;
                QByteArrayList lines = received.left(end).split('\n');
                lines.removeLast(); // the end line
                for (QByteArray& l : lines)
                    l.remove(0, 1);
                answer.output = QString::fromUtf8(lines.join('\n'));
                return Read::Answered;
            }
            if (m_process->state() != QProcess::Running)
                return received.isEmpty() ? Read::EndedSilent : Read::Failed;
            if (left() == 0)
                return Read::Failed;
            m_process->waitForReadyRead(std::min(left(), 1000));
        }
    }
    bool start(const QProcessEnvironment& environment, int timeoutMs)
    {
        m_process = std::make_unique<QProcess>();
        m_environment = environment;
        m_process->setProcessEnvironment(environment);
        m_process->setStandardErrorFile(QProcess::nullDevice());
        // A group of its own, ended whole: nothing it started outlives it.
        m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process->start(QStringLiteral("/usr/bin/python3"), {m_script, QStringLiteral("--serve")});
        ++m_started;
        if (m_process->waitForStarted(timeoutMs))
            return true;
        stop(Ending::Kill);
        return false;
    }
    void stop(Ending how = Ending::EndOfInput)
    {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning)
        {
            m_process->closeWriteChannel();
            if (how == Ending::Kill || !m_process->waitForFinished(2000))
            {
                ::kill(-pid_t(m_process->processId()), SIGKILL);
                m_process->waitForFinished(5000);
            }
        }
        m_process.reset();
    }

    QString m_script;
    std::unique_ptr<QProcess> m_process;
    QProcessEnvironment m_environment;
    int m_started = 0;
};
