#pragma once
// Stand-ins for the bridge's neighbours (media services, phone book, cloud
// directory, pinyin table, call-log recorder): each call is written to one
// log, as "name arg arg ...", in the order the calls came.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "LogicNeighbours.h"

struct neighbourDouble
{
    static neighbourDouble& get();

    void record(std::string strCall);
    std::vector<std::string> calls();
    // The recorded calls that begin with the prefix.
    std::vector<std::string> calls(const std::string& strPrefix);
    void reset();

    // What getEncNegoResolutionById answers per call (0 when not set).
    std::map<int, uint64_t> mapEncNego;
    // StartMediaStream's answer: by default whether the call record exists.
    std::function<MediaStart(int)> fnStartMediaStream;
    // What vmdIsVideoReady answers.
    bool bVideoReady = true;
    // What mediaGetSessionStatistics fills per call (nothing for other calls).
    std::map<int, SessionInfo> mapSession;
    // Runs inside cloud_stopService (a service writing a setting as it stops).
    std::function<void()> fnOnCloudStop;
    // Runs inside pb_startService (what the core's start shows by then).
    std::function<void()> fnOnPbStart;
    // The contact file pb_takePartlyReadFile tells once (none when empty).
    std::string strPartlyRead;
    int nPartlyReadContacts = 0;

    // What the media services answer.
    int nCameraState = 0;
    std::string strCurrentCamera;
    mediaNameList listCamera;
    int nVolume = 0;
    // What mediaGetAudioReceiveIdle answers per call (-1, no audio, when not set).
    std::map<int, int> mapAudioIdle;
    mediaNameList listInputDevice, listOutputDevice;
    std::string strInputDevice, strOutputDevice;
    int nInputLevel = 0, nOutputLevel = 0;
    bool bDeviceAccepted = true;
    bool bRecordStarts = true;

    // The cloud account's stored accounts (number, password) in stored order.
    std::vector<std::pair<std::string, std::string>> listCloudAccount;
    std::string strCloudNumber, strCloudError;
    int nCloudStatus = 0;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_listCall;
};
