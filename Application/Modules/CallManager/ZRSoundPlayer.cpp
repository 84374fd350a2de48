#include "ZRSoundPlayer.h"

#include "ZRCallBridge.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

ZRSoundPlayer& ZRSoundPlayer::defaultPlayer()
{
    static ZRSoundPlayer player;
    return player;
}

void ZRSoundPlayer::setSoundFolder(const QString& folder)
{
    const QString ring = folder + QStringLiteral("/income.wav");
    const QString wait = folder + QStringLiteral("/ring.wav");
    m_ringSoundPath = QFileInfo::exists(ring) ? ring : QString();
    m_waitSoundPath = QFileInfo::exists(wait) ? wait : QString();
}

void ZRSoundPlayer::play(const QString& path, const void* owner)
{
    if (path.isEmpty())
        return;
    ZRCallBridge::shared().playFile(path.toUtf8().constData());
    m_owner = owner;
    m_playing = true;
}

void ZRSoundPlayer::playRing(const void* owner)
{
    play(m_ringSoundPath, owner);
}

void ZRSoundPlayer::playRingbackSound(const void* owner)
{
    play(m_waitSoundPath, owner);
}

void ZRSoundPlayer::cancelRing(const void* owner)
{
    // A ring started before any screen was there to own it (the far end's
    // ringing reported before the outgoing screen was shown) is stopped by
    // whichever screen goes away; otherwise it would play on after the call.
    if (owner && m_playing && m_owner && owner != m_owner)
        return;
    ZRCallBridge::shared().stopPlayFile();
    m_playing = false;
    m_owner = nullptr;
}

void ZRSoundPlayer::playDTMFTouchTone(char key)
{
    ZRCallBridge::shared().playDtmf(key == '.' ? '*' : key);
}

void ZRSoundPlayer::playNoticeString(const QString& text)
{
    const QString speaker = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    if (speaker.isEmpty() || text.isEmpty())
        return;
    // The text is an argument of its own, never a command line.
    QProcess::startDetached(speaker, {QStringLiteral("--"), text});
}
