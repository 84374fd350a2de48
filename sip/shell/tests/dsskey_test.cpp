// DSS key sets from key files and from pushed keys.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings_fixture.h"
#include "sip_cfg.h"

namespace
{
class DssKeys : public testSettings
{
protected:
    void SetUp() override
    {
        testSettings::SetUp();
        dir = get_dsskey_config_file_dir_path();
        std::filesystem::create_directories(dir);
        sip_cfg_ua_hooks hooks{};
        hooks.blf_is_key_type_enable = [](int type) { return int(type == 16 || type == 48 || type == 76); };
        hooks.gcs_key_type_is_enable = [](int type) { return int(type == 82 || type == 83); };
        cfg_config_set_ua_hooks(&hooks);
    }
    void TearDown() override
    {
        cfg_config_set_ua_hooks(nullptr);
        std::filesystem::remove_all(dir);
        testSettings::TearDown();
    }
    std::filesystem::path dir;
};

TEST_F(DssKeys, KeyFilesGiveRecordsInOrder)
{
    std::ofstream(dir / "linekey.xml")
        << "<dsskey><key type=\"16\"><item value=\"sip:a@t\" line=\"0\"/></key>"
           "<key type=\"48\"><item value=\"sip:b@t\" line=\"1\"/></key>"
           "<key type=\"16\"><item value=\"sip:c@t\"/></key>"
           "<key type=\"82\"><item value=\"grp\" line=\"2\" flag=\"3\"/></key>"
           "<key type=\"5\"><item value=\"keepsnone\" line=\"2\"/></key>"
           "<key type=\"16\"/></dsskey>";
    std::ofstream(dir / "programkey.xml") << "<programkey><k type=\"76\"><i value=\"sip:p@t\" line=\"0\"/></k></programkey>";
    dsskey_config* set = __cfg_read_dsskey_from_config();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->ext_count, 0);
    ASSERT_EQ(set->count, 7);
    const struct
    {
        int type, line;
        const char* value;
        int flag;
    } expected[] = {{76, 0, "sip:p@t", 0}, {16, 0, "sip:a@t", 0}, {16, 1, "sip:b@t", 0}, {-1, -1, nullptr, 0},
                    {82, 2, "grp", 3},     {5, 2, nullptr, 0},     {0, 0, nullptr, 0}};
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(set->keys[i].type, expected[i].type);
        EXPECT_EQ(set->keys[i].line, expected[i].line);
        EXPECT_EQ(set->keys[i].flag, expected[i].flag);
        if (expected[i].value == nullptr)
        {
            EXPECT_EQ(set->keys[i].value, nullptr);
        }
        else
        {
            EXPECT_STREQ(set->keys[i].value, expected[i].value);
        }
    }
    EXPECT_EQ(cfg_free_dsskey_config(set), 0);
    EXPECT_EQ(cfg_free_dsskey_config(nullptr), -1);
}

TEST_F(DssKeys, PushedKeysAreHandedOverOnce)
{
    for (int i = 0; i < 5; ++i)
    {
        char uri[32];
        snprintf(uri, sizeof(uri), "sip:%d@t", i);
        dsskey_item key{16, 0, uri, 0};
        // The announced total grows after the second key: nothing already pushed is lost.
        dsskey_config one{0, i < 2 ? 2 : 5, &key};
        ASSERT_EQ(cfg_config_load_dsskey_blf(&one), 0) << i;
    }
    dsskey_item extra{16, 0, const_cast<char*>("sip:x@t"), 0};
    dsskey_config full{0, 5, &extra};
    EXPECT_EQ(cfg_config_load_dsskey_blf(&full), -1); // more keys than announced

    dsskey_config* set = __cfg_read_dsskey_from_config();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->count, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(std::string(set->keys[i].value), "sip:" + std::to_string(i) + "@t");
    cfg_free_dsskey_config(set);

    // The next read finds no pushed keys and no key files.
    set = __cfg_read_dsskey_from_config();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->count, 0);
    cfg_free_dsskey_config(set);
}
} // namespace
