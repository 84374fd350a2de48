#pragma once
// The ring of an incoming call and the ring-back of an outgoing one, played
// by the core's file player, and the key tones of the pad. Each ring belongs
// to whoever started it: a screen that goes away stops its own ring, never
// the ring another screen started since. Main thread only.
#include <QString>

class ZRSoundPlayer
{
public:
    static ZRSoundPlayer& defaultPlayer();

    // The folder holding "income.wav" and "ring.wav"; a missing file plays nothing.
    void setSoundFolder(const QString& folder);
    QString ringSoundPath() const { return m_ringSoundPath; }
    QString waitSoundPath() const { return m_waitSoundPath; }

    void playRing(const void* owner = nullptr);
    void playRingbackSound(const void* owner = nullptr);
    // Stops the file the core plays when the owner started it, or when it was
    // started without an owner (null: always).
    void cancelRing(const void* owner = nullptr);
    // The key's tone; "." sounds as "*".
    void playDTMFTouchTone(char key);
    // Speaks a short notice through espeak-ng when it is installed; silent otherwise.
    void playNoticeString(const QString& text);
    bool isPlaying() const { return m_playing; }

private:
    void play(const QString& path, const void* owner);

    QString m_ringSoundPath;
    QString m_waitSoundPath;
    const void* m_owner = nullptr;
    bool m_playing = false;
};
