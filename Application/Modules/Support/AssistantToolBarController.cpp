#include "AssistantToolBarController.h"
#include "ZRScrollView.h"

#include "AXObserverControl.h"
#include "ColorCatalog.h"
#include "FontCatalog.h"
#include "SupportBridge.h"
#include "SupportControl.h"
#include "SupportExpendManager.h"
#include "SupportPromptManager.h"

#include <QEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSharePicker, "confclient.share.picker")

QPoint assistantTileOrigin(int index)
{
    const int column = index % 3;
    const int row = index / 3;
    return QPoint(30 + column * (AssistantItemView::kWidth + 50), 30 + row * AssistantItemView::kHeight);
}

int assistantContainerHeight(int count)
{
    // 30 points above the first row, the rows, and room below the last one:
    // the last row is never cut off, however many rows there are.
    const int rows = (std::max(count, 0) + 2) / 3;
    return std::max(440, rows * AssistantItemView::kHeight + 34);
}

void AssistantItemBackgroundView::setMarked(bool marked)
{
    if (m_marked == marked)
        return;
    m_marked = marked;
    update();
}

void AssistantItemBackgroundView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.fillPath(path, ColorCatalog::assisTantBackgroundColor());
    if (m_marked)
    {
        p.setPen(QPen(QColor(Qt::red), 1));
        p.drawPath(path);
    }
}

AssistantItemView::AssistantItemView(std::function<void(bool)> block, QWidget* parent)
    : QWidget(parent), m_block(std::move(block))
{
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_Hover);
}

void AssistantItemView::setModel(const std::shared_ptr<Support_BaseModel>& model)
{
    m_model = model;
    if (!m_background)
    {
        m_background = new AssistantItemBackgroundView(this);
        m_background->setGeometry(0, 0, kWidth, kPlateHeight);
        m_background->show();
    }
    const SupportControl& control = SupportControl::getInstance();
    bool shared = false;
    if (auto screen = control.fullScreenModel())
        shared = model->isScreen() && screen->windowID == model->windowID && screen->tag == model->tag;
    if (auto window = control.supportModel())
        shared = shared || (!model->isScreen() && window->windowID == model->windowID && window->isSelect);
    m_background->setMarked(shared);
    if (!m_simpleImageView)
    {
        m_simpleImageView = new QLabel(this);
        // A picture only: clicks go to the tile (a disabled label would grey it).
        m_simpleImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_simpleImageView->setObjectName(QStringLiteral("thumbnail"));
        m_simpleImageView->show();
    }
    if (!m_title)
    {
        m_title = new QLabel(this);
        m_title->setTextFormat(Qt::PlainText);
        m_title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_title->setFont(FontCatalog::defaultFontWithSize(14));
        m_title->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                   .arg(ColorCatalog::blackTextColorZR().name()));
        m_title->setGeometry(0, kPlateHeight + 2, kWidth, kHeight - kPlateHeight - 2);
        m_title->show();
    }
    // Titles are other applications' text: shown plainly, elided to the tile.
    m_title->setText(m_title->fontMetrics().elidedText(model->windowName, Qt::ElideRight, kWidth));
    setAccessibleName(model->windowName);
    const QImage thumbnail = model->createImageWithSize(QSizeF(kWidth, kPlateHeight));
    if (thumbnail.isNull())
    {
        m_simpleImageView->clear();
        m_simpleImageView->hide();
        return;
    }
    m_simpleImageView->setPixmap(QPixmap::fromImage(thumbnail));
    const int h = std::max(0, thumbnail.height() - 2);
    m_simpleImageView->setGeometry((kWidth - thumbnail.width()) / 2, 1, thumbnail.width(), h);
    m_simpleImageView->setScaledContents(true);
    m_simpleImageView->show();
}

void AssistantItemView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void AssistantItemView::mouseReleaseEvent(QMouseEvent* event)
{
    if (rect().contains(event->position().toPoint()))
        mouseUp();
}

