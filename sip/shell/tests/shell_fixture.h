#pragma once
// The service context set up as the service thread would, without its loop:
// the tests drive rounds with app_auto_action and fake ticks, and record
// what reaches the client's callback.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "settings_fixture.h"
#include "sip_msg_ids.h"
#include "sip_service.h"
#include "sipua_double.h"

struct clientEvent
{
    unsigned message;
    unsigned long wparam;
    unsigned long lparam;
    std::vector<uint8_t> data;
};

class shellTest : public testSettings
{
protected:
    static long record(void* user, unsigned message, unsigned long wparam, unsigned long lparam, const void* data,
                       int size)
    {
        auto* self = static_cast<shellTest*>(user);
        std::lock_guard<std::mutex> guard(self->m_lock);
        clientEvent e{message, wparam, lparam, {}};
        if (data != nullptr && size > 0)
            e.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        self->m_events.push_back(std::move(e));
        return self->m_answer;
    }

    void SetUp() override
    {
        testSettings::SetUp();
        sipuaDouble::get().reset();
        app = app_get_context();
        // An unknown mode resets the context and stores the callback without starting anything.
        ASSERT_EQ(app_thread_main(0, nullptr, 7, record, this), -1);
        ASSERT_EQ(appipc_init(app), 0);
        app_install_cfg_hooks();
        testing::internal::CaptureStdout();
        ASSERT_EQ(cfg_config_init(), 0);
        testing::internal::GetCapturedStdout();
        app->rw_cfg = cfg_config_rw;
        app->alloc_cid = app_alloc_cid;
        app->evt_cb = app_evt_cb;
        app->log_info.default_level = 3;
    }
    void TearDown() override
    {
        cfg_config_exit();
        cfg_config_set_ua_hooks(nullptr);
        sipuaDouble::get().reset();
        testSettings::TearDown();
    }
    std::vector<clientEvent> events(unsigned message)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<clientEvent> out;
        for (const clientEvent& e : m_events)
            if (e.message == message)
                out.push_back(e);
        return out;
    }
    std::vector<clientEvent> allEvents()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    // The service running with a user agent, as after a direct start.
    void startRunning()
    {
        app->direct_start = 1;
        ASSERT_EQ(app_create(app), 0);
        ASSERT_EQ(app->ua_state.load(), SIP_UA_RUNNING);
    }
    std::vector<std::string> ua(const std::string& prefix = "") { return sipuaDouble::get().calls(prefix); }

    sip_app_t* app = nullptr;
    long m_answer = 0;

private:
    std::mutex m_lock;
    std::vector<clientEvent> m_events;
};
