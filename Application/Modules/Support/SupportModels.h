#pragma once
// The share sources: a whole screen (Support_FullScreenModel) or one window
// of another application (ApplicationModel), each with a title and a
// thumbnail. A window model also keeps the highlight rectangle of the shared
// window and whether the highlight is to be hidden, drawn or already shown.
// Geometry is in root coordinates with the origin at the top left.
// Main thread only.
#include "SupportWindowServer.h"

#include <QImage>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <memory>

class ZRTimer;

// The application a window belongs to: its process and that process's name.
struct SupportApplication
{
    qint32 pid = 0;
    QString localizedName;
};

// The highlight around a window: 3 points larger on every side.
QRect supportHighlightBound(const QRect& windowRect);
// A source of size `source` fitted into `target`, keeping its aspect ratio
// and filling the target in one dimension; empty for an empty source.
QSizeF supportFitSize(const QSizeF& source, const QSizeF& target);
// "Main Screen" for screen 0, "Screen %1" with the index for the others,
// in the user interface's language.
QString supportScreenName(int tag);

class Support_BaseModel : public std::enable_shared_from_this<Support_BaseModel>
{
public:
    virtual ~Support_BaseModel() = default;
    bool isSelect = false;
    quint32 windowID = 0;
    int tag = 0;
    QString windowName;
    QRect frame;

    virtual bool isScreen() const { return false; }
    // A new empty image in the base; the sources draw their own.
    virtual QImage createImageWithSize(const QSizeF& target);
};

class Support_FullScreenModel final : public Support_BaseModel
{
public:
    // Screen `tag` of the window server's list (the primary one first).
    explicit Support_FullScreenModel(int tag);
    static std::shared_ptr<Support_FullScreenModel> initWithTag(int tag)
    {
        return std::make_shared<Support_FullScreenModel>(tag);
    }
    quint32 displayID = 0;
    bool isScreen() const override { return true; }
    QImage createImageWithSize(const QSizeF& target) override;
};

class ApplicationModel final : public Support_BaseModel
{
public:
    enum BoundState
    {
        kBoundHidden = 0, // the window moved, or is not to be highlighted
        kBoundToDraw = 1,
        kBoundDrawn = 2,
    };
    static constexpr double kStillSeconds = 0.3;
    ~ApplicationModel() override;

    SupportApplication application;
    SupportWindowInfo info;
    qint32 windowOwnerPID = 0;
    int isChangeBound = kBoundHidden;
    int listNumber = 0;

    void setInfo(const SupportWindowInfo& entry);
    // Takes a fresh entry: the highlight rectangle, and the still-timer that
    // marks the highlight to be drawn once the window has stopped moving.
    void updateInfo(const SupportWindowInfo& entry);
    // Re-reads the window; the empty rectangle once it is gone (nothing else changes).
    QRect bound();
    QRect storedBound() const { return m_bound; }
    bool hasStillTimer() const { return static_cast<bool>(m_stopTimer); }
    void moveTimer();
    QImage createImageWithSize(const QSizeF& target) override;

private:
    QRect m_bound;
    // The rectangle of this model's previous evaluation.
    QRect preBound;
    std::shared_ptr<ZRTimer> m_stopTimer;
};
