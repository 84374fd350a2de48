#include "controls_test_support.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

namespace controlsTest
{
namespace
{
// One offscreen application for every test of the program.
class QtEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "app_controls_tests";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
    }
    void TearDown() override
    {
        delete m_app;
        m_app = nullptr;
    }

private:
    QApplication* m_app = nullptr;
};
[[maybe_unused]] ::testing::Environment* const g_pEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
}  // namespace

int ManualScheduler::schedule(int ms, bool repeating, std::function<void()> fn)
{
    const int id = ++m_idLast;
    m_timers[id] = Timer{ms, repeating, std::move(fn)};
    return id;
}

void ManualScheduler::cancel(int id)
{
    m_timers.erase(id);
}

bool ManualScheduler::fire(int ms)
{
    for (auto& [id, timer] : m_timers)
    {
        if (timer.ms != ms)
            continue;
        auto fn = timer.fn;
        if (!timer.repeating)
            m_timers.erase(id);
        fn();
        return true;
    }
    return false;
}

bool ManualScheduler::fireNext()
{
    if (m_timers.empty())
        return false;
    return fire(m_timers.begin()->second.ms);
}

bool ManualScheduler::pending(int ms) const
{
    for (const auto& [id, timer] : m_timers)
        if (timer.ms == ms)
            return true;
    return false;
}

void ControlsTest::SetUp()
{
    zrcontrols::setScheduler(&timers);
    zrcontrols::setAnimator([this](QObject*, int, std::function<void(qreal)> step, std::function<void()> done) {
        auto run = [step, done]() {
            step(1.0);
            done();
        };
        if (deferAnimations)
            heldAnimations.push_back(run);
        else
            run();
    });
}

void ControlsTest::TearDown()
{
    zrcontrols::setScheduler(nullptr);
    zrcontrols::setAnimator({});
}

void ControlsTest::finishAnimations()
{
    auto held = std::move(heldAnimations);
    heldAnimations.clear();
    for (auto& run : held)
        run();
}

NotificationRecorder::NotificationRecorder()
{
    m_connection = QObject::connect(&zrcontrols::Notifier::instance(), &zrcontrols::Notifier::posted,
                                    [this](const QString& name, const QVariant& object, const QVariantMap& info) {
                                        posted.push_back({name, object, info});
                                    });
}

NotificationRecorder::~NotificationRecorder()
{
    QObject::disconnect(m_connection);
}

std::vector<Posted> NotificationRecorder::named(const QString& name) const
{
    std::vector<Posted> out;
    for (const auto& p : posted)
        if (p.name == name)
            out.push_back(p);
    return out;
}

QImage grabImage(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

bool near(QRgb pixel, const QColor& colour, int tolerance)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

void savePicture(QWidget& widget, const QString& name)
{
    // The widget is drawn whole either way; the picture is kept only where
    // it is asked for, so that a run leaves nothing in the temporary folder.
    const QPixmap picture = widget.grab();
    const QString folder = qEnvironmentVariable("CONTROLS_PNG_DIR");
    if (!folder.isEmpty())
        picture.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}
}  // namespace controlsTest
