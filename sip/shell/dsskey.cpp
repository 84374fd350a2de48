// DSS key sets: keys the client pushed, or the key files in XML.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pgxml.h"
#include "sip_cfg.h"

namespace
{
struct PushedKeys
{
    std::mutex lock;
    dsskey_config* set = nullptr;
    int num = 0;      // keys pushed so far
    int capacity = 0; // records of set->keys
};

PushedKeys& pushed()
{
    static PushedKeys p;
    return p;
}

// Counts the child elements of the file's root.
int countKeys(const std::string& path, const char* root)
{
    pgxml_doc* doc = pgxml_load_file(path.c_str());
    int n = 0;
    for (pgxml_node key = pgxml_node_first_child(pgxml_doc_child_by_name(doc, root)); !pgxml_node_empty(key);
         key = pgxml_node_next_sibling(key))
        ++n;
    pgxml_doc_close(doc);
    return n;
}

bool keepsValue(int type)
{
    const sip_cfg_ua_hooks* hooks = cfg_config_ua_hooks();
    return type == 21 || (hooks->blf_is_key_type_enable != nullptr && hooks->blf_is_key_type_enable(type));
}

bool isGroupCall(int type)
{
    const sip_cfg_ua_hooks* hooks = cfg_config_ua_hooks();
    return hooks->gcs_key_type_is_enable != nullptr && hooks->gcs_key_type_is_enable(type);
}

// Expansion modules are devices of the desk phone; a desktop has none.
int expansionModules()
{
    return 0;
}
} // namespace

extern "C" {

const char* get_dsskey_config_file_dir_path(void)
{
    static const std::string path = std::string(sip_cfg_config_dir()) + "/data/";
    return path.c_str();
}

int cfg_read_dsskey_from_xml_config(const char* path, const char* root, dsskey_item* records, int max)
{
    if (path == nullptr || root == nullptr || (records == nullptr && max > 0))
        return 0;
    pgxml_doc* doc = pgxml_load_file(path);
    int visited = 0;
    for (pgxml_node key = pgxml_node_first_child(pgxml_doc_child_by_name(doc, root));
         !pgxml_node_empty(key) && visited < max; key = pgxml_node_next_sibling(key), ++visited)
    {
        dsskey_item& record = records[visited];
        pgxml_node item = pgxml_node_first_child(key);
        if (pgxml_node_empty(item))
            continue;
        const char* type = pgxml_node_attribute(key, "type");
        const char* line = pgxml_node_attribute(item, "line");
        if (type[0] == 0 || line[0] == 0)
        {
            record.type = -1;
            record.line = -1;
            continue;
        }
        record.type = atoi(type);
        record.line = atoi(line);
        if (record.type >= 0 && record.line >= 0 && keepsValue(record.type))
            record.value = strdup(pgxml_node_attribute(item, "value"));
        else if (isGroupCall(record.type))
        {
            record.value = strdup(pgxml_node_attribute(item, "value"));
            const char* flag = pgxml_node_attribute(item, "flag");
            if (flag[0] != 0)
                record.flag = atoi(flag);
        }
    }
    pgxml_doc_close(doc);
    return visited;
}

dsskey_config* __cfg_read_dsskey_from_config(void)
{
    auto* set = static_cast<dsskey_config*>(calloc(1, sizeof(dsskey_config)));
    if (set == nullptr)
        return nullptr;
    {
        PushedKeys& p = pushed();
        std::lock_guard<std::mutex> guard(p.lock);
        if (p.set != nullptr)
        {
            // The pushed keys are handed over whole; the cache empties.
            *set = *p.set;
            // Only the records pushed so far hold keys.
            set->count = p.num;
            free(p.set);
            p.set = nullptr;
            p.num = 0;
            p.capacity = 0;
            return set;
        }
    }
    set->ext_count = static_cast<uint8_t>(expansionModules());
    const std::string dir = get_dsskey_config_file_dir_path();
    struct File
    {
        std::string path;
        const char* root;
    };
    std::vector<File> files = {{dir + "programkey.xml", "programkey"}, {dir + "linekey.xml", "dsskey"}};
    for (int i = 0; i < set->ext_count; ++i)
        files.push_back({dir + "expkey" + std::to_string(i) + ".xml", "dsskey"});
    int total = 0;
    for (const File& f : files)
        total += countKeys(f.path, f.root);
    set->count = total;
    if (total > 0)
    {
        set->keys = static_cast<dsskey_item*>(calloc(static_cast<size_t>(total), sizeof(dsskey_item)));
        if (set->keys == nullptr)
        {
            free(set);
            return nullptr;
        }
    }
    int filled = 0;
    for (const File& f : files)
        filled += cfg_read_dsskey_from_xml_config(f.path.c_str(), f.root, set->keys + filled, total - filled);
    for (int i = 0; i < total; ++i)
        if (set->keys[i].type == 48)
            set->keys[i].type = 16;
    return set;
}

int cfg_free_dsskey_config(dsskey_config* set)
{
    if (set == nullptr)
        return -1;
    for (int i = 0; set->keys != nullptr && i < set->count; ++i)
        free(set->keys[i].value);
    free(set->keys);
    free(set);
    return 0;
}

int cfg_config_load_dsskey_blf(const dsskey_config* set)
{
    if (set == nullptr || set->keys == nullptr || set->count <= 0)
        return -1;
    PushedKeys& p = pushed();
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.set == nullptr && (p.set = static_cast<dsskey_config*>(calloc(1, sizeof(dsskey_config)))) == nullptr)
        return -1;
    if (p.num >= set->count)
        return -1;
    // A fresh array for the first key; a larger one, keeping the keys already
    // pushed, when a later key announces a larger total.
    if (p.num == 0 || set->count > p.capacity)
    {
        auto* keys = static_cast<dsskey_item*>(calloc(static_cast<size_t>(set->count), sizeof(dsskey_item)));
        if (keys == nullptr)
            return -1;
        for (int i = 0; i < p.num; ++i)
            keys[i] = p.set->keys[i];
        free(p.set->keys);
        p.set->keys = keys;
        p.capacity = set->count;
    }
    p.set->ext_count = set->ext_count;
    p.set->count = set->count;
    dsskey_item& slot = p.set->keys[p.num];
    slot = set->keys[0];
    slot.value = set->keys[0].value != nullptr ? strdup(set->keys[0].value) : nullptr;
    ++p.num;
    return 0;
}

int cfg_dsskey_unsub(void* ua, const dsskey_item* key, int argument)
{
    const sip_cfg_ua_hooks* hooks = cfg_config_ua_hooks();
    if (key == nullptr || hooks->dsskey_unsub == nullptr)
        return -1;
    return hooks->dsskey_unsub(ua, key, argument);
}

} // extern "C"
