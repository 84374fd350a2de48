// The read-only INI layer and the INI configuration source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ini_helper.h"
#include "settings_fixture.h"
#include "sip_cfg.h"

extern "C" int normal_read_line_cfg(line_cfg* line, int line_no);
extern "C" int normal_read_phone_cfg(phone_cfg* phone);

namespace
{
std::string parsedName(const char* line, const ini_parsed_line& p, bool value)
{
    const int first = value ? p.value_first : p.name_first;
    const int last = value ? p.value_last : p.name_last;
    return std::string(line + first, static_cast<size_t>(last - first + 1));
}

TEST(IniGrammar, Lines)
{
    const struct
    {
        const char* line;
        int kind;
        const char* name;
        const char* value;
    } cases[] = {
        {"[account]\n", INI_LINE_SECTION, "account", nullptr},
        {"  [  account  ] trailing\n", INI_LINE_SECTION, "account", nullptr},
        {"[sip server]\n", INI_LINE_SECTION, "sip server", nullptr},
        {"[account\n", INI_LINE_NONE, nullptr, nullptr},
        {"Enable 100Rel  =  1\n", INI_LINE_KEY, "Enable 100Rel", "1"},
        {"key=  spaced value  \r\n", INI_LINE_KEY, "key", "spaced value"},
        {"key=\"quoted\" ; not a comment\n", INI_LINE_KEY, "key", "\"quoted\" ; not a comment"},
        {"  ; Enable=1\n", INI_LINE_COMMENT, nullptr, nullptr},
        {"#Enable=1\n", INI_LINE_COMMENT, nullptr, nullptr},
        {"Enable=\n", INI_LINE_NONE, nullptr, nullptr},
        {"Enable=   \r\n", INI_LINE_NONE, nullptr, nullptr},
        {"Enable=1", INI_LINE_NONE, nullptr, nullptr},
        {"=1\n", INI_LINE_NONE, nullptr, nullptr},
        {"no equals\n", INI_LINE_NONE, nullptr, nullptr},
        {"   \n", INI_LINE_NONE, nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        ini_parsed_line p;
        parse_ini_line(c.line, &p);
        EXPECT_EQ(p.kind, c.kind);
        if (c.name != nullptr)
        {
            EXPECT_EQ(parsedName(c.line, p, false), c.name);
        }
        if (c.value != nullptr)
        {
            EXPECT_EQ(parsedName(c.line, p, true), c.value);
        }
    }
}

class IniFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("sipini." + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        path = (dir / "a.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void write(const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string get(const char* section, const char* key, int* result = nullptr)
    {
        char buffer[64] = "untouched";
        const int r = read_ini_file(path.c_str(), section, key, buffer, sizeof(buffer));
        if (result != nullptr)
            *result = r;
        return r == 0 ? buffer : "<" + std::to_string(r) + ">";
    }
    std::filesystem::path dir;
    std::string path;
};

TEST_F(IniFile, Lookups)
{
    write("[General]\nEnable=1\n[ ACCOUNT ]\nEnable 100Rel = 1 \r\nUser=alice\n"
          "[next]\nOnlyHere=x\n[account]\nUser=second\nLast=no newline");
    EXPECT_EQ(get("account", "enable 100rel"), "1");
    EXPECT_EQ(get("Account", "user"), "alice"); // the first section of that name only
    EXPECT_EQ(get("account", "OnlyHere"), "<-2>");
    EXPECT_EQ(get("account", "Last"), "<-2>");
    EXPECT_EQ(get("missing", "User"), "<-1>");
    EXPECT_EQ(get("General", "Enabl"), "<-2>");
    char small[4];
    ASSERT_EQ(read_ini_file(path.c_str(), "account", "User", small, sizeof(small)), 0);
    EXPECT_STREQ(small, "ali");
    EXPECT_EQ(read_ini_file((dir / "none.ini").c_str(), "a", "b", small, sizeof(small)), -1);
    EXPECT_EQ(read_ini_file(path.c_str(), nullptr, "b", small, sizeof(small)), -1);
}

TEST_F(IniFile, LongLinesAreReadInPieces)
{
    // A line longer than 255 characters: its second piece is parsed on its own.
    write("[s]\n" + std::string(255, 'x') + "key=tail\n");
    EXPECT_EQ(get("s", "key"), "tail");
}

TEST_F(IniFile, GettersWithDefaults)
{
    write("[s]\nnum= -42abc\ntext=hello\n");
    FILE* file = ini_file_open(path.c_str());
    ASSERT_NE(file, nullptr);
    int value = 0;
    EXPECT_EQ(ini_helper_file_get_int2(file, "s", "num", &value, 7), -42);
    EXPECT_EQ(value, -42);
    EXPECT_EQ(ini_helper_file_get_int2(file, "s", "none", &value, 7), 7);
    char text[16];
    EXPECT_EQ(ini_helper_file_get_string2(file, "s", "none", text, sizeof(text), "dflt"), -2);
    EXPECT_STREQ(text, "dflt");
    EXPECT_EQ(ini_helper_file_get_string2(file, "s", "text", text, sizeof(text), "dflt"), 0);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(ini_file_close(file), 0);
    EXPECT_EQ(ini_helper_set_string(path.c_str(), "s", "text", "x"), -1);
    EXPECT_EQ(ini_helper_get_int(173, nullptr, &value, 1), -1);
    EXPECT_EQ(ini_helper_get_string(-1, nullptr, text, sizeof(text), "d"), -1);
}

class IniPaths : public testSettings
{
};

TEST_F(IniPaths, AnchoredPathsLandInTheApplicationsFolders)
{
    char out[512];
    ASSERT_EQ(ini_resolve_path("/config/user/user.ini", out, sizeof(out)), 0);
    EXPECT_EQ(std::string(out), std::string(sip_cfg_config_dir()) + "/user/user.ini");
    ASSERT_EQ(ini_resolve_path("/tmp/uc_prov_info", out, sizeof(out)), 0);
    EXPECT_EQ(std::string(out), std::string(sip_cfg_runtime_dir()) + "/uc_prov_info");
    EXPECT_EQ(ini_resolve_path("/config/../../etc/passwd", out, sizeof(out)), -1);
    EXPECT_EQ(ini_resolve_path("relative", out, sizeof(out)), -1);
    EXPECT_EQ(std::string(ini_row_key(12)), "nLogLevel");
    EXPECT_EQ(ini_row_path(173), nullptr);
}

class IniSource : public testSettings
{
};

TEST_F(IniSource, AccountFileFillsTheLine)
{
    const std::filesystem::path voip = std::filesystem::path(sip_cfg_config_dir()) / "user" / "voip";
    std::filesystem::create_directories(voip);
    std::ofstream(voip / "sipAccount1.cfg") << "[account]\nEnable=1\nUserName=dave\npassword=pw\n"
                                               "CIDSourcePRIACY=0\n"
                                               "[sipserver2]\nserver=reg.test\nport=5062\n"
                                               "[Audio0]\nenable=1\npriority=2\nPayloadType=AMR-WB\n"
                                               "[Audio1]\nenable=1\npriority=1\nPayloadType=PCMA\n";
    line_cfg line;
    memset(&line, 0, sizeof(line));
    ASSERT_EQ(normal_read_line_cfg(&line, 1), 0);
    EXPECT_EQ(line.enable, 1);
    EXPECT_STREQ(line.user_name, "dave");
    EXPECT_STREQ(line.server[1].server, "reg.test");
    EXPECT_EQ(line.server[1].port, 5062);
    EXPECT_EQ(line.server[0].expire, 3600);
    EXPECT_EQ(line.cid_source_privacy, 0); // second key read because the first gave -1
    EXPECT_STREQ(line.audio_codecs[0].payload_type, "PCMA");
    EXPECT_EQ(line.audio_codecs[0].samplerate, 8000);
    EXPECT_STREQ(line.audio_codecs[1].payload_type, "AMR-WB");
    EXPECT_EQ(line.audio_codecs[1].samplerate, 16000);

    // No account file: the record stays as passed.
    memset(&line, 0, sizeof(line));
    EXPECT_EQ(normal_read_line_cfg(&line, 9), 0);
    EXPECT_EQ(line.enable, 0);

    phone_cfg phone;
    memset(&phone, 0, sizeof(phone));
    normal_read_phone_cfg(&phone);
    EXPECT_EQ(phone.tls_check_ca, 1);
    EXPECT_STREQ(phone.ssl_cipher_list, "DEFAULT");
    EXPECT_EQ(phone.default_T1, 500);
    EXPECT_EQ(phone.ip_line_id, -1); // account 1 has no direct-IP switch
    std::filesystem::remove_all(voip);
}
} // namespace