void AssistantItemView::enterEvent(QEnterEvent* event)
{
    if (m_model)
        SupportPromptManager::getInstance().updatePromptWindowController(m_model->isScreen(), m_model->tag);
    QWidget::enterEvent(event);
}

void AssistantItemView::leaveEvent(QEvent* event)
{
    qCDebug(lcSharePicker) << "mouseExited";
    if (m_model)
        SupportPromptManager::getInstance().updatePromptWindowController(false, m_model->tag);
    QWidget::leaveEvent(event);
}

void AssistantItemView::mouseUp()
{
    if (!m_model || !AXObserverControl::AXAPIIsEnabled())
        return;
    const std::shared_ptr<Support_BaseModel> model = m_model; // the tile may go while this runs
    const unsigned long handle = model->isScreen()
                                     ? std::static_pointer_cast<Support_FullScreenModel>(model)->displayID
                                     : model->windowID;
    SupportControl& control = SupportControl::getInstance();
    const bool ok = control.checkIsExist() ? SupportBridge::shared().updateDataShare(handle)
                                           : SupportBridge::shared().startDataShare(handle);
    qCInfo(lcSharePicker) << "(choose) 开启辅流" << ok;
    if (!ok)
        return; // refused: the panel stays open
    control.close();
    SupportPromptManager::getInstance().updatePromptWindowController(false, 0);
    qCInfo(lcSharePicker) << "(choose) 设置辅流";
    control.setBaseModel(model);
    qCInfo(lcSharePicker) << "(choose) 通知视频模块开启辅流";
    if (m_block)
        m_block(true);
}

AssistantToolBarController::AssistantToolBarController(const QString& nibName, QWidget* referenceView,
                                                       int direction, std::function<void(bool)> removeBlock)
    : m_referenceView(referenceView), m_direction(direction), m_block(std::move(removeBlock))
{
    setIdentifier(nibName);
}

AssistantToolBarController::~AssistantToolBarController()
{
    if (m_timer)
        m_timer->invalidate();
    if (isViewLoaded())
        view()->removeEventFilter(this);
    SupportPromptManager::getInstance().updatePromptWindowController(false, 0);
}

QWidget* AssistantToolBarController::loadView()
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("AssistantToolBarController"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral("#AssistantToolBarController { background: white; }"));
    return panel;
}

void AssistantToolBarController::viewDidLoad()
{
    view()->setFixedSize(kWidth, kHeight);
    view()->installEventFilter(this);
    m_scrollView = new QScrollArea(view());
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    installOverlayScroller(m_scrollView);
    m_scrollView->setGeometry(0, 0, kWidth, kHeight);
    m_scrollView->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: white; }"));
    initView();
}

void AssistantToolBarController::initView()
{
    m_container = new QWidget;
    m_container->setObjectName(QStringLiteral("assistantContainer"));
    m_container->resize(kWidth, assistantContainerHeight(0));
    m_scrollView->setWidget(m_container);
    QPointer<AssistantToolBarController> weak(this);
    m_timer = ZRTimer::scheduledTimerWithTimeInterval(
        kRefreshSeconds,
        [weak](ZRPlatformTimer*)
        {
            if (weak && !weak->m_removed)
                weak->updateItems();
        },
        QVariant(), true);
    m_timer->fire();
}

void AssistantToolBarController::place()
{
    QWidget* panel = view();
    if (!m_referenceView || !panel->parentWidget())
        return;
    QWidget* host = panel->parentWidget();
    const QPoint refTop = m_referenceView->mapTo(host->window(), QPoint(0, 0));
    const QPoint inHost = host->mapFrom(host->window(), refTop);
    if (m_direction == 0)
        panel->move(panel->x(), inHost.y());
    else
        panel->move(45, std::max(0, inHost.y() - 4 - kHeight));
}

