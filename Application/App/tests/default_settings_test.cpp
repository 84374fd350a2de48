// A fresh user gets the shipped account defaults, and the SIP stack reads
// the usual codecs from them in order; the user's own file is never replaced.
#include "DefaultSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>

#include "sip_cfg.h"
#include "sip_cfg_private.h"

namespace
{
TEST(DefaultSettings, FreshUserIsOfferedTheUsualCodecs)
{
    // The SIP stack's configuration folder follows XDG_CONFIG_HOME, read once
    // per process: a repeated run keeps the home and starts from an empty
    // folder in it.
    static QTemporaryDir home;
    setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    const QString config = QString::fromLocal8Bit(sip_cfg_config_dir());
    ASSERT_TRUE(config.startsWith(home.path()));
    ASSERT_TRUE(QDir(config).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(config));
    EXPECT_EQ(seedSipDefaults(QStringLiteral(CONFCLIENT_SIP_DEFAULTS), config), 1);

    line_cfg line;
    std::memset(&line, 0, sizeof(line));
    ASSERT_EQ(normal_get_acc_codec(&line, 0), 0);
    const char* audio[] = {"G722", "PCMU", "PCMA"};
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(line.audio_codecs[i].payload_type, audio[i]) << i;
    EXPECT_STREQ(line.video_codecs[0].payload_type, "H264");
    EXPECT_EQ(line.video_codecs[0].samplerate, 90000);
    EXPECT_STREQ(line.video_codecs[1].payload_type, "H263");

    // The user's own choice stays.
    const QString file = config + "/user/voip/sipAccount0.cfg";
    QFile own(file);
    ASSERT_TRUE(own.open(QIODevice::WriteOnly | QIODevice::Truncate));
    own.write("[Audio0]\nenable=1\npriority=1\nPayloadType=PCMA\n");
    own.close();
    EXPECT_EQ(seedSipDefaults(QStringLiteral(CONFCLIENT_SIP_DEFAULTS), config), 0);
    std::memset(&line, 0, sizeof(line));
    ASSERT_EQ(normal_get_acc_codec(&line, 0), 0);
    EXPECT_STREQ(line.audio_codecs[0].payload_type, "PCMA");
    EXPECT_STREQ(line.audio_codecs[1].payload_type, "");
    EXPECT_EQ(QFile::permissions(file) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}
} // namespace
