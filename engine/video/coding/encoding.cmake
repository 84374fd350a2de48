# Video encoding: encoding records, the encoder interface and factory, the
# software encoders over x264 and libavcodec.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VCODEC_ENC_DEPS REQUIRED IMPORTED_TARGET x264 libavutil)
# libavcodec is opened when the first codec is made (webrtc/avcodec_library.h):
# the library's headers only. The test programs, which call it themselves to
# check what was encoded, link it.
pkg_check_modules(VCODEC_AVCODEC REQUIRED IMPORTED_TARGET libavcodec)

# The sources are compiled once into an object library that libvcodec takes
# whole and that the tests link directly (so they reach the hidden classes).
add_library(vcodec_encoding_objs OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/com/QxsVideoCodingDefines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send/MyVirtualBucket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send/QxsUnifiedEncoderFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/midware/soft/QxsEncoderRateFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/midware/soft/QxsSoftEncoderBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/midware/soft/QxsSoftEncoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/midware/soft/QxsSoftH263Encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/midware/soft/FFMpegWrapper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filecodec/QxsFileFrameReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filecodec/QxsDummyCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send/QxsVideoPrivParamsParser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com/QxsEventReportImpl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com/QxsLocalOperations.cpp
)
set_target_properties(vcodec_encoding_objs PROPERTIES POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_compile_definitions(vcodec_encoding_objs PRIVATE VCODEC_BUILDING=1)
target_include_directories(vcodec_encoding_objs PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}/interface
  ${CMAKE_CURRENT_LIST_DIR}/com
  ${CMAKE_CURRENT_LIST_DIR}/send
  ${CMAKE_CURRENT_LIST_DIR}/midware/soft
  ${CMAKE_CURRENT_LIST_DIR}/filecodec)
target_link_libraries(vcodec_encoding_objs PUBLIC libsysbase wrtc PkgConfig::VCODEC_ENC_DEPS thread_priority)

target_sources(libvcodec PRIVATE $<TARGET_OBJECTS:vcodec_encoding_objs>)
target_include_directories(libvcodec PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/com
  ${CMAKE_CURRENT_LIST_DIR}/send
  ${CMAKE_CURRENT_LIST_DIR}/midware/soft
  ${CMAKE_CURRENT_LIST_DIR}/filecodec)
target_link_libraries(libvcodec PRIVATE wrtc PkgConfig::VCODEC_ENC_DEPS thread_priority)

confclient_add_gtest(vcodec_encoding_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/encoding/encoder_test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/encoding/encoding_records_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/encoding/soft_encoder_base_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/encoding/rate_filter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/encoding/h264_encoder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/encoding/h263_encoder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/encoding/file_codec_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/encoding/encoder_base_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/encoding/capability_and_events_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/encoding/local_operations_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/encoding/encoder_threads_test.cpp
  LINK vcodec_sending_objs vcodec_encoding_objs vcodec_packetization vcodec_receiving PkgConfig::VCODEC_AVCODEC)