void AssistantToolBarController::updateItems()
{
    if (!m_container)
        return; // the host took the panel down with its window
    std::vector<std::shared_ptr<Support_BaseModel>> sources = SupportControl::getInstance().getAllList();
    // Screens first (number 0) in their order, then windows by number.
    std::stable_sort(sources.begin(), sources.end(),
                     [](const auto& a, const auto& b) { return a->windowID < b->windowID; });
    m_allApp = sources;
    m_container->resize(kWidth, assistantContainerHeight(static_cast<int>(sources.size())));
    for (size_t i = 0; i < sources.size(); ++i)
    {
        if (i >= m_assistantItems.size())
        {
            QPointer<AssistantToolBarController> weak(this);
            auto* tile = new AssistantItemView(
                [weak](bool chosen)
                {
                    if (!weak)
                        return;
                    // Closed once the tile's click has returned.
                    QTimer::singleShot(0, weak,
                                       [weak, chosen]
                                       {
                                           if (weak)
                                               weak->removeSelf(chosen);
                                       });
                },
                m_container);
            tile->show();
            m_assistantItems.emplace_back(tile);
        }
        AssistantItemView* tile = m_assistantItems[i];
        tile->setModel(sources[i]);
        tile->move(assistantTileOrigin(static_cast<int>(i)));
    }
    while (m_assistantItems.size() > sources.size())
    {
        delete m_assistantItems.back().data();
        m_assistantItems.pop_back();
    }
}

void AssistantToolBarController::removeSelf(bool chosen)
{
    if (m_removed)
        return;
    m_removed = true;
    if (m_timer)
        m_timer->invalidate();
    // Tiles taken away under the pointer hear no leaving: the prompt goes here.
    SupportPromptManager::getInstance().updatePromptWindowController(false, 0);
    for (auto& tile : m_assistantItems)
        delete tile.data();
    m_assistantItems.clear();
    m_allApp.clear();
    if (isViewLoaded())
    {
        view()->hide();
        view()->setParent(nullptr);
    }
    if (m_block)
    {
        auto block = m_block; // the host may release this controller from the callback
        block(chosen);
    }
}

void AssistantToolBarController::mouseEntered()
{
    SupportExpendManager::getInstance().changeDelayState(false);
}

void AssistantToolBarController::mouseExited()
{
    removeSelf(false);
    SupportExpendManager::getInstance().changeDelayState(true);
}

bool AssistantToolBarController::eventFilter(QObject* watched, QEvent* event)
{
    if (isViewLoaded() && watched == view())
    {
        if (event->type() == QEvent::Enter)
            mouseEntered();
        else if (event->type() == QEvent::Leave)
        {
            // Handled after the event: leaving may release this controller.
            QPointer<AssistantToolBarController> weak(this);
            QTimer::singleShot(0, this,
                               [weak]
                               {
                                   if (weak)
                                       weak->mouseExited();
                               });
        }
    }
    return ui::ViewController::eventFilter(watched, event);
}

AssistantToolBarWindowController::AssistantToolBarWindowController(const QString& nibName,
                                                                   std::function<void()> block)
    : m_block(std::move(block))
{
    m_window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                        Qt::X11BypassWindowManagerHint);
    m_window->setObjectName(nibName);
    m_window->resize(AssistantToolBarController::kWidth, AssistantToolBarController::kHeight);
    auto* self = this;
    m_toolBarC = std::make_unique<AssistantToolBarController>(QStringLiteral("AssistantToolBarController"),
                                                              m_window, 0,
                                                              [self](bool)
                                                              {
                                                                  if (self->m_block)
                                                                      self->m_block();
                                                              });
    QWidget* panel = m_toolBarC->view();
    panel->setParent(m_window);
    panel->move(0, 0);
    panel->show();
}

AssistantToolBarWindowController::~AssistantToolBarWindowController()
{
    m_toolBarC.reset();
    delete m_window.data();
}
