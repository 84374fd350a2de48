#pragma once
// The share-source picker: one tile per screen and per window of the other
// applications (thumbnail and title) in a grid of three columns, refreshed
// every second. A click starts the core's share of that source, or switches
// the running share to it, hands the source to the share controller and
// closes the panel. Hosted over the in-call control bar or in a window of
// its own. Main thread only.
#include "SupportModels.h"
#include "ZRTimer.h"
#include "ui/view_controller.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

// Grid geometry: tile i's top-left corner in the container, and the
// container's height for n sources (every row shown whole).
QPoint assistantTileOrigin(int index);
int assistantContainerHeight(int count);

class AssistantItemBackgroundView final : public QWidget
{
public:
    explicit AssistantItemBackgroundView(QWidget* parent) : QWidget(parent) {}
    void setMarked(bool marked);
    bool isMarked() const { return m_marked; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_marked = false;
};

class AssistantItemView final : public QWidget
{
public:
    static constexpr int kWidth = 150;
    static constexpr int kHeight = 138;
    static constexpr int kPlateHeight = 84;

    explicit AssistantItemView(std::function<void(bool)> block, QWidget* parent = nullptr);
    void setModel(const std::shared_ptr<Support_BaseModel>& model);
    std::shared_ptr<Support_BaseModel> model() const { return m_model; }
    QLabel* title() const { return m_title; }
    QLabel* simpleImageView() const { return m_simpleImageView; }
    AssistantItemBackgroundView* background() const { return m_background; }
    // The click: starts or switches the share to this tile's source.
    void mouseUp();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::shared_ptr<Support_BaseModel> m_model;
    std::function<void(bool)> m_block;
    QPointer<AssistantItemBackgroundView> m_background;
    QPointer<QLabel> m_simpleImageView;
    QPointer<QLabel> m_title;
};

class AssistantToolBarController final : public ui::ViewController
{
public:
    static constexpr int kWidth = 610;
    static constexpr int kHeight = 442;
    static constexpr double kRefreshSeconds = 1.0;

    // direction 0: the panel's top on the reference view's top (window host);
    // otherwise 4 points above the reference view, 45 from its window's left.
    AssistantToolBarController(const QString& nibName, QWidget* referenceView, int direction,
                               std::function<void(bool chosen)> removeBlock);
    ~AssistantToolBarController() override;

    void updateItems();
    void removeSelf(bool chosen);
    // Places the panel against its reference view (its parent must be set).
    void place();

    const std::vector<QPointer<AssistantItemView>>& assistantItems() const { return m_assistantItems; }
    const std::vector<std::shared_ptr<Support_BaseModel>>& allApp() const { return m_allApp; }
    QWidget* container() const { return m_container; }
    QScrollArea* scrollView() const { return m_scrollView; }
    QWidget* clipView() const { return m_scrollView ? m_scrollView->viewport() : nullptr; }
    bool isRemoved() const { return m_removed; }

    void mouseEntered();
    void mouseExited();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void initView();

    QPointer<QWidget> m_referenceView;
    int m_direction = 0;
    std::function<void(bool)> m_block;
    std::shared_ptr<ZRTimer> m_timer;
    QPointer<QScrollArea> m_scrollView;
    QPointer<QWidget> m_container;
    std::vector<QPointer<AssistantItemView>> m_assistantItems;
    std::vector<std::shared_ptr<Support_BaseModel>> m_allApp;
    bool m_removed = false;
};

// The picker in a window of its own (the share bar's change-share button).
class AssistantToolBarWindowController
{
public:
    AssistantToolBarWindowController(const QString& nibName, std::function<void()> block);
    ~AssistantToolBarWindowController();
    QWidget* window() const { return m_window; }
    AssistantToolBarController* toolBarC() const { return m_toolBarC.get(); }

private:
    QPointer<QWidget> m_window;
    std::unique_ptr<AssistantToolBarController> m_toolBarC;
    std::function<void()> m_block;
};
