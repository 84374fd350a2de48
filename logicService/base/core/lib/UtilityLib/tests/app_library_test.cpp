#include <gtest/gtest.h>

#include <cstring>

#include "VexoObject.h"

namespace
{
const char* const szTestLibrary = "libutility_test_vexo.so";
}

TEST(AppLibrary, RefusesNamesWithAFolderPart)
{
    chAppLibrary library;
    EXPECT_FALSE(library.Open("/usr/lib/libc.so.6"));
    EXPECT_FALSE(library.Open("../libutility_test_vexo.so"));
    EXPECT_FALSE(library.Open(""));
    EXPECT_FALSE(library.IsOpened());
    EXPECT_EQ(library.Resolve("vexo_create"), nullptr);
}

TEST(AppLibrary, OpensFromTheApplicationFolderAndResolvesEntries)
{
    chAppLibrary library;
    ASSERT_TRUE(library.Open(szTestLibrary));
    EXPECT_NE(library.Resolve("vexo_bcast"), nullptr);
    EXPECT_EQ(library.Resolve("no_such_entry"), nullptr);
    // A system library is not found by bare name: only the own folder counts.
    chAppLibrary other;
    EXPECT_FALSE(other.Open("libm.so.6"));
}

TEST(VexoObject, AbsentBusLibraryAnswersFailureWithoutCalling)
{
    vexoServiceLibrary& library = vexoServiceLibrary::load_vexoservice();
    EXPECT_EQ(library.get_method_vexo_get_current(), nullptr);
    EXPECT_EQ(library.get_method_vexo_bcast(), nullptr);

    chVexoObject::setLibraryForTest(nullptr);
    EXPECT_EQ(chVexoObject::vexo_get_current(), -1);
    EXPECT_EQ(chVexoObject::vexo_config_changed(1, 2), -1);
    chVexoObject object;
    EXPECT_FALSE(object.create("bus", 0));
    EXPECT_EQ(object.getFd(), -1);
    object.destroy();
    EXPECT_EQ(object.m_hVexo, -1);
    EXPECT_EQ(load_sysservice(), nullptr);
}

TEST(VexoObject, EntryPointsOfALoadedLibraryAreCalled)
{
    vexoServiceLibrary library(szTestLibrary);
    ASSERT_NE(library.get_method_vexo_get_current(), nullptr);
    ASSERT_NE(library.get_method_vexo_bcast(), nullptr);
    chAppLibrary probe;
    ASSERT_TRUE(probe.Open(szTestLibrary));
    auto pfnCounts = reinterpret_cast<int (*)(int*, int*, int*, int*)>(probe.Resolve("test_vexo_counts"));
    auto pfnLast = reinterpret_cast<int64_t (*)(unsigned char*)>(probe.Resolve("test_vexo_last_bcast"));
    ASSERT_NE(pfnCounts, nullptr);
    ASSERT_NE(pfnLast, nullptr);

    chVexoObject::setLibraryForTest(&library);
    int nGetCurrent = 0, nCreate = 0, nInit = 0, nDestroy = 0;
    pfnCounts(&nGetCurrent, &nCreate, &nInit, &nDestroy);
    const int nGetCurrentBefore = nGetCurrent;

    // The library has no bus object for the process: a guest is made once.
    const int64_t hCurrent = chVexoObject::vexo_get_current();
    EXPECT_EQ(hCurrent, 4242);
    EXPECT_EQ(chVexoObject::vexo_get_current(), 4242);
    pfnCounts(&nGetCurrent, &nCreate, &nInit, &nDestroy);
    EXPECT_EQ(nGetCurrent, nGetCurrentBefore + 1) << "the second call answers from the stored handle";

    EXPECT_EQ(chVexoObject::vexo_config_changed(0x11223344, 5), 7);
    unsigned char aSeen[chVexoObject::vexoRecordSize];
    EXPECT_EQ(pfnLast(aSeen), 4242);
    unsigned char aExpected[chVexoObject::vexoRecordSize] = {};
    aExpected[14] = 0x01; // 0x10000, little-endian at offset 12
    aExpected[16] = 0x44;
    aExpected[17] = 0x33;
    aExpected[18] = 0x22;
    aExpected[19] = 0x11;
    aExpected[24] = 5;
    EXPECT_EQ(memcmp(aSeen, aExpected, sizeof(aSeen)), 0);

    chVexoObject object;
    ASSERT_TRUE(object.create("ab", 1));
    EXPECT_EQ(object.m_hVexo, 4245);
    EXPECT_EQ(object.getFd(), 245);
    object.destroy();
    EXPECT_EQ(object.m_hVexo, -1);
    chVexoObject::setLibraryForTest(nullptr);
}

#include "ServiceModule.h"

TEST(ServiceModule, StartsAndStopsALibrarysService)
{
    chAppLibrary probe;
    ASSERT_TRUE(probe.Open(szTestLibrary));
    auto pfnStops = reinterpret_cast<int (*)()>(probe.Resolve("test_service_stops"));
    ASSERT_NE(pfnStops, nullptr);
    const int nStopsBefore = pfnStops();
    {
        ServiceModule module(szTestLibrary, true);
        EXPECT_STREQ(module.serviceName().c_str(), "svc_test_module");
        EXPECT_EQ(module.serviceTask(), zizGetCurrentTaskId()) << "no thread bears the name: the caller's task";
    }
    EXPECT_EQ(pfnStops(), nStopsBefore + 99) << "stopped with the handle its start gave";

    ServiceModule absent;
    EXPECT_FALSE(absent.LoadService("libsysservice.so", false));
    EXPECT_FALSE(absent.LoadService("/tmp/libutility_test_vexo.so", false)) << "only by name from our folder";
}
